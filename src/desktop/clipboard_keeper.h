#pragma once

// On X11 a copied text lives in the program that placed it. So that the program can end as soon
// as its work is done, a small keeper of ours (this same program file, started under another
// name) takes the clipboard over and serves the link until another program takes it or the
// hold limit passes. It speaks to the X server directly, without Qt: it starts in moments, and
// it takes the clipboard as a continuation of the program's ownership (see RunClipboardKeeper).

namespace desktop {

// The name the keeper is started under; main() runs RunClipboardKeeper when it sees it.
inline constexpr char kClipboardKeeperName[] = "klipso2flickr-clipboard-keeper";
// What the keeper says on its standard output once it owns the clipboard.
inline constexpr char kClipboardKeeperOwns[] = "owned";

// How the keeper ends.
enum KeeperStatus : int {
  kKeeperKept = 0,        // it kept the text until another program took it, or the limit
  kKeeperNoDisplay = 1,   // the X server could not be reached
  kKeeperBadStart = 2,    // not started as the program starts it
  kKeeperSuperseded = 3,  // another program had taken the clipboard since the program did
};

// The keeper's own run, started as `klipso2flickr-clipboard-keeper LIMIT SINCE`: reads the text
// from standard input, takes the clipboard, says kClipboardKeeperOwns on standard output and
// serves the text until another program takes the clipboard or LIMIT milliseconds pass. SINCE is
// the X server time at which the program took the clipboard: the keeper takes it one
// millisecond later, which the X server grants only while nobody else took it in between, and it
// serves requests stamped with any time from SINCE on, as the program did.
int RunClipboardKeeper(int argc, char** argv);

}  // namespace desktop
