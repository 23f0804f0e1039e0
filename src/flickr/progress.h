#pragma once

// A worker function that runs on a thread of its own and reports to whoever shows its progress
// (the UI's progress dialog, or a test). The Flickr client's upload worker is one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace flickr {

// What a worker tells whoever shows its progress (WM_USER based, so their numbers stay the
// program's own). A worker reports only through Send of UPM_SETSTATUS, UPM_SETPROGRESS (and, when
// it sends bytes, UPM_SETTOTAL and UPM_SETSENT) while MayReport() holds, reads cancel between the
// steps of its work, returns soon after it is set, and never ends the display itself.
enum ProgressMessage : unsigned {
  UPM_DISABLECANCEL = 0x0400 + 1234,  // no argument: Cancel and Close stop working
  UPM_FINISHED = 0x0400 + 1235,       // wParam: the dialog result
  UPM_SETPROGRESS = 0x0400 + 1236,    // wParam: percentage 0 to 100
  UPM_SETSTATUS = 0x0400 + 1237,      // text: the status line
  UPM_CANCEL = 0x0400 + 1238,         // no argument: starts cancelling
  UPM_SETTOTAL = 0x0400 + 1239,       // wParam: how many bytes the work sends in all
  UPM_SETSENT = 0x0400 + 1240,        // wParam: how many of them are sent so far
  UPM_SETTLEFRAMES = 0x0400 + 1241,   // no argument: the display waits for its last frame before
                                      // it hides (it has just been used and ends at once)
};

// How a progress dialog ends.
enum ProgressResult : int {
  kProgressNoDialog = -1,      // the dialog could not be created; no worker ran
  kProgressOk = 1,             // the worker returned true
  kProgressFailed = 2,         // the worker returned false, or its thread did not start
  kProgressCancelled = 65538,  // the user cancelled
};

// Whoever shows a worker's progress (the UI's progress dialog), as the worker thread sees it. The
// object stays valid for as long as the worker holds its context; IsWindow() turns false once
// the display has let go of its worker.
class IProgressReceiver {
 public:
  virtual ~IProgressReceiver() = default;

  virtual bool IsWindow() const = 0;
  // Hands a message to the dialog and waits until the dialog has handled it; text only has to
  // live until the call returns. Called from the worker thread.
  virtual void Send(ProgressMessage message, std::intptr_t wParam, const std::string* text) = 0;
  // Queues a message to the dialog without waiting.
  virtual void Post(ProgressMessage message, std::intptr_t wParam) = 0;
  // Runs call on the dialog's thread while the dialog is still up, and waits for it: for work
  // that needs a window of the program on the screen (on Wayland the clipboard goes only to a
  // program whose window has the keyboard focus). False when it did not run: no such thread, the
  // dialog has gone, or a cancel was asked for. Called from the worker thread.
  virtual bool RunWhileShown(const std::function<void()>& call) {
    (void)call;
    return false;
  }
};

struct WorkerContext;
using WorkerFunction = std::function<bool(WorkerContext&)>;

// What a progress display shares with its worker thread. Both sides hold it through a shared
// pointer, so a worker that outlives its display still finds it (and its user data) intact.
struct WorkerContext {
  // The dialog; set before the worker thread starts and never replaced while it runs.
  std::shared_ptr<IProgressReceiver> window;
  // The worker's input (for the upload: its UploadJob), kept alive with the context.
  std::shared_ptr<void> userData;
  std::atomic<bool> running{false};
  std::atomic<bool> cancel{false};
  WorkerFunction worker;

  // Whether the worker may still talk to the dialog: it exists and no cancel was asked for.
  bool MayReport() const { return window && window->IsWindow() && !cancel.load(); }
};

}  // namespace flickr
