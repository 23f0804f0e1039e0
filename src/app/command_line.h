#pragma once

#include <string>

namespace app {

// What the program makes of its command line: capture tools pass the capture's path, which may
// hold blanks and may arrive quoted or split into several arguments.
struct CommandLine {
  bool noCapture = true;    // no argument at all: settings-only mode
  std::string capturePath;  // the arguments joined by one blank, every double quote removed
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace app
