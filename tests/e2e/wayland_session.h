#pragma once

// A private headless Wayland compositor (sway, mutter or KWin) for the runs on Wayland, and other
// clients on it: wl-paste and wl-copy read and take the clipboard; keys are typed with wtype on
// sway (where a wtype that only waits keeps a keyboard plugged in between them), through
// mutter's remote-desktop service (mutter-keyboard) on mutter and through KWin's fake-input
// protocol (kwin-keyboard) on KWin; those two helpers also give the headless seat the keyboard a
// selection needs. A compositor refuses to run as root (sway),
// so when the tests run as root the compositor and every client, the program under test
// included, run as an unprivileged user in a runtime folder of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"

namespace e2e {

enum class Compositor { Sway, Mutter, KWin };
const char* CompositorName(Compositor compositor);
// For test names: "sway", "mutter", "kwin".
inline void PrintTo(Compositor compositor, std::ostream* out) {
  *out << CompositorName(compositor);
}
// Whether the compositor gives the clipboard to the focused client that asks for it with input
// serial 0, as Qt does when there was no key press or click: KWin does; sway never does, nor does
// mutter once the clipboard holds anything.
inline bool TakesSelectionWithoutSerial(Compositor compositor) {
  return compositor == Compositor::KWin;
}

class WaylandSession {
 public:
  WaylandSession() = default;
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // False with a reason when the compositor is missing or does not come up.
  bool Start(Compositor compositor, std::string* error);
  void Stop();

  // The user the clients run as, and the words that make a command run as that user (nothing
  // when the tests do not run as root).
  uid_t Uid() const { return m_uid; }
  std::vector<std::string> RunAs() const;
  // What a client needs to reach the compositor.
  std::vector<std::string> ClientEnvironment() const;
  const std::filesystem::path& RuntimeFolder() const { return m_runtime; }
  const std::string& Display() const { return m_display; }

  // The clipboard's text as another client pastes it; nothing when there is none.
  std::optional<std::string> Paste();
  // Another client takes the clipboard with this text.
  bool Copy(const std::string& text);
  // Whether keys can be typed here; false with the reason.
  bool CanType(std::string* reason);
  // Presses each key in turn, with its modifiers held: "alt+u", "Return", "Shift_L".
  bool PressKeys(const std::vector<std::string>& keys);

  const std::string& LastError() const { return m_lastError; }

 private:
  std::optional<Completed> Client(std::vector<std::string> arguments);

  // mutter-keyboard or kwin-keyboard, whichever the compositor takes keys from.
  bool StartKeyboardHelper(const char* binary);
  bool StartSwayKeyboard();
  bool SendKeysym(unsigned keysym, bool pressed);

  Compositor m_kind = Compositor::Sway;
  ChildProcess m_bus;  // mutter's session bus
  ChildProcess m_compositor;
  ChildProcess m_keyboard;  // the keyboard helper, or on sway a wtype that keeps a keyboard in
  int m_keyboardInput = -1;
  std::filesystem::path m_keyboardOutput;
  std::filesystem::path m_runtime;
  std::filesystem::path m_log;
  std::string m_display;
  uid_t m_uid = 0;
  std::string m_lastError;
};

// Gives the folder and everything in it to the user (the program under test writes there).
void GiveToUser(const std::filesystem::path& folder, uid_t uid);

}  // namespace e2e
