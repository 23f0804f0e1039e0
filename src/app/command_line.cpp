#include "app/command_line.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "resources/program_version.h"

namespace app {
namespace {

bool NamesAFile(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && std::filesystem::exists(std::filesystem::path(path), ignored);
}

// The one argument names the option, unless a file of that name is there: a capture tool's path
// is never taken for an option.
bool IsOption(int argc, const char* const* argv, const char* option) {
  return argc == 2 && std::string(argv[1]) == option && !NamesAFile(option);
}

CommandLine::Request RequestOf(int argc, const char* const* argv) {
  if (IsOption(argc, argv, "--help")) return CommandLine::Request::Usage;
  if (IsOption(argc, argv, "--version")) return CommandLine::Request::Version;
  return CommandLine::Request::Run;
}

CommandLine::Source SourceOf(int argc, const char* const* argv) {
  // "-" is standard input even when a file has that name: no capture tool passes it as a path,
  // and the file stays reachable as "./-".
  if (argc == 2 && std::string(argv[1]) == "-") return CommandLine::Source::StandardInput;
  if (IsOption(argc, argv, "--clipboard")) return CommandLine::Source::Clipboard;
  return CommandLine::Source::Files;
}

// Each argument as one file, when they are several files and not one path split at its blanks.
std::vector<std::string> SeveralFiles(int argc, const char* const* argv,
                                      const std::string& joined) {
  if (argc <= 2 || NamesAFile(joined)) return {};
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (!std::all_of(paths.begin(), paths.end(), NamesAFile)) return {};
  return paths;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  CommandLine commandLine;
  // Only a command line without arguments asks for the settings: an empty argument is a capture
  // whose path is empty, and it fails as a capture that cannot be read.
  commandLine.noCapture = argc <= 1;
  // Callers that quote the path twice leave the quotes in it; but a double quote is a legal
  // character of a file name here, so a path that names a file as it stands is taken as it is.
  // A command line of quotes alone is not empty: it is a capture whose path is empty.
  commandLine.capturePaths = SeveralFiles(argc, argv, text);
  if (!NamesAFile(text)) text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  if (commandLine.capturePaths.empty() && !commandLine.noCapture) commandLine.capturePaths = {text};
  if (!commandLine.capturePaths.empty()) commandLine.capturePath = commandLine.capturePaths.front();
  commandLine.request = RequestOf(argc, argv);
  commandLine.source = SourceOf(argc, argv);
  return commandLine;
}

std::string RequestedText(CommandLine::Request request, const res::StringTable& strings) {
  switch (request) {
    case CommandLine::Request::Usage:
      return strings.Load(res::IDS_USAGE);
    case CommandLine::Request::Version:
      return res::FormatText(strings.Load(res::IDS_VERSION_LINE), {res::kProgramVersion});
    case CommandLine::Request::Run:
      break;
  }
  return {};
}

}  // namespace app
