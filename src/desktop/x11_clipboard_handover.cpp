#include "desktop/x11_clipboard_handover.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "desktop/clipboard_keeper.h"
#include "desktop/detached_process.h"
#include "desktop/x11_selection.h"
#include "resources/string_table.h"

namespace desktop {
namespace {

// The keeper owns the clipboard within moments; one that takes longer cannot reach the X server.
constexpr std::chrono::seconds kKeeperAnswerTimeout(10);
// Qt answers its own requests at once; this bounds a program that no longer does.
constexpr std::chrono::seconds kOwnAnswerTimeout(2);

xcb_connection_t* X11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

X11ClipboardHandOver::X11ClipboardHandOver() : m_connection(X11Connection()) {
  if (!m_connection) return;
  m_clipboard = InternAtom(m_connection, "CLIPBOARD");
  m_manager = InternAtom(m_connection, "CLIPBOARD_MANAGER");
  m_saveTargets = InternAtom(m_connection, "SAVE_TARGETS");
  m_timestamp = InternAtom(m_connection, "TIMESTAMP");
  m_utf8 = InternAtom(m_connection, "UTF8_STRING");
  m_property = InternAtom(m_connection, "_KLIPSO_HAND_OVER");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
  m_window = xcb_generate_id(m_connection);
  xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
  QCoreApplication::instance()->installNativeEventFilter(this);
}

X11ClipboardHandOver::~X11ClipboardHandOver() {
  if (!m_connection) return;
  QCoreApplication::instance()->removeNativeEventFilter(this);
  xcb_destroy_window(m_connection, m_window);
  // Qt's answers to the last requests, too, leave before the program ends.
  xcb_flush(m_connection);
}

bool X11ClipboardHandOver::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  switch (event->response_type & 0x7f) {
    case XCB_SELECTION_CLEAR: {
      const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
      if (m_owner != XCB_WINDOW_NONE && clear->owner == m_owner &&
          clear->selection == m_clipboard) {
        m_lostClipboard = true;
        Wake();
      }
      return false;  // Qt forgets the text it no longer owns
    }
    case XCB_SELECTION_NOTIFY: {
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      if (notify->requestor != m_window) return false;
      m_answers.push_back(*notify);
      Wake();
      return true;  // an answer to us, not to Qt
    }
    default:
      return false;
  }
}

void X11ClipboardHandOver::Wake() {
  if (m_loop) m_loop->quit();
}

bool X11ClipboardHandOver::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    QEventLoop loop;
    m_loop = &loop;
    QTimer::singleShot(left, &loop, &QEventLoop::quit);
    loop.exec();
    m_loop = nullptr;
  }
  return true;
}

bool X11ClipboardHandOver::OwnsClipboard() {
  m_owner = XCB_WINDOW_NONE;
  if (!m_connection) return false;
  const xcb_window_t owner = SelectionOwner(m_connection, m_clipboard);
  const xcb_setup_t* setup = xcb_get_setup(m_connection);
  if (owner == XCB_WINDOW_NONE || (owner & ~setup->resource_id_mask) != setup->resource_id_base)
    return false;
  m_owner = owner;
  return true;
}

bool X11ClipboardHandOver::ManagerRuns() {
  return m_connection && SelectionOwner(m_connection, m_manager) != XCB_WINDOW_NONE;
}

std::optional<std::string> X11ClipboardHandOver::Convert(xcb_atom_t selection, xcb_atom_t target,
                                                         Clock::time_point deadline) {
  m_answers.clear();
  // No property left from before: a manager then saves every target the owner offers.
  xcb_delete_property(m_connection, m_window, m_property);
  xcb_convert_selection(m_connection, m_window, selection, target, m_property, XCB_CURRENT_TIME);
  xcb_flush(m_connection);
  const auto answered = [&] {
    return std::any_of(m_answers.begin(), m_answers.end(), [&](const auto& answer) {
      return answer.selection == selection && answer.target == target;
    });
  };
  if (!RunUntil(answered, deadline)) return std::nullopt;
  const auto answer = std::find_if(m_answers.begin(), m_answers.end(), [&](const auto& a) {
    return a.selection == selection && a.target == target;
  });
  if (answer->property == XCB_ATOM_NONE) return std::nullopt;
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
      xcb_get_property_reply(m_connection,
                             xcb_get_property(m_connection, 1, m_window, answer->property,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                             nullptr),
      &std::free);
  if (!property) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(property.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
}

std::optional<xcb_timestamp_t> X11ClipboardHandOver::OwnershipTime(Clock::time_point deadline) {
  const auto answer = Convert(m_clipboard, m_timestamp, deadline);
  if (!answer || answer->size() != sizeof(xcb_timestamp_t)) return std::nullopt;
  xcb_timestamp_t time = 0;
  std::memcpy(&time, answer->data(), sizeof time);
  return time;
}

bool X11ClipboardHandOver::AnotherProgramServes(const std::string& text,
                                                Clock::time_point deadline) {
  const xcb_window_t owner = SelectionOwner(m_connection, m_clipboard);
  if (owner == XCB_WINDOW_NONE || owner == m_owner) return false;
  // The clipboard has left this program; the requests that came before have all reached Qt by
  // the time it sees that.
  const bool served = Convert(m_clipboard, m_utf8, deadline) == text;
  RunUntil([&] { return m_lostClipboard; }, deadline);
  return served;
}

bool X11ClipboardHandOver::HandToManager(const std::string& text, std::chrono::milliseconds wait) {
  if (!OwnsClipboard()) return false;
  const auto deadline = Clock::now() + wait;
  // Whatever the manager answers, if at all, what counts is who serves the text afterwards.
  Convert(m_manager, m_saveTargets, deadline);
  return AnotherProgramServes(text, deadline);
}

bool X11ClipboardHandOver::HandToKeeper(const std::string& text, std::chrono::milliseconds limit,
                                        std::string* reason) {
  // Another program that has copied since holds the clipboard now: nothing to keep.
  if (!OwnsClipboard()) return true;
  const res::StringTable strings;
  const auto deadline = Clock::now() + kKeeperAnswerTimeout;
  const auto since = OwnershipTime(std::min(deadline, Clock::now() + kOwnAnswerTimeout));
  if (!since) {
    if (m_lostClipboard) return true;
    if (reason) *reason = strings.Load(res::IDS_CLIPBOARD_TIME_UNKNOWN);
    return false;
  }

  DetachedOptions options;
  // This very program file, even when it was replaced on disk since it started.
  options.program = "/proc/self/exe";
  options.arguments = {kClipboardKeeperName, std::to_string(limit.count()), std::to_string(*since)};
  options.readOutput = true;
  DetachedProcess keeper;
  int error = 0;
  if (!keeper.Start(options, &error)) {
    if (reason)
      *reason = res::FormatText(strings.Load(res::IDS_KEEPER_NOT_STARTED), {std::strerror(error)});
    return false;
  }
  keeper.SendInputAndClose(text);

  // What the keeper says comes while Qt answers requests; only the clipboard's leaving ends the
  // wait, or the keeper's end without taking it.
  std::optional<std::string> said;
  bool silent = false;  // it ended, or said something else
  QSocketNotifier output(keeper.OutputDescriptor(), QSocketNotifier::Read);
  QObject::connect(&output, &QSocketNotifier::activated, [&] {
    output.setEnabled(false);
    said = keeper.ReadLine(std::chrono::seconds(1));
    silent = said != kClipboardKeeperOwns;
    Wake();
  });
  RunUntil([&] { return m_lostClipboard || silent; }, deadline);
  if (m_lostClipboard || said == kClipboardKeeperOwns) return true;
  if (const auto status = keeper.WaitForExit(std::chrono::seconds(1))) {
    if (reason)
      *reason = res::FormatText(strings.Load(res::IDS_KEEPER_ENDED), {DescribeExit(*status)});
  } else {
    keeper.Kill();
    if (reason) *reason = strings.Load(res::IDS_KEEPER_TIMED_OUT);
  }
  return false;
}

void X11ClipboardHandOver::LetGo() {
  if (!OwnsClipboard()) return;
  const auto deadline = Clock::now() + kOwnAnswerTimeout;
  const auto since = OwnershipTime(deadline);
  if (!since) return;
  // A window of ours takes the clipboard from Qt's, stamped as the keeper does (which the X
  // server refuses when another program has taken the clipboard since), and goes with it.
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
  const xcb_window_t taker = xcb_generate_id(m_connection);
  xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, taker, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
  xcb_set_selection_owner(m_connection, taker, m_clipboard, *since + 1);
  xcb_flush(m_connection);
  RunUntil([&] { return m_lostClipboard; }, deadline);
  xcb_destroy_window(m_connection, taker);
  xcb_flush(m_connection);
}

}  // namespace desktop
