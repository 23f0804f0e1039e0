#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/services.h"

namespace desktop {

// The desktop's clipboard as this program uses it: on Wayland (and under XWayland, so that
// Wayland programs get the link too) the text goes to wl-copy, which serves it from a process
// of its own; without wl-copy, and on X11, Qt's clipboard takes it. Once the program's work is
// done, KeepAfterExit makes the text outlive the program.
class DesktopClipboard : public desktop::IClipboard {
 public:
  // Made once the application object exists: it watches the program's input from then on.
  DesktopClipboard();
  ~DesktopClipboard() override;
  DesktopClipboard(const DesktopClipboard&) = delete;
  DesktopClipboard& operator=(const DesktopClipboard&) = delete;

  // wl-copy, on a Wayland desktop; LeftToWindow when Qt's clipboard is to take the text.
  OffWindowPlacing PutTextOffWindow(const std::string& text) override;
  // Qt's clipboard, for a text that PutTextOffWindow left to it.
  bool PutText(const std::string& text) override;
  std::string LastFailure() const override;

  // Called once the windows are gone. On X11 the text goes to a clipboard manager, and when no
  // other program serves it then, a detached keeper of ours serves it (up to the limit) while
  // this program ends (see KeepOnX11). Qt's clipboard on Wayland cannot be handed on: the
  // program then keeps serving the text itself until another program takes the clipboard or the
  // limit passes. A limit of 0 keeps nothing but what a clipboard manager saves.
  void KeepAfterExit(std::chrono::milliseconds limit);

 private:
  enum class Holder { Nobody, WlCopy, QtX11, QtWayland, QtOther };

  bool PutWithQt(const std::string& text);
  void Fail(std::string reason);
  void HeldBy(Holder holder);

  // Whether the user has pressed a key, clicked or touched a window of the program. Only the
  // window's thread reads it.
  std::unique_ptr<class InputWatch> m_inputWatch;
  // Qt's platform, read once on the window's thread: the step off it needs it too.
  const std::string m_platform;
  // The step off the window's thread and the one on it share what follows.
  mutable std::mutex m_mutex;
  Holder m_holder = Holder::Nobody;
  std::string m_text;
  std::string m_failure;
};

// Whether the text should go to the Wayland compositor: a Wayland session (WAYLAND_DISPLAY)
// with Qt on its wayland platform, or on xcb through XWayland.
bool IsWaylandSession(const std::string& platformName);

// Hands the text that this program holds on the X11 clipboard on as the program ends: to a
// clipboard manager, which gets a bounded time to save it and is then checked to serve it; else,
// with a limit, to a keeper of ours; the program itself keeps it when no keeper can. Meanwhile
// every request for the text is answered, by this program until the X server has given the
// clipboard to the next holder. Returns at once when another program has copied since.
void KeepOnX11(const std::string& text, std::chrono::milliseconds limit);

// Serves the clipboard while this program owns it, until another program takes it over or the
// limit passes. Returns at once when the program does not own the clipboard.
void HoldClipboardWhileOwned(std::chrono::milliseconds limit);

// How long the link is kept after the program's work is done: KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS,
// or a few hours when it is unset or not a number of seconds.
std::chrono::milliseconds ClipboardHoldLimitFromEnvironment();
inline constexpr std::chrono::hours kDefaultClipboardHold(3);

}  // namespace desktop
