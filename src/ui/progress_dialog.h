#pragma once

// The upload progress dialog: a small modal window that runs one worker function on a thread of
// its own, shows the worker's status text and percentage, and lets the user cancel.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "flickr/progress.h"
#include "flickr/upload.h"
#include "resources/string_table.h"
#include "ui/dialog_builder.h"
#include "ui/platform.h"
#include "ui/result_inbox.h"

class QDialog;
class QWidget;

namespace ui {

class ProgressLink;
class ProgressWindow;

// The window messages the dialog procedure handles besides its own UPM_ messages.
enum WindowMessage : unsigned {
  WM_INITDIALOG = 0x0110,
  WM_COMMAND = 0x0111,     // wParam: the command id
  WM_SYSCOMMAND = 0x0112,  // wParam: the system command
};
inline constexpr std::intptr_t SC_CLOSE = 0xF060;

// Not a CDialog: it runs without the dialog framework's data exchange and modal hook, because
// it is driven entirely by its worker thread's messages.
class CUPDialog {
 public:
  // Starts a thread: the default makes a std::thread; tests may hold the start back or fail it.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  CUPDialog(QWidget* ownerWindow, std::shared_ptr<void> userData, std::string_view captionText,
            flickr::WorkerFunction worker = flickr::UploadWorker);
  virtual ~CUPDialog();
  CUPDialog(const CUPDialog&) = delete;
  CUPDialog& operator=(const CUPDialog&) = delete;

  // Shows the dialog and waits until it ends: kProgressOk when the worker returned true,
  // kProgressFailed when it returned false or its thread did not start, kProgressCancelled when
  // the user cancelled, kProgressNoDialog when the window could not be created.
  int DoModal();

  // Handles one message on the user-interface thread; false for those it leaves alone. text
  // carries the status line of UPM_SETSTATUS.
  bool DialogProc(unsigned message, std::intptr_t wParam, const std::string* text = nullptr);

  // The worker thread's start routine.
  static void ThreadProc(const std::shared_ptr<flickr::WorkerContext>& context);

  // Asks the worker to stop and lets go of it: waits at most 500 ms for it to return, then
  // leaves a worker that is still running to finish on its own with its own context.
  void StopWorker();

  void SetThreadStarter(ThreadStarter starter) { m_startThread = std::move(starter); }

  // While the dialog runs: its window and controls; null otherwise.
  QDialog* Window() const;
  QWidget* GetDlgItem(int id) const;
  // Whether the window's close box still starts the cancel (it is greyed once cancelling).
  bool IsCloseEnabled() const { return m_closeEnabled; }

  // The fields, in the order the dialog has always kept them.
  QWidget* owner;
  std::thread thread;
  std::array<char16_t, 256> caption{};  // at most 255 units, zero-terminated
  std::shared_ptr<flickr::WorkerContext> context;

 private:
  friend class ProgressWindow;

  void OnInitDialog();
  void OnCancel();
  void EndDialog(int result);
  void SetStatus(const std::string& text);
  // The line beside the status: percentage, what was sent and the whole.
  void ShowAmount();
  // Waits up to that long for the worker to return; messages it already sent are dropped so a
  // worker waiting on one can go on.
  void WaitForWorker(std::chrono::milliseconds limit);

  ThreadStarter m_startThread;
  res::StringTable m_strings;
  std::unique_ptr<ProgressWindow> m_window;
  TemplateControls m_controls;
  // Where the worker's messages arrive; going with the dialog, it lets a worker that still waits
  // on one go on.
  ResultInbox m_inbox;
  std::shared_ptr<ProgressLink> m_link;
  std::int64_t m_totalBytes = 0;
  std::int64_t m_sentBytes = 0;
  int m_result = flickr::kProgressFailed;
  bool m_ended = false;
  bool m_closeEnabled = true;
  // The window waits for its last frame before it hides (UPM_SETTLEFRAMES).
  bool m_settleFrames = false;
};

// The program's progress dialogs: a CUPDialog owned by the given dialog's window, if it has one.
class QtProgressDialogs : public IProgressDialogs {
 public:
  int RunProgressDialog(OwnerWindow owner, std::shared_ptr<void> userData,
                        const std::string& caption, flickr::WorkerFunction worker) override;
};

}  // namespace ui
