/*
 * Serves one fixed text to other X11 programs over a connection whose event loop belongs to the
 * caller. The caller passes each selection request to Answer, which checks the selection and the
 * time, has Convert or ConvertMultiple write the data through Put into properties on the
 * requestor's window, and sends the notify event last, because the requestor reads the property
 * once that event arrives. The constructor settles the atoms, the Latin-1 copy and the size limit,
 * so later only MULTIPLE has to wait for the X server.
 */
#include "desktop/x11_selection.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace desktop {
namespace {

// xcb allocates replies with malloc and leaves them to the caller to free; the deleter is a
// function pointer, so each Reply must be given &std::free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The text in Latin-1, as the ICCCM's STRING is; nothing when a character has no place there.
std::optional<std::string> ToLatin1(const std::string& utf8) {
  std::string latin1;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      latin1.push_back(static_cast<char>(lead));
    } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[++i]);
      // Leads C2 and C3 cover U+0080 to U+00FF. For example C3 A9 gives (3 << 6) | 0x29 = 0xE9,
      // "é".
      latin1.push_back(static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F)));
    } else {
      // One character beyond U+00FF, or a C2 or C3 ending the text, gives up the whole conversion
      // rather than dropping a character.
      return std::nullopt;
    }
  }
  return latin1;
}

}  // namespace

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
          nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t SelectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
  Reply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                    nullptr),
      &std::free);
  return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

bool TimeIsNotBefore(xcb_timestamp_t time, xcb_timestamp_t since) {
  // The unsigned difference wraps as the clock does: time 5 against since 0xFFFFFFFB gives 10, so
  // it is later. This holds while the two are less than 2^31 ms, about 24 days, apart.
  return static_cast<std::int32_t>(time - since) >= 0;
}

// m_latin1 is made from m_text, as the parameter has been moved from by then, so m_text must stay
// declared before it. The request length comes in 4-byte units: 65535 would allow 262116 bytes of
// data.
TextSelection::TextSelection(xcb_connection_t* connection, std::string text, xcb_timestamp_t since)
    : m_connection(connection),
      m_text(std::move(text)),
      m_latin1(ToLatin1(m_text)),
      m_since(since),
      // A property change takes 24 bytes besides its data.
      m_largest(xcb_get_maximum_request_length(connection) * std::size_t{4} - 24),
      m_clipboard(InternAtom(connection, "CLIPBOARD")),
      m_targets(InternAtom(connection, "TARGETS")),
      m_timestamp(InternAtom(connection, "TIMESTAMP")),
      m_multiple(InternAtom(connection, "MULTIPLE")),
      m_atomPair(InternAtom(connection, "ATOM_PAIR")),
      m_utf8(InternAtom(connection, "UTF8_STRING")),
      m_textAtom(InternAtom(connection, "TEXT")),
      m_plain(InternAtom(connection, "text/plain")),
      m_plainUtf8(InternAtom(connection, "text/plain;charset=utf-8")) {}

void TextSelection::Answer(const xcb_selection_request_event_t& request) {
  xcb_selection_notify_event_t answer{};
  answer.response_type = XCB_SELECTION_NOTIFY;
  answer.time = request.time;
  answer.requestor = request.requestor;
  answer.selection = request.selection;
  answer.target = request.target;
  answer.property = XCB_ATOM_NONE;
  // XCB_CURRENT_TIME is 0, no real time, so it is let through before the comparison.
  const bool current = request.time == XCB_CURRENT_TIME || TimeIsNotBefore(request.time, m_since);
  if (request.selection == m_clipboard && current) {
    // Clients older than the ICCCM name no property: the target names it then.
    const xcb_atom_t property =
        request.property != XCB_ATOM_NONE ? request.property : request.target;
    // MULTIPLE cannot fall back on the target's name: without a property there is no list of pairs
    // to read.
    const bool converted = request.target == m_multiple
                               ? request.property != XCB_ATOM_NONE &&
                                     ConvertMultiple(request.requestor, request.property)
                               : Convert(request.requestor, request.target, property);
    if (converted) answer.property = property;
  }
  // With an empty event mask the server sends the event to the client that created the requestor's
  // window.
  xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&answer));
  xcb_flush(m_connection);
}

bool TextSelection::Put(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                        std::uint8_t format, std::size_t count, const void* data) {
  // Beyond one request the ICCCM's incremental transfer would be needed; a link never is.
  if (count * (format / 8) > m_largest) return false;
  // The change is only queued here, so true means that the data fitted, not that the server has
  // stored it.
  xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, requestor, property, type, format,
                      static_cast<std::uint32_t>(count), data);
  return true;
}

bool TextSelection::Convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
  if (target == m_targets) {
    // Keep this list in step with the branches below and with MULTIPLE, which Answer handles.
    std::vector<xcb_atom_t> offered = {m_targets, m_timestamp, m_multiple,
                                       m_utf8,    m_plainUtf8, m_plain};
    if (m_latin1) {
      offered.push_back(XCB_ATOM_STRING);
      offered.push_back(m_textAtom);
    }
    return Put(requestor, property, XCB_ATOM_ATOM, 32, offered.size(), offered.data());
  }
  if (target == m_timestamp) return Put(requestor, property, XCB_ATOM_INTEGER, 32, 1, &m_since);
  if (target == m_utf8 || target == m_plainUtf8 || target == m_plain)
    return Put(requestor, property, target, 8, m_text.size(), m_text.data());
  // TEXT is answered with type STRING, which tells the requestor the encoding it got.
  if ((target == XCB_ATOM_STRING || target == m_textAtom) && m_latin1)
    return Put(requestor, property, XCB_ATOM_STRING, 8, m_latin1->size(), m_latin1->data());
  return false;
}

// MULTIPLE: the requestor's property lists pairs of a target and a property to convert it into;
// the pairs that could not be converted get None as their property.
bool TextSelection::ConvertMultiple(xcb_window_t requestor, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(m_connection,
                             xcb_get_property(m_connection, 0, requestor, property,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                             nullptr),
      &std::free);
  // A property that does not exist comes back with format 0 and is refused here too.
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  std::vector<xcb_atom_t> pairs(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
  bool refusedAny = false;
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    // A MULTIPLE inside the list is refused, so conversions never nest.
    if (pairs[i] == m_multiple || pairs[i + 1] == XCB_ATOM_NONE ||
        !Convert(requestor, pairs[i], pairs[i + 1])) {
      pairs[i + 1] = XCB_ATOM_NONE;
      refusedAny = true;
    }
  }
  if (refusedAny) Put(requestor, property, m_atomPair, 32, pairs.size(), pairs.data());
  // True even when every pair was refused: the None entries written back tell the requestor which
  // ones failed.
  return true;
}

}  // namespace desktop
