// How long the program may keep running to serve its link on the clipboard.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "app/clipboard.h"

namespace {

TEST(ClipboardHoldLimit, ReadFromTheEnvironment) {
  using std::chrono::milliseconds;
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<milliseconds> limit;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"5", milliseconds(5000)},
      {"0", milliseconds(0)},
      {"0.25", milliseconds(250)},
      {"-1", std::nullopt},
      {"5s", std::nullopt},
      // Not numbers of seconds, though strtod takes them: no limit, as for other non-numbers.
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      // Beyond what a timer can wait: the longest wait it can.
      {"1e300", milliseconds(INT_MAX)},
  };
  const char* name = "KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      ::setenv(name, c.value, 1);
    else
      ::unsetenv(name);
    EXPECT_EQ(app::ClipboardHoldLimitFromEnvironment(), c.limit);
  }
  ::unsetenv(name);
}

}  // namespace
