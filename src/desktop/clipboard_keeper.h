#pragma once

// On X11 a copied text lives in the program that placed it. So that the program can end as soon
// as its work is done, a small keeper of ours (this same program file, started under another
// name) takes the clipboard over and serves the link until another program takes it or the
// hold limit passes.

#include <chrono>
#include <string>

namespace desktop {

// The name the keeper is started under; main() runs RunClipboardKeeper when it sees it.
inline constexpr char kClipboardKeeperName[] = "klipso2flickr-clipboard-keeper";

// Whether an X11 clipboard manager runs (someone owns the CLIPBOARD_MANAGER selection): Qt then
// hands our text over to it as the program ends, and no keeper is needed.
bool ClipboardManagerRuns();

// Starts the detached keeper, hands it the text on a pipe, and returns once the keeper confirmed
// that it owns the clipboard; false with the reason when it did not.
bool StartClipboardKeeper(const std::string& text, std::chrono::milliseconds limit,
                          std::string* reason);

// The keeper's own run: reads the text from standard input, takes the clipboard, says "owned"
// on standard output, and keeps the clipboard for as long as it owns it, up to the limit given
// as its one argument (milliseconds). Its exit status is 0 when it owned the clipboard.
int RunClipboardKeeper(int argc, char** argv);

}  // namespace desktop
