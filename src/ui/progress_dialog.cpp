#include "ui/progress_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <atomic>
#include <system_error>

#include "ui/dialog_framework.h"
#include "ui/dialog_templates.h"
#include "ui/wayland_frames.h"

namespace ui {

using flickr::kProgressCancelled;
using flickr::kProgressFailed;
using flickr::kProgressNoDialog;
using flickr::kProgressOk;
using flickr::ProgressMessage;
using flickr::WorkerContext;

namespace {

// How long the cancel and StopWorker give a worker to notice the cancel.
constexpr std::chrono::milliseconds kCancelWait{500};

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The dialog as its worker thread sees it. The worker keeps the link (through its context) for
// as long as it runs; the dialog detaches from it when it lets go of the worker, after which
// messages still on their way are dropped on the user-interface thread. Everything reaches that
// thread through the dialog's inbox, so a worker waiting on a message goes on once the dialog
// has gone.
class ProgressLink final : public flickr::IProgressReceiver,
                           public std::enable_shared_from_this<ProgressLink> {
 public:
  ProgressLink(CUPDialog& dialog, ResultInbox::Sender sender)
      : m_dialog(&dialog), m_sender(std::move(sender)) {}

  bool IsWindow() const override { return m_open.load(); }

  void Send(ProgressMessage message, std::intptr_t wParam, const std::string* text) override {
    // Returns once the user-interface thread has handled the message or dropped it.
    m_sender.Send([this, message, wParam, text] { Deliver(message, wParam, text); });
  }

  bool RunWhileShown(const std::function<void()>& call) override {
    bool ran = false;
    // Returns once the user-interface thread has run the call or dropped it.
    m_sender.Send([this, &call, &ran] {
      if (!m_dialog || m_dialog->context->cancel) return;
      // The call may wait on the window's thread; a cancel meanwhile would end the dialog under
      // it, and the work has come too far to be called off.
      m_dialog->DialogProc(flickr::UPM_DISABLECANCEL, 0);
      call();
      ran = true;
    });
    return ran;
  }

  void Post(ProgressMessage message, std::intptr_t wParam) override {
    m_sender.Post(
        [self = shared_from_this(), message, wParam] { self->Deliver(message, wParam, nullptr); });
  }

  // On the user-interface thread: the dialog window is gone for the worker.
  void Close() {
    m_open = false;
    m_dialog = nullptr;
  }

 private:
  void Deliver(ProgressMessage message, std::intptr_t wParam, const std::string* text) {
    if (m_dialog) m_dialog->DialogProc(message, wParam, text);
  }

  std::atomic<bool> m_open{true};
  CUPDialog* m_dialog;  // only touched on the user-interface thread
  ResultInbox::Sender m_sender;
};

// The window: the Cancel button, Esc and the close box all reach the dialog procedure.
class ProgressWindow final : public QDialog {
 public:
  ProgressWindow(CUPDialog& dialog, QWidget* parent) : QDialog(parent), m_dialog(dialog) {}

  void accept() override {}
  void reject() override { m_dialog.DialogProc(WM_COMMAND, IDCANCEL); }
  void Finish(int result) { QDialog::done(result); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (m_dialog.IsCloseEnabled()) m_dialog.DialogProc(WM_SYSCOMMAND, SC_CLOSE);
  }

 private:
  CUPDialog& m_dialog;
};

CUPDialog::CUPDialog(QWidget* ownerWindow, std::shared_ptr<void> userData,
                     std::string_view captionText, flickr::WorkerFunction worker)
    : owner(ownerWindow), context(std::make_shared<WorkerContext>()) {
  context->userData = std::move(userData);
  context->worker = std::move(worker);
  const QString text = ToQString(captionText).left(static_cast<qsizetype>(caption.size() - 1));
  std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), caption.begin());
  m_startThread = [](std::function<void()> run) { return std::thread(std::move(run)); };
}

CUPDialog::~CUPDialog() {
  StopWorker();
}

int CUPDialog::DoModal() {
  const DialogTemplate* dialogTemplate = FindDialogTemplate(IDD_UPLOAD_PROGRESS);
  if (!dialogTemplate || !QApplication::instance() || m_window) return kProgressNoDialog;
  m_window = std::make_unique<ProgressWindow>(*this, owner);
  m_window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  m_window->setWindowModality(Qt::ApplicationModal);
  m_controls = CreateTemplateControls(*m_window, *dialogTemplate);
  if (auto* cancel = qobject_cast<QAbstractButton*>(m_controls.Find(IDCANCEL))) {
    QObject::connect(cancel, &QAbstractButton::clicked, m_window.get(),
                     [this] { DialogProc(WM_COMMAND, IDCANCEL); });
  }
  if (auto* status = qobject_cast<QLabel*>(m_controls.Find(IDC_UPLOAD_STATUS))) {
    status->setTextFormat(Qt::PlainText);
  }
  m_link = std::make_shared<ProgressLink>(*this, m_inbox.MakeSender());
  m_ended = false;
  m_closeEnabled = true;
  m_totalBytes = 0;
  m_sentBytes = 0;
  m_result = kProgressFailed;

  DialogProc(WM_INITDIALOG, 0);
  if (!m_ended) m_window->exec();

  // The window goes with the end of the run; the worker sees it gone from now on.
  m_link->Close();
  m_controls = TemplateControls{};
  m_window.reset();
  return m_result;
}

bool CUPDialog::DialogProc(unsigned message, std::intptr_t wParam, const std::string* text) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      return true;
    case WM_COMMAND:
      if (wParam != IDCANCEL) return false;
      // Esc, like the greyed button, no longer cancels.
      if (m_closeEnabled) DialogProc(flickr::UPM_CANCEL, 0);
      return true;
    case WM_SYSCOMMAND:
      if (wParam != SC_CLOSE) return false;
      DialogProc(flickr::UPM_CANCEL, 0);
      return true;
    case flickr::UPM_DISABLECANCEL:
      m_closeEnabled = false;
      if (QWidget* cancel = GetDlgItem(IDCANCEL)) {
        cancel->setEnabled(false);
        // Shown greyed at once: the cancel may wait before the window paints again.
        cancel->repaint();
      }
      return true;
    case flickr::UPM_FINISHED:
      EndDialog(static_cast<int>(wParam));
      return true;
    case flickr::UPM_SETTLEFRAMES:
      m_settleFrames = true;
      return true;
    case flickr::UPM_SETPROGRESS:
      // Once cancelling, a report that was already on its way no longer counts.
      if (context->cancel) return true;
      if (auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(IDC_UPLOAD_PROGRESS))) {
        bar->setValue(static_cast<int>(wParam));
        // Shown at once, like the status beside it: the worker's last report is often followed
        // at once by its end, and a window that closes before it paints again would show the
        // new status beside the old position.
        bar->repaint();
      }
      ShowAmount();
      return true;
    case flickr::UPM_SETTOTAL:
      m_totalBytes = static_cast<std::int64_t>(wParam);
      ShowAmount();
      return true;
    case flickr::UPM_SETSENT:
      m_sentBytes = static_cast<std::int64_t>(wParam);
      ShowAmount();
      return true;
    case flickr::UPM_SETSTATUS:
      if (context->cancel) return true;
      SetStatus(text ? *text : std::string());
      return true;
    case flickr::UPM_CANCEL:
      OnCancel();
      return true;
    default:
      return false;
  }
}

void CUPDialog::OnInitDialog() {
  SetStatus({});
  DialogProc(flickr::UPM_SETPROGRESS, 0);
  m_window->setWindowTitle(QString::fromUtf16(caption.data()));
  context->window = m_link;
  try {
    thread = m_startThread([shared = context] { ThreadProc(shared); });
  } catch (const std::system_error&) {
    EndDialog(kProgressFailed);
  }
}

// The dialog closes as soon as the worker has stopped, which a cancel makes it do at once; a
// worker that is slow to notice gets a bounded wait, with "Upload Canceled..." shown half way.
// Meanwhile the messages the worker sends are handled, so it never waits on the dialog.
void CUPDialog::OnCancel() {
  context->cancel = true;
  SetStatus(m_strings.Load(res::IDS_UPLOAD_CANCELING));
  DialogProc(flickr::UPM_DISABLECANCEL, 0);
  if (context->running) {
    WaitForWorker(kCancelWait);
    if (context->running) {
      SetStatus(m_strings.Load(res::IDS_UPLOAD_CANCELED));
      WaitForWorker(kCancelWait);
    }
  }
  EndDialog(kProgressCancelled);
}

void CUPDialog::EndDialog(int result) {
  m_result = result;
  m_ended = true;
  if (!m_window) return;
  // Asked for by a worker that has just used the window (for the clipboard, on Wayland without
  // wl-copy) and ends at once: hiding it while its frame is being answered can abort the program
  // (see SettleFramesBeforeHiding). Never for every window: a window that lingers while wl-copy
  // comes up keeps mutter from giving wl-copy the selection now and then.
  if (m_settleFrames) SettleFramesBeforeHiding(m_window.get());
  m_window->Finish(result);
}

void CUPDialog::SetStatus(const std::string& text) {
  if (auto* status = qobject_cast<QLabel*>(GetDlgItem(IDC_UPLOAD_STATUS))) {
    status->setText(ToQString(text));
    // Shown at once, even while the dialog sleeps during a cancel.
    status->repaint();
  }
}

void CUPDialog::ShowAmount() {
  auto* line = qobject_cast<QLabel*>(GetDlgItem(IDC_UPLOAD_AMOUNT));
  auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(IDC_UPLOAD_PROGRESS));
  if (!line || !bar || m_totalBytes <= 0) return;
  // Decimal units, as file managers show sizes; below a megabyte in whole kilobytes.
  const bool megabytes = m_totalBytes >= 1000 * 1000;
  const double unit = megabytes ? 1e6 : 1e3;
  const int decimals = megabytes ? 1 : 0;
  const QString format =
      ToQString(m_strings.Load(megabytes ? res::IDS_UPLOAD_AMOUNT_MB : res::IDS_UPLOAD_AMOUNT_KB));
  const double sent = static_cast<double>(std::min(m_sentBytes, m_totalBytes)) / unit;
  const double total = static_cast<double>(m_totalBytes) / unit;
  line->setText(format.arg(bar->value()).arg(sent, 0, 'f', decimals).arg(total, 0, 'f', decimals));
  line->show();
  line->repaint();
}

void CUPDialog::ThreadProc(const std::shared_ptr<WorkerContext>& context) {
  context->running = true;
  int result = kProgressFailed;
  if (!context->cancel && context->worker) {
    try {
      result = context->worker(*context) ? kProgressOk : kProgressFailed;
    } catch (...) {
      // A worker that throws failed; the thread must not take the program down with it.
      result = kProgressFailed;
    }
  }
  context->running = false;
  if (!context->cancel && context->window) context->window->Post(flickr::UPM_FINISHED, result);
}

void CUPDialog::WaitForWorker(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (context->running && std::chrono::steady_clock::now() < deadline) {
    m_inbox.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CUPDialog::StopWorker() {
  context->cancel = true;
  if (m_link) m_link->Close();
  if (context->running) WaitForWorker(kCancelWait);
  if (thread.joinable()) {
    if (context->running) {
      // Never killed: a thread cannot be ended safely in the middle of the HTTP client. It keeps
      // its context, with cancel set, and the job it shares, and ends on its own.
      thread.detach();
      auto fresh = std::make_shared<WorkerContext>();
      fresh->userData = context->userData;
      fresh->worker = context->worker;
      context = std::move(fresh);
    } else {
      // Not running any more: the thread only has to leave ThreadProc, which it does at once.
      thread.join();
    }
  }
  context->running = false;
  context->cancel = false;
  context->window.reset();
}

QDialog* CUPDialog::Window() const {
  return m_window.get();
}

QWidget* CUPDialog::GetDlgItem(int id) const {
  return m_window ? m_controls.Find(id) : nullptr;
}

int QtProgressDialogs::RunProgressDialog(OwnerWindow owner, std::shared_ptr<void> userData,
                                         const std::string& caption,
                                         flickr::WorkerFunction worker) {
  CUPDialog dialog(owner ? owner->Window() : nullptr, std::move(userData), caption,
                   std::move(worker));
  return dialog.DoModal();
}

}  // namespace ui
