// The options dialog while the service is slow: it paints and answers the user at once, loads
// the account off the window's thread, and applies only the newest load's result.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "support/service_answers.h"
#include "support/session_setup.h"
#include "support/test_server.h"
#include "ui/background_call.h"
#include "ui/sandbox_session.h"
#include "ui/skyloft_dialog.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using testing::ModalScript;
using testing::WaitUntil;
using testing::WhenReady;
using namespace std::chrono_literals;

class AccountLoadingTest : public testing::SandboxSessionTest {
 protected:
  void SetUp() override {
    options.autoAuthorize = true;
    SandboxSessionTest::SetUp();
    folder = fs::temp_directory_path() /
             ("klipso-loading-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    run.credentials.token = ValidToken();
    capture = (folder / "capture.png").string();
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(capture)));
  }
  void TearDown() override {
    service->ClearFaults();
    fs::remove_all(folder);
  }

  std::unique_ptr<CSkyloftDlg> MakeDialog() {
    SkyloftServices services;
    services.run = &run;
    services.capturePath = capture;
    services.messageBoxes = &boxes;
    services.webPages = &pages;
    services.settingsLocation =
        settings::SettingsLocation{folder.string() + "/", folder.string() + "/"};
    return std::make_unique<CSkyloftDlg>(false, services);
  }

  fs::path folder;
  std::string capture;
};

// While the token check hangs, the window is up and says it is connecting; Upload, New Set and
// Save Settings As Default wait; every way of closing works at once, and the closed dialog takes
// nothing from the load it called off.
TEST_F(AccountLoadingTest, WindowAnswersAtOnceWhileTheServiceIsSilent) {
  struct Way {
    const char* name;
    std::function<void(CSkyloftDlg&)> close;
  };
  const Way ways[] = {
      {"Cancel", [](CSkyloftDlg& d) { d.ClickDlgButton(IDCANCEL); }},
      {"Escape",
       [](CSkyloftDlg& d) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(d.Window(), &escape);
       }},
      {"close box", [](CSkyloftDlg& d) { d.Window()->close(); }},
  };
  service->SetFault("flickr.auth.checkToken", {.stall = true});
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    auto dialog = MakeDialog();
    bool sawIt = false;
    WhenReady([&] { return dialog->Window() && dialog->Window()->isVisible(); },
              [&] {
                CSkyloftDlg& d = *dialog;
                sawIt = true;
                EXPECT_TRUE(d.IsLoadingAccount());
                EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), "Connecting to Flickr...");
                EXPECT_FALSE(d.IsDlgItemEnabled(IDC_UPLOAD));
                EXPECT_FALSE(d.IsDlgItemEnabled(IDC_NEW_SET));
                EXPECT_FALSE(d.IsDlgItemEnabled(IDC_SAVE_DEFAULTS));
                EXPECT_TRUE(d.IsDlgItemEnabled(IDC_CHANGE_AUTHORIZATION));
                EXPECT_EQ(d.GetDlgItemText(IDC_TITLE), "Klipso Capture");
                way.close(d);
              });
    EXPECT_EQ(dialog->DoModal(), IDCANCEL);
    EXPECT_TRUE(sawIt);
    EXPECT_FALSE(dialog->IsLoadingAccount());
    dialog.reset();
    EXPECT_TRUE(run.account.user.userName.empty()) << "a called-off load was applied";
    EXPECT_TRUE(boxes.messages.empty());
  }
}

// Each answer shows as it arrives: while the limits are still on their way, the account line
// names the user and the set list holds the account's sets, and a set the user picks then stays
// picked when the load ends; Upload waits for the whole load.
TEST_F(AccountLoadingTest, TheAccountAndTheSetsShowAsTheirAnswersArrive) {
  service->AddPhotoset(service->DefaultUser().nsid, "Holidays");
  service->SetFault("flickr.people.getUploadStatus", {.stall = true});
  auto dialog = MakeDialog();
  auto setList = [&] { return dialog->GetDlgItemAs<QComboBox>(IDC_SET_LIST); };
  bool shownEarly = false;
  WhenReady(
      [&] {
        return dialog->Window() && setList() && setList()->findText("Holidays") >= 0 &&
               dialog->GetDlgItemText(IDC_ACCOUNT) == service->DefaultUser().username;
      },
      [&] {
        shownEarly = dialog->IsLoadingAccount();
        EXPECT_FALSE(dialog->IsDlgItemEnabled(IDC_UPLOAD));
        setList()->setCurrentIndex(setList()->findText("Holidays"));
        service->ClearFault("flickr.people.getUploadStatus");
        WhenReady([&] { return !dialog->IsLoadingAccount(); },
                  [&] {
                    EXPECT_TRUE(dialog->IsDlgItemEnabled(IDC_UPLOAD));
                    EXPECT_EQ(setList()->currentText(), "Holidays");
                    dialog->EndDialog(IDCANCEL);
                  });
      });
  EXPECT_EQ(dialog->DoModal(), IDCANCEL);
  EXPECT_TRUE(shownEarly) << "the answers waited for the slowest one";
}

// Change Authorization pressed while the first load still waits: the first load is called off,
// and its failure never reaches the dialog (it would send the user to authorize once more).
TEST_F(AccountLoadingTest, ChangeOfAuthorizationWhileLoadingWinsOverTheOlderLoad) {
  service->AddPhotoset(service->DefaultUser().nsid, "Holidays");
  service->SetFault("flickr.auth.checkToken", {.stall = true});
  auto dialog = MakeDialog();
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, testing::AuthorizeInFull).Then(IDD_SKYLOFT_DIALOG, [&](CDialog& d) {
    EXPECT_FALSE(dialog->IsLoadingAccount());
    EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), service->DefaultUser().username);
    EXPECT_TRUE(d.IsDlgItemEnabled(IDC_UPLOAD));
    EXPECT_TRUE(d.IsDlgItemEnabled(IDC_NEW_SET));
    EXPECT_TRUE(d.IsDlgItemEnabled(IDC_SAVE_DEFAULTS));
    EXPECT_EQ(d.GetDlgItemAs<QComboBox>(IDC_SET_LIST)->count(), 3);
    d.EndDialog(IDCANCEL);
  });
  dialog->SetModalHook(script.Hook());
  WhenReady([&] { return dialog->Window() && dialog->IsLoadingAccount(); },
            [&] { dialog->ClickDlgButton(IDC_CHANGE_AUTHORIZATION); });
  dialog->DoModal();
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(script.Seen(), (std::vector<int>{IDD_FLICKR_AUTH, IDD_SKYLOFT_DIALOG}));
  EXPECT_EQ(run.account.user.userName, service->DefaultUser().username);
  EXPECT_TRUE(boxes.messages.empty());
}

// Users type at once: Enter or Alt+U while the dialog still connects would hit the greyed Upload
// button and be lost. The request is kept, the account line says so, and the upload starts once
// the account is loaded; a check that fails (the user reads why first) drops it.
TEST_F(AccountLoadingTest, UploadAskedForWhileConnectingStartsOnceConnected) {
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int checkStatus;  // the token check's HTTP status; 0: it answers, a little late
  };
  const Case cases[] = {
      {"Return", Qt::Key_Return, Qt::NoModifier, 0},
      {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier, 0},
      {"Alt+U", Qt::Key_U, Qt::AltModifier, 0},
      {"Return, then the check fails", Qt::Key_Return, Qt::NoModifier, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->ClearFaults();
    boxes.messages.clear();
    service->SetFault("flickr.auth.checkToken",
                      {.httpStatus = c.checkStatus, .delay = std::chrono::milliseconds(400)});
    auto dialog = MakeDialog();
    int uploads = 0;
    dialog->SetUploadCommand([&](CSkyloftDlg& d) {
      ++uploads;
      EXPECT_FALSE(d.IsLoadingAccount());
      EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), service->DefaultUser().username);
      d.EndDialog(IDOK);
    });
    bool waited = false;
    WhenReady([&] { return dialog->Window() && dialog->IsLoadingAccount(); },
              [&] {
                CSkyloftDlg& d = *dialog;
                // Typed into the title, which hands the key on to the window as a user's would.
                QKeyEvent key(QEvent::KeyPress, c.key, c.modifiers);
                QApplication::sendEvent(d.GetDlgItem(IDC_TITLE), &key);
                waited = d.IsUploadWaiting();
                EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), "Connecting, then uploading...");
                EXPECT_FALSE(d.IsDlgItemEnabled(IDC_UPLOAD));
                EXPECT_EQ(uploads, 0);
              });
    if (c.checkStatus != 0) {
      WhenReady([&] { return !dialog->IsLoadingAccount() && !boxes.messages.empty(); },
                [&] { dialog->EndDialog(IDCANCEL); });
    }
    EXPECT_EQ(dialog->DoModal(), c.checkStatus == 0 ? IDOK : IDCANCEL);
    EXPECT_TRUE(waited);
    EXPECT_EQ(uploads, c.checkStatus == 0 ? 1 : 0);
    EXPECT_FALSE(dialog->IsUploadWaiting());
  }
}

// The account's load as the dialog runs it, against a scripted server whose token check never
// answers.
class AccountCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApplication();
    server.OnMethod("flickr.auth.checkToken", {.stall = true});
    server.OnMethod("flickr.people.getUploadStatus",
                    {.body = testing_support::OkAnswer(
                         "<user id=\"1@N01\"><bandwidth maxbytes=\"1000\" usedbytes=\"10\" />"
                         "<filesize maxbytes=\"500\" /></user>")});
    server.OnMethod("flickr.photosets.getList",
                    {.body = testing_support::OkAnswer(
                         "<photosets><photoset id=\"7\"><title>Trip</title></photoset>"
                         "</photosets>")});
    state.credentials = {.apiKey = testing_support::kApiKey,
                         .sharedSecret = testing_support::kSecret,
                         .token = testing_support::kToken};
    state.hosts = testing_support::HostsAt(server.BaseUrl());
  }

  bool TokenCheckArrived() const {
    for (const auto& request : server.Requests()) {
      const auto method = request.query.find("method");
      if (method != request.query.end() && method->second == "flickr.auth.checkToken") return true;
    }
    return false;
  }

  // The load's work on a copy of the run's inputs, as the options dialog starts it.
  BackgroundCall<flickr::Account>::Work Load(flickr::AccountSteps steps) const {
    return [inputs = state, steps](const std::atomic<bool>& cancel) {
      return flickr::LoadAccount(*inputs.Client(&cancel), steps, &cancel);
    };
  }

  testing_support::TestServer server;
  RunState state;
  std::vector<flickr::Account> delivered;
  BackgroundCall<flickr::Account>::Done record = [this](flickr::Account account) {
    delivered.push_back(std::move(account));
  };
};

// A called-off job ends its hanging call and delivers nothing.
TEST_F(AccountCallTest, CalledOffJobEndsItsCallAndDeliversNothing) {
  BackgroundCall<flickr::Account> call;
  call.Start(Load(flickr::AccountSteps::CheckTokenFirst), record);
  ASSERT_TRUE(WaitUntil([&] { return TokenCheckArrived(); }));
  EXPECT_TRUE(call.IsBusy());
  call.Cancel();
  EXPECT_FALSE(call.IsBusy());
  EXPECT_TRUE(WaitUntil([&] { return call.ThreadsRunning() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(delivered.empty());
}

// The older job's result, which arrives before the newer one's, is dropped.
TEST_F(AccountCallTest, OnlyTheNewestJobIsDelivered) {
  BackgroundCall<flickr::Account> call;
  call.Start(Load(flickr::AccountSteps::CheckTokenFirst), record);
  ASSERT_TRUE(WaitUntil([&] { return TokenCheckArrived(); }));
  // The newer job takes its time, so the called-off one comes back first.
  server.OnMethod("flickr.people.getUploadStatus",
                  {.body = testing_support::OkAnswer("<user id=\"1@N01\" />"), .delay = 500ms});
  call.Start(Load(flickr::AccountSteps::LimitsAndSets), record);
  EXPECT_TRUE(WaitUntil([&] { return call.ThreadsRunning() == 0; }));
  QCoreApplication::processEvents();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(delivered[0].calls.tokenChecked);
  EXPECT_TRUE(delivered[0].calls.setsLoaded);
  ASSERT_EQ(delivered[0].photosets.size(), 1u);
  EXPECT_EQ(delivered[0].photosets[0].title, "Trip");
  EXPECT_FALSE(call.IsBusy());
}

// A call's news reaches the window's thread in the order told and before its result; a call
// that was called off tells nothing more, as it delivers nothing.
TEST(BackgroundCallNewsTest, NewsComesBeforeTheResultAndStopsWithACallOff) {
  testing::TestApplication();
  BackgroundCall<int, int> call;
  std::vector<int> heard;
  std::vector<int> results;
  const auto record = [&](int result) { results.push_back(result); };
  const auto hear = [&](int news) { heard.push_back(news); };
  call.Start(
      [](const std::atomic<bool>&, const BackgroundCall<int, int>::Tell& tell) {
        tell(1);
        tell(2);
        return 3;
      },
      record, hear);
  ASSERT_TRUE(WaitUntil([&] { return !results.empty(); }));
  EXPECT_EQ(heard, (std::vector<int>{1, 2}));

  call.Start(
      [](const std::atomic<bool>& cancel, const BackgroundCall<int, int>::Tell& tell) {
        tell(4);
        while (!cancel) std::this_thread::sleep_for(1ms);
        tell(5);
        return 6;
      },
      record, hear);
  ASSERT_TRUE(WaitUntil([&] { return heard.size() == 3; }));
  call.Cancel();
  EXPECT_TRUE(WaitUntil([&] { return call.ThreadsRunning() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(heard, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(results, std::vector<int>{3});
}

}  // namespace
}  // namespace ui
