#pragma once

// The program's side of letting go of the X11 clipboard as it ends (Qt on xcb). While the link
// goes to its next holder, a clipboard manager or our keeper, the program keeps answering other
// programs' requests for it (Qt does, in the event loop that runs meanwhile) until it sees the X
// server give the clipboard away (SelectionClear). A request that reached the program before
// that is answered by the program; a later one reaches the next holder. Only then may the
// program end.

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QEventLoop;

namespace desktop {

class X11ClipboardHandOver : public QAbstractNativeEventFilter {
 public:
  using Clock = std::chrono::steady_clock;

  // Watches Qt's connection to the X server from now on. Made while Qt runs on xcb.
  X11ClipboardHandOver();
  ~X11ClipboardHandOver() override;
  X11ClipboardHandOver(const X11ClipboardHandOver&) = delete;
  X11ClipboardHandOver& operator=(const X11ClipboardHandOver&) = delete;

  // Whether a window of this program owns the clipboard, on the X server's word.
  bool OwnsClipboard();
  // Whether an X11 clipboard manager runs (someone owns the CLIPBOARD_MANAGER selection).
  bool ManagerRuns();

  // Asks the clipboard manager to save the clipboard (SAVE_TARGETS, the freedesktop clipboard
  // manager convention), waiting at most `wait`. True once another program owns the clipboard and
  // serves the text: some managers never answer, some answer without taking the clipboard.
  bool HandToManager(const std::string& text, std::chrono::milliseconds wait);

  // Starts the keeper with the text and waits until the clipboard has left this program; false
  // with the reason when the keeper did not take it.
  bool HandToKeeper(const std::string& text, std::chrono::milliseconds limit, std::string* reason);

  // Gives the clipboard up, when this program still owns it. Qt would otherwise hand it to the
  // clipboard manager itself as the program ends, waiting five seconds for an answer that some
  // managers never give.
  void LetGo();

 private:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  // Runs the event loop until done() holds or the deadline passes; whether done() held.
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
  void Wake();
  // Asks the owner of the selection to convert it, and waits for the answer: the property's
  // bytes, or nothing when refused or unanswered.
  std::optional<std::string> Convert(xcb_atom_t selection, xcb_atom_t target,
                                     Clock::time_point deadline);
  // The X server time at which this program took the clipboard, asked of Qt as any program may.
  std::optional<xcb_timestamp_t> OwnershipTime(Clock::time_point deadline);
  bool AnotherProgramServes(const std::string& text, Clock::time_point deadline);

  xcb_connection_t* m_connection = nullptr;
  // A window of ours that receives the answers to our requests.
  xcb_window_t m_window = XCB_WINDOW_NONE;
  // Qt's window that owned the clipboard when last asked.
  xcb_window_t m_owner = XCB_WINDOW_NONE;
  xcb_atom_t m_clipboard = XCB_ATOM_NONE;
  xcb_atom_t m_manager = XCB_ATOM_NONE;
  xcb_atom_t m_saveTargets = XCB_ATOM_NONE;
  xcb_atom_t m_timestamp = XCB_ATOM_NONE;
  xcb_atom_t m_utf8 = XCB_ATOM_NONE;
  xcb_atom_t m_property = XCB_ATOM_NONE;
  // The X server took the clipboard from m_owner: every request before that has reached Qt.
  bool m_lostClipboard = false;
  std::vector<xcb_selection_notify_event_t> m_answers;
  QEventLoop* m_loop = nullptr;
};

}  // namespace desktop
