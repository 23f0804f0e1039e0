#pragma once

#include <string>

namespace desktop {

// What handing a text to wl-copy came to.
struct WlCopyResult {
  enum Outcome { Placed, Missing, Failed } outcome = Failed;
  std::string reason;  // for Failed: what went wrong, with wl-copy's own words when it gave any
};

// Hands the text to wl-copy (from wl-clipboard) on its standard input, never on its command
// line. wl-copy takes the Wayland selection and serves the text from a background process of
// its own, so this program may end at once. Placed only when wl-copy said so by its exit
// status; Missing when no wl-copy is installed.
WlCopyResult HandToWlCopy(const std::string& text);

}  // namespace desktop
