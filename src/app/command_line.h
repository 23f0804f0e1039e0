#pragma once

#include <string>

#include "resources/string_table.h"

namespace app {

// What the program makes of its command line: capture tools pass the capture's path, which may
// hold blanks and may arrive quoted or split into several arguments.
struct CommandLine {
  bool noCapture = true;  // no argument at all: settings-only mode
  // The arguments joined by one blank; every double quote removed unless the joined text names
  // an existing file as it stands.
  std::string capturePath;
  // The one argument "--help" or "--version" asks for a text instead of a run, unless a file
  // of that name is there: a capture tool's path is never taken for an option.
  enum class Request { Run, Usage, Version };
  Request request = Request::Run;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// What --help or --version prints; empty for a run.
std::string RequestedText(CommandLine::Request request, const res::StringTable& strings);

}  // namespace app
