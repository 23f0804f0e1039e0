#include "ui/progress_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "flickr/session.h"
#include "ui/dialog_templates.h"
#include "ui/dialog_test_support.h"
#include "ui/sandbox_session.h"

namespace ui {
namespace {

using flickr::kProgressCancelled;
using flickr::kProgressFailed;
using flickr::kProgressOk;
using flickr::WorkerContext;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a test's worker and the test share; held through a shared pointer because a worker may
// outlive the dialog and the test's scope.
struct WorkerState {
  std::atomic<bool> called{false};
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> reportedAfterCancel{false};
};

// Runs action on the user-interface thread once ready() holds (or after five seconds, as a
// failure), while the dialog waits in its modal loop.
void When(std::function<bool()> ready, std::function<void()> action) {
  auto* timer = new QTimer;
  const auto deadline = Clock::now() + 5s;
  QObject::connect(timer, &QTimer::timeout, [timer, ready, action, deadline] {
    const bool timedOut = Clock::now() > deadline;
    if (!ready() && !timedOut) return;
    timer->stop();
    timer->deleteLater();
    if (timedOut) ADD_FAILURE() << "the worker never got there";
    action();
  });
  timer->start(5);
}

std::string StatusText(const CUPDialog& dialog) {
  auto* label = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_UPLOAD_STATUS));
  return label ? label->text().toStdString() : "(no status control)";
}

int BarPosition(const CUPDialog& dialog) {
  auto* bar = qobject_cast<QProgressBar*>(dialog.GetDlgItem(IDC_UPLOAD_PROGRESS));
  return bar ? bar->value() : -1;
}

// A worker that shows a status and a position, then waits for the test (or a cancel) and
// returns result.
flickr::WorkerFunction WaitingWorker(std::shared_ptr<WorkerState> state, bool result) {
  return [state, result](WorkerContext& context) {
    state->called = true;
    flickr::ReportProgress(context, "Uploading...", 40);
    state->started = true;
    while (!state->release && !context.cancel) std::this_thread::sleep_for(2ms);
    state->finished = true;
    return result;
  };
}

class ProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::TestApplication(); }
  std::shared_ptr<WorkerState> state = std::make_shared<WorkerState>();
};

TEST_F(ProgressDialogTest, CaptionIsCutTo255UnitsAndTheDialogStartsEmpty) {
  struct Case {
    std::string caption;
    QString shown;
  };
  std::string longCaption;
  for (int i = 0; i < 300; ++i) longCaption += "é";
  const Case cases[] = {
      {"Klipso to Flickr Upload Progress", "Klipso to Flickr Upload Progress"},
      {longCaption, QString(255, QChar(0xE9))},
  };
  for (const Case& c : cases) {
    auto blank = std::make_shared<WorkerState>();
    auto worker = [blank](WorkerContext&) {
      blank->started = true;
      while (!blank->release) std::this_thread::sleep_for(2ms);
      return true;
    };
    CUPDialog dialog(nullptr, nullptr, c.caption, worker);
    EXPECT_EQ(dialog.caption[255], u'\0');
    QString title;
    std::string status;
    int position = -1;
    When([blank] { return blank->started.load(); },
         [&] {
           title = dialog.Window()->windowTitle();
           status = StatusText(dialog);
           position = BarPosition(dialog);
           blank->release = true;
         });
    EXPECT_EQ(dialog.DoModal(), kProgressOk);
    EXPECT_EQ(title, c.shown);
    EXPECT_EQ(status, "");
    EXPECT_EQ(position, 0);
  }
}

TEST_F(ProgressDialogTest, WorkerShowsItsProgressAndItsResultEndsTheDialog) {
  struct Case {
    bool workerResult;
    int dialogResult;
  };
  for (const Case c : {Case{true, kProgressOk}, Case{false, kProgressFailed}}) {
    auto run = std::make_shared<WorkerState>();
    CUPDialog dialog(nullptr, nullptr, "Caption", WaitingWorker(run, c.workerResult));
    std::string status;
    int position = -1;
    When([run] { return run->started.load(); },
         [&] {
           status = StatusText(dialog);
           position = BarPosition(dialog);
           run->release = true;
         });
    EXPECT_EQ(dialog.DoModal(), c.dialogResult);
    EXPECT_EQ(status, "Uploading...");
    EXPECT_EQ(position, 40);
    EXPECT_EQ(dialog.Window(), nullptr) << "the window goes with the end of the run";
  }
}

TEST_F(ProgressDialogTest, CancelButtonEscAndCloseBoxAllCancel) {
  struct Case {
    const char* how;
    std::function<void(CUPDialog&)> act;
  };
  const Case cases[] = {
      {"Cancel button",
       [](CUPDialog& d) { qobject_cast<QAbstractButton*>(d.GetDlgItem(IDCANCEL))->click(); }},
      {"Esc",
       [](CUPDialog& d) {
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d.Window(), &esc);
       }},
      {"close box", [](CUPDialog& d) { d.Window()->close(); }},
  };
  for (const Case& c : cases) {
    auto run = std::make_shared<WorkerState>();
    // The worker returns true once it sees the cancel: that has no effect on the result.
    CUPDialog dialog(nullptr, nullptr, "Caption", WaitingWorker(run, true));
    std::string status;
    bool cancelEnabled = true;
    bool closeEnabled = true;
    Clock::duration took{};
    When([run] { return run->started.load(); },
         [&] {
           const auto start = Clock::now();
           c.act(dialog);
           took = Clock::now() - start;
           status = StatusText(dialog);
           cancelEnabled = dialog.GetDlgItem(IDCANCEL)->isEnabled();
           closeEnabled = dialog.IsCloseEnabled();
         });
    EXPECT_EQ(dialog.DoModal(), kProgressCancelled) << c.how;
    EXPECT_EQ(status, "Upload Canceling...") << c.how;
    EXPECT_FALSE(cancelEnabled) << c.how;
    EXPECT_FALSE(closeEnabled) << c.how;
    // The worker stops within the first wait, so the dialog ends after at most that one.
    EXPECT_LT(took, 1500ms) << c.how;
    EXPECT_TRUE(run->finished) << c.how;
  }
}

// Beside the status, how much is sent: the percentage, what was sent and the whole; nothing
// until the worker tells the whole.
TEST_F(ProgressDialogTest, ShowsHowMuchIsSent) {
  struct Case {
    std::int64_t total;
    std::int64_t sent;
    int percent;
    const char* shown;  // null: the line stays hidden
  };
  const Case cases[] = {
      {48'000'000, 21'600'000, 45, "45 % \u2014 21.6 of 48.0 MB"},
      {300'000, 135'000, 45, "45 % \u2014 135 of 300 KB"},
      {0, 0, 40, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    auto run = std::make_shared<WorkerState>();
    auto worker = [run, c](WorkerContext& context) {
      if (c.total > 0) {
        context.window->Send(flickr::UPM_SETTOTAL, c.total, nullptr);
        context.window->Send(flickr::UPM_SETSENT, c.sent, nullptr);
      }
      context.window->Send(flickr::UPM_SETPROGRESS, c.percent, nullptr);
      run->started = true;
      while (!run->release) std::this_thread::sleep_for(2ms);
      return true;
    };
    CUPDialog dialog(nullptr, nullptr, "Caption", worker);
    std::string shown;
    bool visible = false;
    When([run] { return run->started.load(); },
         [&] {
           auto* line = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_UPLOAD_AMOUNT));
           visible = line && !line->isHidden();
           if (line) shown = line->text().toStdString();
           run->release = true;
         });
    EXPECT_EQ(dialog.DoModal(), kProgressOk);
    EXPECT_EQ(visible, c.shown != nullptr);
    if (c.shown) {
      EXPECT_EQ(shown, c.shown);
    }
  }
}

// The cancel waits for the worker without painting in between, so the Cancel button is
// repainted greyed the moment it is pressed.
TEST_F(ProgressDialogTest, CancelButtonPaintsDisabledAtOnce) {
  struct DisabledPaints : QObject {
    bool seen = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint && !static_cast<QWidget*>(watched)->isEnabled())
        seen = true;
      return false;
    }
  } paints;
  CUPDialog dialog(nullptr, nullptr, "Caption", WaitingWorker(state, true));
  bool seenBeforeTheCancelEnded = false;
  When([run = state] { return run->started.load(); },
       [&] {
         QWidget* cancel = dialog.GetDlgItem(IDCANCEL);
         cancel->installEventFilter(&paints);
         qobject_cast<QAbstractButton*>(cancel)->click();
         seenBeforeTheCancelEnded = paints.seen;
       });
  EXPECT_EQ(dialog.DoModal(), kProgressCancelled);
  EXPECT_TRUE(seenBeforeTheCancelEnded);
}

TEST_F(ProgressDialogTest, CancelBeforeTheWorkerStartsEndsAtOnceAndTheWorkerNeverRuns) {
  auto gate = std::make_shared<std::atomic<bool>>(false);
  CUPDialog dialog(nullptr, nullptr, "Caption", WaitingWorker(state, true));
  dialog.SetThreadStarter([gate](std::function<void()> run) {
    return std::thread([gate, run] {
      while (!*gate) std::this_thread::sleep_for(2ms);
      run();
    });
  });
  std::string status;
  Clock::duration took{};
  QTimer::singleShot(0, [&] {
    const auto start = Clock::now();
    qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDCANCEL))->click();
    took = Clock::now() - start;
    status = StatusText(dialog);
  });
  EXPECT_EQ(dialog.DoModal(), kProgressCancelled);
  EXPECT_EQ(status, "Upload Canceling...");
  EXPECT_LT(took, 450ms) << "no worker ran, so nothing was waited for";
  *gate = true;
  dialog.StopWorker();
  EXPECT_FALSE(state->called);
}

TEST_F(ProgressDialogTest, ThreadThatCannotStartEndsWithFailure) {
  CUPDialog dialog(nullptr, nullptr, "Caption", WaitingWorker(state, true));
  dialog.SetThreadStarter([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_EQ(dialog.DoModal(), kProgressFailed);
  EXPECT_FALSE(state->called);
}

// A worker deaf to the cancel: the dialog shows that it gave up, ends after about a second, and
// its destruction neither waits for the worker nor pulls its data from under it.
TEST_F(ProgressDialogTest, WorkerIgnoringTheCancelOutlivesTheDialogSafely) {
  auto data = std::make_shared<int>(42);
  std::weak_ptr<int> watch = data;
  auto worker = [run = state](WorkerContext& context) {
    run->started = true;
    while (!run->release) std::this_thread::sleep_for(2ms);
    // The dialog is gone by now: this must neither reach it nor block.
    flickr::ReportProgress(context, "late", 99);
    run->reportedAfterCancel = context.MayReport();
    run->finished = *std::static_pointer_cast<int>(context.userData) == 42;
    return true;
  };
  Clock::duration took{};
  std::string status;
  {
    CUPDialog dialog(nullptr, std::move(data), "Caption", worker);
    When([run = state] { return run->started.load(); },
         [&] {
           const auto start = Clock::now();
           qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDCANCEL))->click();
           took = Clock::now() - start;
           status = StatusText(dialog);
         });
    EXPECT_EQ(dialog.DoModal(), kProgressCancelled);
    EXPECT_EQ(status, "Upload Canceled...");
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 2s);
  }
  // The dialog is destroyed and the worker still runs with its data.
  EXPECT_FALSE(state->finished);
  EXPECT_FALSE(watch.expired());
  state->release = true;
  const auto deadline = Clock::now() + 5s;
  while (!watch.expired() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(state->finished);
  EXPECT_FALSE(state->reportedAfterCancel);
  EXPECT_TRUE(watch.expired()) << "the worker's data goes with its thread";
}

// A worker that does not ask MayReport() first and waits on the window after the dialog has
// gone: its message and its call are dropped at once, even while the window's thread handles no
// events, and the call never runs.
TEST_F(ProgressDialogTest, WorkerWaitingOnTheWindowAfterTheDialogWentGoesOn) {
  // Shared, since a worker that wrongly waits on would outlive the test.
  struct Late {
    std::atomic<bool> shownCallRan{false};
    std::atomic<bool> ranWhileShown{true};
  };
  auto late = std::make_shared<Late>();
  auto worker = [run = state, late](WorkerContext& context) {
    run->started = true;
    while (!run->release) std::this_thread::sleep_for(2ms);
    const std::string text = "late";
    context.window->Send(flickr::UPM_SETSTATUS, 0, &text);
    late->ranWhileShown = context.window->RunWhileShown([late] { late->shownCallRan = true; });
    run->finished = true;
    return true;
  };
  {
    CUPDialog dialog(nullptr, nullptr, "Caption", worker);
    When([run = state] { return run->started.load(); },
         [&] { qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDCANCEL))->click(); });
    EXPECT_EQ(dialog.DoModal(), kProgressCancelled);
  }
  state->release = true;
  const auto deadline = Clock::now() + 10s;
  while (!state->finished && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(state->finished) << "the worker still waits on a dialog that has gone";
  EXPECT_FALSE(late->ranWhileShown);
  EXPECT_FALSE(late->shownCallRan);
}

TEST_F(ProgressDialogTest, TheOwnerDialogsWindowOwnsTheProgressWindow) {
  CDialog owner(IDD_CREATE_SET);
  QWidget* ownerWindow = nullptr;
  QWidget* parentSeen = nullptr;
  owner.SetModalHook([&](CDialog& d) {
    ownerWindow = d.Window();
    auto run = std::make_shared<WorkerState>();
    When([run] { return run->started.load(); },
         [&parentSeen, run] {
           parentSeen = QApplication::activeModalWidget()->parentWidget();
           run->release = true;
         });
    QtProgressDialogs dialogs;
    EXPECT_EQ(dialogs.RunProgressDialog(&d, nullptr, "Caption", WaitingWorker(run, true)),
              kProgressOk);
    d.EndDialog(IDCANCEL);
  });
  owner.DoModal();
  ASSERT_NE(ownerWindow, nullptr);
  EXPECT_EQ(parentSeen, ownerWindow);
}

// A PNG's signature, as the service looks for one, and enough bytes to take several network
// buffers.
const std::string kPhotoBytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300000, '\x42');

// The whole upload through the real dialog, against the sandbox service.
class UploadThroughDialogTest : public testing::SandboxSessionTest {
 protected:
  void SetUp() override {
    SandboxSessionTest::SetUp();
    run.credentials.token = ValidToken();
    photo = folder / "capture.png";
    std::ofstream(photo, std::ios::binary) << kPhotoBytes;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  QtProgressDialogs dialogs;
  std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("klipso-progress-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  std::filesystem::path photo;
  flickr::PhotoDetails details{"Through the dialog", "Described", "one two", 0, 1, 0};

  // The upload behind the real progress dialog, as the program runs it.
  flickr::Outcome<std::string> Upload() {
    return Client()->UploadPhoto(photo.string(), details, flickr::UploadLimitBytes({}),
                                 [this](std::shared_ptr<flickr::UploadJob> job) {
                                   return dialogs.RunProgressDialog(
                                       nullptr, std::move(job),
                                       run.strings.Load(res::IDS_UPLOAD_PROGRESS_CAPTION),
                                       flickr::UploadWorker);
                                 });
  }
};

TEST_F(UploadThroughDialogTest, StoresThePhoto) {
  const flickr::Outcome<std::string> photoId = Upload();
  ASSERT_TRUE(photoId) << photoId.Error().detail;
  const auto stored = service->FindPhoto(*photoId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, "Through the dialog");
  EXPECT_EQ(stored->bytes, kPhotoBytes);
  EXPECT_TRUE(stored->isFamily);
}

// The window as it closes after the answer came: what it last painted is "Upload Completed"
// beside a full bar and 100 % on the amount line, not the position the last byte left behind
// while the answer was awaited.
TEST_F(UploadThroughDialogTest, TheWindowEndsShowingTheCompletedUploadAtAFullBar) {
  struct LastPainted : QObject {
    QLabel* status = nullptr;
    QLabel* amount = nullptr;
    QString statusText, amountText;
    int position = -1;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() != QEvent::Paint) return false;
      if (auto* bar = qobject_cast<QProgressBar*>(watched)) position = bar->value();
      if (watched == status) statusText = status->text();
      if (watched == amount) amountText = amount->text();
      return false;
    }
  } painted;
  const auto bar = [] {
    QWidget* window = QApplication::activeModalWidget();
    return window ? window->findChild<QProgressBar*>() : nullptr;
  };
  // The whole photo is out; the answer waits until the window is watched.
  service->SetFault("/services/upload/", sandbox::Fault{.stall = true});
  When([&] { return bar() && bar()->value() == 99; },
       [&] {
         if (QProgressBar* shown = bar()) {
           shown->installEventFilter(&painted);
           for (QLabel* label : shown->window()->findChildren<QLabel*>()) {
             (label->text() == "Uploading..." ? painted.status : painted.amount) = label;
             label->installEventFilter(&painted);
           }
         }
         service->ClearFaults();
       });
  const flickr::Outcome<std::string> photoId = Upload();
  ASSERT_TRUE(photoId) << photoId.Error().detail;
  EXPECT_EQ(painted.statusText, "Upload Completed");
  EXPECT_EQ(painted.position, 100);
  EXPECT_TRUE(painted.amountText.startsWith("100 %")) << painted.amountText.toStdString();
}

TEST_F(UploadThroughDialogTest, CancelDuringAStalledUploadReturnsPromptly) {
  service->SetFault("/services/upload/", sandbox::Fault{.stall = true});
  QTimer::singleShot(300, [] {
    if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
  });
  const auto start = Clock::now();
  const flickr::Outcome<std::string> photoId = Upload();
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_FALSE(photoId);
  EXPECT_EQ(photoId.Error().kind, flickr::ErrorKind::Cancelled);
  EXPECT_TRUE(photoId.Error().serviceCode.empty());
  // Looked at while the service still holds the request: once released (by clearing the fault)
  // it would go on to store the body it had already read.
  EXPECT_TRUE(service->Photos().empty());
}

}  // namespace
}  // namespace ui
