/*
 * Runs a small X client that owns a selection, copies another client's clipboard text into memory
 * and hands it out on request. Start sets up the connection and window, then leaves all event
 * handling to Run on its own thread. Run saves in two steps: a request makes it ask the
 * clipboard's owner for the text, and the owner's notification makes it store the text and answer.
 * Saved reads that text under a mutex, and Stop joins the thread before closing the connection.
 */
#include "clipboard_manager.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace e2e {
namespace {

xcb_connection_t* Connection(void* connection) {
  return static_cast<xcb_connection_t*>(connection);
}

// Blocks for a round trip. The 0 lets the server create a name it does not know yet, so
// XCB_ATOM_NONE means the request failed.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const auto cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

ClipboardManager::~ClipboardManager() {
  Stop();
}

bool ClipboardManager::Start(const std::string& display, std::string* error) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    // xcb_connect returns an object even on failure, and it still has to be released.
    xcb_disconnect(connection);
    if (error) *error = "cannot connect to " + display;
    return false;
  }
  m_connection = connection;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  m_window = xcb_generate_id(connection);
  // Never mapped: the window exists to own selections and receive the fetched text. Selection
  // events arrive without an event mask.
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
  const xcb_atom_t manager = Atom(connection, "CLIPBOARD_MANAGER");
  xcb_set_selection_owner(connection, m_window, manager, XCB_CURRENT_TIME);
  // Taking a selection gives no reply, so the owner is read back to learn whether it worked.
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, manager),
                                    nullptr),
      &std::free);
  if (!owner || owner->owner != m_window) {
    Stop();
    if (error) *error = "CLIPBOARD_MANAGER could not be taken";
    return false;
  }
  // Must precede the thread: an earlier Stop leaves the flag true, and Run would return at once.
  m_stop = false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void ClipboardManager::Stop() {
  // Run uses the connection until the join returns, so disconnecting comes last. A repeated call
  // finds no thread and a null connection and does nothing more.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_connection) xcb_disconnect(Connection(m_connection));
  m_connection = nullptr;
}

std::optional<std::string> ClipboardManager::Saved() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_saved;
}

namespace {

// Answers a paste of the text it keeps: its targets, or the text as UTF-8; nothing else.
void AnswerPaste(xcb_connection_t* connection, const xcb_selection_request_event_t& request,
                 const std::string& text, xcb_atom_t targets, xcb_atom_t utf8) {
  xcb_selection_notify_event_t answer{};
  answer.response_type = XCB_SELECTION_NOTIFY;
  answer.time = request.time;
  answer.requestor = request.requestor;
  answer.selection = request.selection;
  answer.target = request.target;
  // Stays a refusal unless a branch below stores something and names the property.
  answer.property = XCB_ATOM_NONE;
  if (request.target == targets) {
    const xcb_atom_t offered[] = {targets, utf8};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                        XCB_ATOM_ATOM, 32, 2, offered);
    answer.property = request.property;
  } else if (request.target == utf8) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                        utf8, 8, static_cast<std::uint32_t>(text.size()), text.data());
    answer.property = request.property;
  }
  xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&answer));
  xcb_flush(connection);
}

}  // namespace

void ClipboardManager::Run() {
  xcb_connection_t* connection = Connection(m_connection);
  const xcb_atom_t manager = Atom(connection, "CLIPBOARD_MANAGER");
  const xcb_atom_t saveTargets = Atom(connection, "SAVE_TARGETS");
  const xcb_atom_t clipboard = Atom(connection, "CLIPBOARD");
  const xcb_atom_t targets = Atom(connection, "TARGETS");
  const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
  const xcb_atom_t stored = Atom(connection, "KLIPSO_TEST_SAVED");
  // The request being answered: who asked, into which property.
  xcb_selection_request_event_t pending{};
  bool answering = false;
  while (!m_stop) {
    // The 50 ms limit bounds how long Stop waits when no events come. It also picks up events xcb
    // queued while reading a reply, which no longer wake poll.
    pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
    ::poll(&wait, 1, 50);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
      // The top bit marks events sent by another client, as selection answers are; unmasked, they
      // would not match.
      const auto type = event->response_type & 0x7f;
      if (type == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        if (request->selection == clipboard) {
          AnswerPaste(connection, *request, Saved().value_or(""), targets, utf8);
          continue;
        }
        if (request->selection != manager || request->target != saveTargets) continue;
        // Fetch the clipboard's text from its owner, the program that asks.
        pending = *request;
        answering = true;
        // Asks the owner to write its text into the stored property of our window. Its answer
        // arrives later as XCB_SELECTION_NOTIFY, so the loop goes on and pending keeps the request
        // until then.
        xcb_convert_selection(connection, m_window, clipboard, utf8, stored, request->time);
        xcb_flush(connection);
      } else if (type == XCB_SELECTION_NOTIFY && answering) {
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        bool saved = false;
        if (notify->property != XCB_ATOM_NONE) {
          // Reads and then deletes the property. The length counts 4-byte units: 65536 * 4 allows
          // 262144 bytes.
          std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
              xcb_get_property_reply(connection,
                                     xcb_get_property(connection, 1, m_window, stored,
                                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
                                     nullptr),
              &std::free);
          if (property) {
            const auto* data = static_cast<const char*>(xcb_get_property_value(property.get()));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_saved = std::string(
                data, static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
            saved = true;
          }
        }
        // As the convention asks: the manager owns the clipboard with what it saved before it
        // tells the program, which may end at once.
        if (saved) xcb_set_selection_owner(connection, m_window, clipboard, XCB_CURRENT_TIME);
        xcb_selection_notify_event_t answer{};
        answer.response_type = XCB_SELECTION_NOTIFY;
        answer.time = pending.time;
        answer.requestor = pending.requestor;
        answer.selection = pending.selection;
        answer.target = pending.target;
        // XCB_ATOM_NONE reports that nothing was saved.
        answer.property = saved ? pending.property : xcb_atom_t{XCB_ATOM_NONE};
        xcb_send_event(connection, 0, pending.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&answer));
        xcb_flush(connection);
        answering = false;
      }
    }
  }
}

}  // namespace e2e
