#pragma once

// Another program on an X display pasting the clipboard's text as applications do: it asks the
// clipboard's owner for UTF8_STRING into a property of its own window and waits for the owner's
// answer. Unlike xclip it tells an owner that refused (answered without the text) from one that
// never answered, and it can stamp its request with the time of an earlier user action.

#include <chrono>
#include <cstdint>
#include <string>

namespace e2e {

class ClipboardPaster {
 public:
  ClipboardPaster() = default;
  ~ClipboardPaster();
  ClipboardPaster(const ClipboardPaster&) = delete;
  ClipboardPaster& operator=(const ClipboardPaster&) = delete;

  // False with a reason when the display cannot be reached.
  bool Connect(const std::string& display, std::string* error);

  struct Paste {
    enum Outcome { Text, Refused, Unanswered } outcome = Unanswered;
    std::string text;
  };
  // One paste, stamped with the time given (0: the X server's current time, as xclip asks);
  // Unanswered when no answer came within the wait.
  Paste PasteText(std::uint32_t time, std::chrono::milliseconds wait);

  // The X server's time now, as an input event delivered now would carry it.
  std::uint32_t ServerTime();

  // Who owns the selection now (0: nobody).
  std::uint32_t Owner(const char* selection);

 private:
  std::uint32_t Atom(const char* name);

  void* m_connection = nullptr;  // xcb_connection_t*
  std::uint32_t m_window = 0;
  std::uint32_t m_clipboard = 0;
  std::uint32_t m_utf8 = 0;
  std::uint32_t m_property = 0;
  std::uint32_t m_timeProperty = 0;
};

}  // namespace e2e
