#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CommandLine, JoinsArgumentsAndRemovesEveryQuote) {
  struct Case {
    std::vector<const char*> arguments;  // after the program's name
    bool noCapture;
    const char* capturePath;
  };
  const Case cases[] = {
      {{}, true, ""},
      // One empty argument is a capture, one that cannot be read: only no argument at all
      // means settings only.
      {{""}, false, ""},
      {{"", ""}, false, " "},
      {{"/tmp/capture.png"}, false, "/tmp/capture.png"},
      // A quoted path with blanks arrives as one argument with its quotes when the caller quoted
      // it twice; the quotes go, the blanks stay.
      {{"\"/tmp/my capture.png\""}, false, "/tmp/my capture.png"},
      {{"/tmp/a\"b\".png"}, false, "/tmp/ab.png"},
      // Two arguments are one path, joined by a blank.
      {{"/tmp/my", "capture.png"}, false, "/tmp/my capture.png"},
      {{" leading and trailing "}, false, " leading and trailing "},
      // Only quotes: a capture was given, but its path is empty.
      {{"\"\""}, false, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"Klipso2Flickr"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto commandLine = app::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(commandLine.noCapture, c.noCapture) << c.capturePath;
    EXPECT_EQ(commandLine.capturePath, c.capturePath);
  }
}

}  // namespace
