#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "flickr/platform.h"

namespace app {

// The desktop clipboard through Qt: one Unicode text.
class QtClipboard : public flickr::IClipboard {
 public:
  bool PutText(const std::string& text) override;
};

// On X11 and Wayland a copied text lives in the program that placed it. Once the windows are
// gone, this keeps the program running (windowless) while it still owns the clipboard, until
// another program takes it over or the limit passes (none: no limit). Returns at once when the
// program does not own the clipboard.
void HoldClipboardWhileOwned(std::optional<std::chrono::milliseconds> limit);

// The limit from KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS; none when unset or not a number.
std::optional<std::chrono::milliseconds> ClipboardHoldLimitFromEnvironment();

}  // namespace app
