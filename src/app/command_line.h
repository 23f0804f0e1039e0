#pragma once

#include <string>

namespace app {

// What the program makes of its command line: capture tools pass the capture's path, which may
// hold blanks and may arrive quoted or split into several arguments.
struct CommandLine {
  bool noCapture = true;  // no argument at all: settings-only mode
  // The arguments joined by one blank; every double quote removed unless the joined text names
  // an existing file as it stands.
  std::string capturePath;
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace app
