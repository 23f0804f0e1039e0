#pragma once

// A clipboard manager of the tests' own on an X display, as desktops run one: it owns the
// CLIPBOARD_MANAGER selection and, when a program asks it to save the clipboard as the program
// ends (the SAVE_TARGETS request of the freedesktop clipboard manager convention), fetches
// the clipboard's text from that program, takes the clipboard over and serves the text from then
// on, as the convention asks.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace e2e {

class ClipboardManager {
 public:
  ClipboardManager() = default;
  ~ClipboardManager();
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;

  // False with a reason when the display cannot be reached or the selection not taken.
  bool Start(const std::string& display, std::string* error);
  void Stop();

  // The text saved so far; nothing while no program asked.
  std::optional<std::string> Saved();

 private:
  void Run();

  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  void* m_connection = nullptr;  // xcb_connection_t*
  unsigned m_window = 0;
  std::mutex m_mutex;
  std::optional<std::string> m_saved;
};

}  // namespace e2e
