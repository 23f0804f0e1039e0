#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "settings/temp_folder.h"

namespace {

TEST(CommandLine, JoinsArgumentsAndRemovesTheCallersQuotes) {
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
      {{"/nonexistent/a\"b\".png"}, false, "/nonexistent/ab.png"},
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

// A double quote may be part of a file's name; such a capture must reach the upload as it is.
TEST(CommandLine, KeepsTheQuotesOfAPathThatNamesAFileAsItStands) {
  const settings_testing::TempFolder folder;
  const std::string quoted = folder / "Screenshot \"draft\".png";
  std::ofstream(quoted) << "png";
  const std::string plain = folder / "plain.png";
  std::ofstream(plain) << "png";
  const std::string twiceQuoted = "\"" + plain + "\"";

  struct Case {
    std::vector<const char*> arguments;
    std::string capturePath;
  };
  const std::string quotedStart = folder / "Screenshot";
  const Case cases[] = {
      {{quoted.c_str()}, quoted},
      // The same name split by a caller into two arguments.
      {{quotedStart.c_str(), "\"draft\".png"}, quoted},
      // The caller's own quotes around a plain name still go.
      {{twiceQuoted.c_str()}, plain},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"Klipso2Flickr"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto commandLine = app::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(commandLine.capturePath, c.capturePath);
  }
}

}  // namespace
