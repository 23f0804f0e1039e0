// How long the link is kept on the clipboard after the program's work is done.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "desktop/clipboard.h"

namespace {

TEST(ClipboardHoldLimit, ReadFromTheEnvironment) {
  using std::chrono::milliseconds;
  const milliseconds fallback = desktop::kDefaultClipboardHold;
  struct Case {
    const char* value;  // nullptr: unset
    milliseconds limit;
  };
  const Case cases[] = {
      {nullptr, fallback},
      {"", fallback},
      {"5", milliseconds(5000)},
      {"0", milliseconds(0)},
      {"0.25", milliseconds(250)},
      {"-1", fallback},
      {"5s", fallback},
      // Not numbers of seconds, though strtod takes them: the default, as for other non-numbers.
      {"inf", fallback},
      {"nan", fallback},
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
    EXPECT_EQ(desktop::ClipboardHoldLimitFromEnvironment(), c.limit);
  }
  ::unsetenv(name);
}

}  // namespace
