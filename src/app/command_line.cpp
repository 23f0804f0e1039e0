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

CommandLine::Request RequestOf(int argc, const char* const* argv) {
  if (argc != 2) return CommandLine::Request::Run;
  const std::string word = argv[1];
  if (word != "--help" && word != "--version") return CommandLine::Request::Run;
  if (NamesAFile(word)) return CommandLine::Request::Run;
  return word == "--help" ? CommandLine::Request::Usage : CommandLine::Request::Version;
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
  if (!NamesAFile(text)) text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  commandLine.capturePath = std::move(text);
  commandLine.request = RequestOf(argc, argv);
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
