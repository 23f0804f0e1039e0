#include "app/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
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

using Request = app::CommandLine::Request;

Request RequestOf(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "Klipso2Flickr");
  return app::ParseCommandLine(static_cast<int>(arguments.size()), arguments.data()).request;
}

// Only the one argument, exactly that word, asks for the usage or the version; anything else is
// a capture's path as before.
TEST(CommandLine, HelpAndVersionOnlyAsTheOneExactArgument) {
  struct Case {
    std::vector<const char*> arguments;
    Request request;
  };
  const Case cases[] = {
      {{"--help"}, Request::Usage},
      {{"--version"}, Request::Version},
      {{}, Request::Run},
      {{"--help", "--version"}, Request::Run},
      {{"/tmp/my", "--help"}, Request::Run},
      {{"--version", "capture.png"}, Request::Run},
      {{"\"--help\""}, Request::Run},
      {{"--help "}, Request::Run},
      {{"--HELP"}, Request::Run},
      {{"-h"}, Request::Run},
      {{"--versions"}, Request::Run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    EXPECT_EQ(RequestOf(c.arguments), c.request);
  }
}

// A capture tool that saved its capture as "--help" in the current folder gets it uploaded.
TEST(CommandLine, AFileNamedLikeTheOptionIsACapture) {
  const settings_testing::TempFolder folder;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  for (const char* name : {"--help", "--version"}) {
    std::ofstream(name) << "png";
    std::vector<const char*> argv = {"Klipso2Flickr", name};
    const auto commandLine = app::ParseCommandLine(2, argv.data());
    EXPECT_EQ(commandLine.request, Request::Run) << name;
    EXPECT_FALSE(commandLine.noCapture);
    EXPECT_EQ(commandLine.capturePath, name);
  }
  std::filesystem::current_path(before);
}

}  // namespace
