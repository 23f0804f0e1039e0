#include "app/command_line.h"

#include <algorithm>

namespace app {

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
  // A command line of quotes alone is not empty: it is a capture whose path is empty.
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  commandLine.capturePath = std::move(text);
  return commandLine;
}

}  // namespace app
