#pragma once

#include <string>
#include <vector>

#include "resources/string_table.h"

namespace app {

// What the program makes of its command line: capture tools pass the capture's path, which may
// hold blanks and may arrive quoted or split into several arguments; a file manager passes
// several files; a pipeline passes "-" and the capture on standard input.
struct CommandLine {
  bool noCapture = true;  // no argument at all: settings-only mode
  // Where the capture comes from: files, standard input ("-") or the clipboard ("--clipboard",
  // unless a file of that name is there).
  enum class Source { Files, StandardInput, Clipboard };
  Source source = Source::Files;
  // The arguments joined by one blank; every double quote removed unless the joined text names
  // an existing file as it stands. Of several files, the first.
  std::string capturePath;
  // The files to upload in turn: capturePath alone, or each argument as it stands when every one
  // names an existing file and their joined form names none (an unquoted path with blanks that
  // happen to split it into names of files is still one path).
  std::vector<std::string> capturePaths;
  // The one argument "--help" or "--version" asks for a text instead of a run, unless a file
  // of that name is there: a capture tool's path is never taken for an option.
  enum class Request { Run, Usage, Version };
  Request request = Request::Run;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// What --help or --version prints; empty for a run.
std::string RequestedText(CommandLine::Request request, const res::StringTable& strings);

}  // namespace app
