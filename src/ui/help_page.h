#pragma once

// The program's help page: the maker's when a help host is configured, else the one installed
// with the program.

#include <string>

#include "desktop/services.h"
#include "resources/string_table.h"

namespace ui {

// The help page installed with the program, found next to the program
// (../share/doc/klipso2flickr/index.html), where it was to be installed, or, for a program run
// from its build folder, in the source tree. Empty when there is none.
std::string LocalHelpPagePath();

// A file's address for a browser: "file://" and the path, with every byte that a URL path must
// not hold as it is percent-encoded.
std::string FileUrl(const std::string& path);

// The help page: the maker's (text 134) when a help host is configured, else the local one.
// Empty when there is neither.
std::string HelpPageUrl(const res::StringTable& strings);

// The Help buttons of every dialog: the help page, when there is one. The window does not wait
// for the program that shows it.
void OpenHelpPage(const res::StringTable& strings, desktop::IWebPages& webPages);

}  // namespace ui
