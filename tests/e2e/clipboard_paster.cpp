/*
 * Requests the clipboard's text as a separate X client and reports how the owner responded.
 * Connect must succeed first, since it creates the window and atoms that the other methods use.
 * PasteText and ServerTime each send a request and then wait in WaitForEvent, which discards
 * whatever does not match, so the calls have to run one after another on a single thread.
 */
#include "clipboard_paster.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

xcb_connection_t* Connection(void* connection) {
  return static_cast<xcb_connection_t*>(connection);
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The next event of the kind on the window, up to the deadline; others are dropped.
Reply<xcb_generic_event_t> WaitForEvent(xcb_connection_t* connection, std::uint8_t type,
                                        xcb_window_t window, Clock::time_point deadline) {
  while (true) {
    // The queue is emptied before the deadline is checked, so an event that has already arrived is
    // returned even if time is up.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      Reply<xcb_generic_event_t> owned(event, &std::free);
      if ((event->response_type & 0x7f) != type) continue;
      if (type == XCB_SELECTION_NOTIFY &&
          reinterpret_cast<xcb_selection_notify_event_t*>(event)->requestor != window)
        continue;
      if (type == XCB_PROPERTY_NOTIFY &&
          reinterpret_cast<xcb_property_notify_event_t*>(event)->window != window)
        continue;
      return owned;
    }
    // The deadline is fixed, so unrelated events do not prolong the wait. Fractions are cut off:
    // with 0.4 ms left this gives 0 and the wait ends.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || xcb_connection_has_error(connection)) return {nullptr, &std::free};
    pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(left));
  }
}

}  // namespace

ClipboardPaster::~ClipboardPaster() {
  if (m_connection) xcb_disconnect(Connection(m_connection));
}

bool ClipboardPaster::Connect(const std::string& display, std::string* error) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    if (error) *error = "cannot connect to " + display;
    return false;
  }
  // Set before the Atom calls below, which read the connection from this member.
  m_connection = connection;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  m_window = xcb_generate_id(connection);
  // ServerTime depends on this mask: without it the server would not report property changes on
  // the window.
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
  m_clipboard = Atom("CLIPBOARD");
  m_utf8 = Atom("UTF8_STRING");
  m_property = Atom("KLIPSO_TEST_PASTE");
  m_timeProperty = Atom("KLIPSO_TEST_TIME");
  return true;
}

std::uint32_t ClipboardPaster::Atom(const char* name) {
  xcb_connection_t* connection = Connection(m_connection);
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
          nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::uint32_t ClipboardPaster::ServerTime() {
  xcb_connection_t* connection = Connection(m_connection);
  // Appending nothing to a property changes nothing but still tells the window, with the time.
  xcb_change_property(connection, XCB_PROP_MODE_APPEND, m_window, m_timeProperty, XCB_ATOM_STRING,
                      8, 0, "");
  xcb_flush(connection);
  // One deadline covers the whole loop, however many other property changes are skipped.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (const auto event = WaitForEvent(connection, XCB_PROPERTY_NOTIFY, m_window, deadline)) {
    const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
    // Earlier pastes can leave notifications for m_property in the queue; their older times must
    // not be returned.
    if (notify->atom == m_timeProperty) return notify->time;
  }
  // No notification came in time. Passed to PasteText, 0 means the server's current time.
  return 0;
}

// Gives 0 both when nobody owns the selection and when the query fails.
std::uint32_t ClipboardPaster::Owner(const char* selection) {
  xcb_connection_t* connection = Connection(m_connection);
  Reply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(connection,
                                    xcb_get_selection_owner(connection, Atom(selection)), nullptr),
      &std::free);
  return reply ? reply->owner : 0;
}

ClipboardPaster::Paste ClipboardPaster::PasteText(std::uint32_t time,
                                                  std::chrono::milliseconds wait) {
  xcb_connection_t* connection = Connection(m_connection);
  // Removes what an earlier paste may have left, so that old text cannot be read as this answer.
  xcb_delete_property(connection, m_window, m_property);
  xcb_convert_selection(connection, m_window, m_clipboard, m_utf8, m_property, time);
  xcb_flush(connection);
  Paste paste;
  const auto event = WaitForEvent(connection, XCB_SELECTION_NOTIFY, m_window, Clock::now() + wait);
  if (!event) return paste;
  const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
  // An answer has come, so every early return from here on counts as refused; before this point
  // the outcome is still Unanswered.
  paste.outcome = Paste::Refused;
  if (notify->property == XCB_ATOM_NONE) return paste;
  // Deletes the property after reading it. The limit is in 4-byte units: 1048576 * 4 is 4 MiB.
  Reply<xcb_get_property_reply_t> property(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, 1, m_window, m_property,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                             nullptr),
      &std::free);
  // Text of another type counts as refused, and so does an owner that announces a transfer in
  // pieces, because the property then has the type INCR.
  if (!property || property->type != m_utf8) return paste;
  paste.outcome = Paste::Text;
  paste.text.assign(static_cast<const char*>(xcb_get_property_value(property.get())),
                    static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
  return paste;
}

}  // namespace e2e
