#pragma once

// What owning an X11 selection takes, on a connection of the caller's: atoms, who owns a
// selection, and answering other programs' requests for one text as the ICCCM asks. Used by the
// clipboard keeper, which serves the link alone, and by the program as it hands the link on.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>

namespace desktop {

// The atom of the name, made when the server does not know it yet; XCB_ATOM_NONE when the server
// does not answer.
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name);

// The window that owns the selection; XCB_WINDOW_NONE for nobody.
xcb_window_t SelectionOwner(xcb_connection_t* connection, xcb_atom_t selection);

// X server times count milliseconds and wrap after 49 days: whether `time` is `since` or later.
bool TimeIsNotBefore(xcb_timestamp_t time, xcb_timestamp_t since);

// Answers requests for the CLIPBOARD selection that holds one UTF-8 text, owned since the time
// given: the text as UTF8_STRING and text/plain (UTF-8, as Qt and GTK offer it), as STRING and
// TEXT in Latin-1 where the text has no other characters, and the ICCCM's TARGETS, TIMESTAMP and
// MULTIPLE. A request stamped with a time before `since` is refused: the selection was not this
// text then.
class TextSelection {
 public:
  TextSelection(xcb_connection_t* connection, std::string text, xcb_timestamp_t since);

  xcb_atom_t Clipboard() const { return m_clipboard; }
  // Converts as asked and tells the requestor, whatever came of it.
  void Answer(const xcb_selection_request_event_t& request);

 private:
  bool Convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
  bool ConvertMultiple(xcb_window_t requestor, xcb_atom_t property);
  bool Put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
           std::size_t count, const void* data);

  xcb_connection_t* m_connection;
  std::string m_text;
  std::optional<std::string> m_latin1;  // the text in Latin-1, unless it has characters beyond
  xcb_timestamp_t m_since;
  std::size_t m_largest;  // bytes one request may carry
  xcb_atom_t m_clipboard, m_targets, m_timestamp, m_multiple, m_atomPair, m_utf8, m_textAtom,
      m_plain, m_plainUtf8;
};

}  // namespace desktop
