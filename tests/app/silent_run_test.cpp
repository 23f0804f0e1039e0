// Runs with a slow service: a window says what the run waits for as soon as it waits, and the
// user can call the run off there.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/program_fixture.h"
#include "ui/dialog_templates.h"

namespace {

using ui::testing::WhenReady;
using namespace std::chrono_literals;

// The visible progress window whose status line says this, if there is one.
QDialog* ProgressWindowSaying(const QString& status) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (!dialog || !dialog->isVisible() ||
        dialog->windowTitle() != "Klipso to Flickr Upload Progress")
      continue;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text() == status) return dialog;
    }
  }
  return nullptr;
}

QDialog* ConnectingWindow() {
  return ProgressWindowSaying("Connecting to Flickr...");
}

QAbstractButton* CancelButton(QDialog& window) {
  for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
    if (button->text() == "Cancel") return button;
  }
  return nullptr;
}

class SilentRunTest : public app::testing::SignedInProgramTest {
 protected:
  void SetUp() override {
    SignedInProgramTest::SetUp();
    WriteSettings(
        "<dialog show=\"0\" />\r\n<set>Screenshots</set>\r\n<clipboard type=\"3\" />\r\n");
  }
  void TearDown() override {
    service->ClearFaults();
    ProgramTest::TearDown();
  }

  // The silent run's settings (set "Screenshots", the page's address on the clipboard) with a
  // grant under the old scheme or under OAuth, whose calls are all signed with the token pair.
  void SignInWith(bool oauth) {
    configure = nullptr;
    if (!oauth) {
      WriteSettings(
          "<dialog show=\"0\" />\r\n<set>Screenshots</set>\r\n<clipboard type=\"3\" />\r\n");
      return;
    }
    configure = [this](app::Configuration& configuration) {
      configuration.authScheme = "oauth";
      configuration.uploadHost = service->UploadBaseUrl();
      configuration.authHost = service->BaseUrl();
    };
    const sandbox::OAuthToken access = service->IssueOAuthToken(service->DefaultUser().nsid);
    settings::UploadOptions options;
    options.alwaysDisplay = 0;
    options.clipboard = settings::ClipboardChoice::PageUrl;
    std::string set = "Screenshots";
    std::string storedToken = access.token;
    std::string storedSecret = access.secret;
    settings::SettingsDialog view{.options = options, .setChoice = set, .authToken = storedToken};
    view.authTokenSecret = &storedSecret;
    settings::SaveSettings(view, location);
  }

  int CountCalls(const std::string& method) const {
    int count = 0;
    for (const sandbox::LoggedRequest& request : service->Requests())
      count += request.method == method ? 1 : 0;
    return count;
  }
};

TEST_F(SilentRunTest, ConnectingIsShownAndCancellingThereUploadsNothing) {
  struct Way {
    const char* name;
    std::function<void(QDialog&)> cancel;
  };
  const Way ways[] = {
      {"Cancel",
       [](QDialog& window) {
         if (QAbstractButton* cancel = CancelButton(window)) cancel->click();
       }},
      {"Escape",
       [](QDialog& window) {
         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&window, &escape);
       }},
  };
  service->SetFault("flickr.auth.checkToken", {.stall = true});
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    bool shown = false;
    WhenReady([] { return ConnectingWindow() != nullptr; },
              [&] {
                shown = true;
                if (QDialog* window = ConnectingWindow()) way.cancel(*window);
              });
    EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitNoUpload);
    EXPECT_TRUE(shown);
  }
  EXPECT_TRUE(service->Photos().empty());
  EXPECT_TRUE(boxes.messages.empty()) << "the user's own cancel needs no message";
  EXPECT_TRUE(clipboard.texts.empty());
}

TEST_F(SilentRunTest, SlowServiceIsWaitedForBehindTheWindowAndTheUploadFollows) {
  service->SetFault("flickr.auth.checkToken", {.delay = 1500ms});
  bool shown = false;
  WhenReady([] { return ConnectingWindow() != nullptr; }, [&] { shown = true; });
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
  EXPECT_TRUE(shown);
  EXPECT_EQ(service->Photos().size(), 1u);
  ASSERT_EQ(service->Photosets().size(), 1u);
  EXPECT_EQ(service->Photosets()[0].title, "Screenshots");
  EXPECT_EQ(clipboard.texts.size(), 1u);
  EXPECT_TRUE(boxes.messages.empty());
}

// After the upload the progress window stays up while the photo is filed and its link fetched,
// and the link is placed while it is still up (on Wayland the clipboard goes only to a program
// whose window has the keyboard focus), with Cancel greyed by then. What the steps would have
// said comes after the link, and the run keeps what they did (set, link, history).
TEST_F(SilentRunTest, LinkIsPlacedWhileTheProgressWindowIsStillUp) {
  for (const bool setFails : {true, false}) {
    SCOPED_TRACE(setFails ? "the set cannot be made" : "all goes well");
    service->ClearFaults();
    if (setFails) service->SetFault("flickr.photosets.create", {.errorCode = 105});
    clipboard.texts.clear();
    boxes.messages.clear();
    bool windowUp = false;
    bool cancelGreyed = false;
    std::size_t messagesWhenPlaced = 1;
    clipboard.whenPut = [&] {
      QDialog* window = ProgressWindowSaying("Putting the link on the clipboard...");
      windowUp = window != nullptr;
      QAbstractButton* cancel = window ? CancelButton(*window) : nullptr;
      cancelGreyed = cancel && !cancel->isEnabled();
      messagesWhenPlaced = boxes.messages.size();
      // Nor does Esc end the window under the clipboard.
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      if (window) QApplication::sendEvent(window, &escape);
    };
    const int pageCallsBefore = CountCalls("flickr.urls.getUserPhotos");
    EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
    EXPECT_TRUE(windowUp);
    EXPECT_TRUE(cancelGreyed);
    const std::string photoId = service->Photos().back().id;
    const std::string page =
        service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" + photoId;
    EXPECT_EQ(clipboard.texts, std::vector<std::string>{page});
    EXPECT_EQ(CountCalls("flickr.urls.getUserPhotos"), pageCallsBefore + 1)
        << "the history has the page the link step fetched";
    EXPECT_EQ(messagesWhenPlaced, 0u);
    ASSERT_EQ(boxes.messages.size(), setFails ? 1u : 0u);
    if (setFails) {
      EXPECT_NE(boxes.messages[0].text.find("could not add it to the set \"Screenshots\""),
                std::string::npos)
          << boxes.messages[0].text;
      EXPECT_EQ(boxes.messages[0].owner, nullptr);
    }
    std::string history = app::testing::ReadFile(folder / "key" / "upload-history.jsonl");
    history = history.substr(history.rfind('\n', history.size() - 2) + 1);  // this run's line
    EXPECT_NE(history.find("\"page_url\":\"" + page + "\""), std::string::npos) << history;
    EXPECT_EQ(history.find("\"set_title\":\"Screenshots\"") != std::string::npos, !setFails)
        << "only where it went in: " << history;
  }
}

// Cancelled while the photo is filed and its link fetched: the photo stays uploaded, nothing goes
// on the clipboard, and the user's own cancel needs no message.
TEST_F(SilentRunTest, CancelAfterTheUploadKeepsThePhotoAndPlacesNothing) {
  service->SetFault("flickr.urls.getUserPhotos", {.stall = true});
  bool shown = false;
  WhenReady(
      [] { return ProgressWindowSaying("Filing the photo and fetching its link...") != nullptr; },
      [&] {
        shown = true;
        QDialog* window = ProgressWindowSaying("Filing the photo and fetching its link...");
        if (QAbstractButton* cancel = window ? CancelButton(*window) : nullptr) cancel->click();
      });
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
  EXPECT_TRUE(shown);
  EXPECT_EQ(service->Photos().size(), 1u);
  EXPECT_TRUE(clipboard.texts.empty());
  EXPECT_TRUE(boxes.messages.empty());
}

// After Upload in the options dialog, too, the set and the link are fetched behind a progress
// window over the options dialog, so that no window waits on the service; the link is placed
// while that window is up, and the step's messages belong to the options dialog.
TEST_F(SilentRunTest, InteractiveUploadFetchesItsLinkBehindAProgressWindowOverTheDialog) {
  WriteSettings("<dialog show=\"1\" />\r\n<set>Screenshots</set>\r\n<clipboard type=\"3\" />\r\n");
  service->SetFault("flickr.photosets.create", {.errorCode = 105});
  service->SetFault("flickr.urls.getUserPhotos", {.delay = 500ms});
  bool fetchingShown = false;
  WhenReady(
      [] { return ProgressWindowSaying("Filing the photo and fetching its link...") != nullptr; },
      [&] { fetchingShown = true; });
  QWidget* optionsWindow = nullptr;
  bool placedOverTheDialog = false;
  clipboard.whenPut = [&] {
    const QDialog* window = ProgressWindowSaying("Putting the link on the clipboard...");
    placedOverTheDialog = window && optionsWindow && window->parentWidget() == optionsWindow;
  };
  ui::testing::ModalScript script;
  script.Then(ui::IDD_SKYLOFT_DIALOG, [&](ui::CDialog& dialog) {
    optionsWindow = dialog.Window();
    dialog.ClickDlgButton(ui::IDC_UPLOAD);
  });
  EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
  EXPECT_TRUE(fetchingShown);
  EXPECT_TRUE(placedOverTheDialog);
  ASSERT_EQ(clipboard.texts.size(), 1u);
  EXPECT_NE(clipboard.texts[0].find(service->Photos().back().id), std::string::npos);
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_NE(boxes.messages[0].text.find("could not add it to the set"), std::string::npos);
  EXPECT_NE(boxes.messages[0].owner, nullptr) << "the options dialog owns the message";
}

}  // namespace

namespace {

// Waits (a generous while at most) until the service has answered each of these methods.
bool WaitUntilAnswered(const sandbox::SandboxService& service,
                       const std::vector<std::string>& methods) {
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    const std::vector<sandbox::LoggedRequest> requests = service.Requests();
    const bool all = std::all_of(methods.begin(), methods.end(), [&](const std::string& method) {
      return std::any_of(
          requests.begin(), requests.end(),
          [&](const sandbox::LoggedRequest& request) { return request.method == method; });
    });
    if (all) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// Where the first request for this method (or path, for the upload) stands in the answers.
std::ptrdiff_t AnsweredAt(const std::vector<sandbox::LoggedRequest>& requests,
                          const std::string& what) {
  const auto found =
      std::find_if(requests.begin(), requests.end(), [&](const sandbox::LoggedRequest& request) {
        return request.method == what || (request.method.empty() && request.path == what);
      });
  return found == requests.end() ? -1 : found - requests.begin();
}

}  // namespace

// The calls that do not wait for each other go out together, under either scheme: the limits and
// the set list are answered while the token check is held up, and the link while filing into the
// set is. What depends on something still waits for it: nothing is uploaded before the token
// check, the limits and the sets are in, and the set and the link come after the upload.
TEST_F(SilentRunTest, CallsThatDoNotWaitForEachOtherGoOutTogether) {
  service->AddPhotoset(service->DefaultUser().nsid, "Screenshots");
  for (const bool oauth : {false, true}) {
    SCOPED_TRACE(oauth ? "OAuth" : "legacy");
    const std::string check = oauth ? "flickr.auth.oauth.checkToken" : "flickr.auth.checkToken";
    const std::string upload = "/services/upload/";
    SignInWith(oauth);
    service->ClearRequests();
    clipboard.texts.clear();
    service->SetFault(check, {.stall = true});
    service->SetFault("flickr.photosets.addPhoto", {.stall = true});
    bool limitsAndSetsBesideTheCheck = false;
    bool linkBesideTheSet = false;
    std::thread release([&] {
      limitsAndSetsBesideTheCheck = WaitUntilAnswered(
          *service, {"flickr.people.getUploadStatus", "flickr.photosets.getList"});
      service->ClearFault(check);
      linkBesideTheSet = WaitUntilAnswered(*service, {"flickr.urls.getUserPhotos"});
      service->ClearFault("flickr.photosets.addPhoto");
    });
    const int exitCode = Run({capture.c_str()}, nullptr);
    release.join();
    EXPECT_EQ(exitCode, app::kExitDone);
    EXPECT_TRUE(limitsAndSetsBesideTheCheck) << "the limits and the sets waited for the check";
    EXPECT_TRUE(linkBesideTheSet) << "the link waited for the set";
    EXPECT_TRUE(boxes.messages.empty());

    const std::vector<sandbox::LoggedRequest> requests = service->Requests();
    const std::ptrdiff_t uploadAt = AnsweredAt(requests, upload);
    ASSERT_GE(uploadAt, 0);
    for (const std::string& before : {check, std::string("flickr.people.getUploadStatus"),
                                      std::string("flickr.photosets.getList")}) {
      const std::ptrdiff_t at = AnsweredAt(requests, before);
      EXPECT_TRUE(at >= 0 && at < uploadAt) << before << " answered at " << at;
    }
    for (const std::string after : {"flickr.photosets.addPhoto", "flickr.urls.getUserPhotos"})
      EXPECT_GT(AnsweredAt(requests, after), uploadAt) << after;
    const std::string photoId = service->Photos().back().id;
    const std::optional<sandbox::Photoset> set = service->FindPhotoset(service->Photosets()[0].id);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->photoIds.back(), photoId);
    EXPECT_EQ(clipboard.texts,
              std::vector<std::string>{service->BaseUrl() + "/photos/" +
                                       service->DefaultUser().nsid + "/" + photoId});
  }
}

// The set and the link, asked side by side, fail each for its own reason, and the user hears
// both reasons, each with its own step; the photo stays uploaded. Under either scheme.
TEST_F(SilentRunTest, TheSetAndTheLinkFailingTogetherKeepTheirOwnReasons) {
  service->AddPhotoset(service->DefaultUser().nsid, "Screenshots");
  service->SetFault("flickr.photosets.addPhoto",
                    {.errorCode = 2, .errorMessage = "Photoset not found"});
  service->SetFault("flickr.urls.getUserPhotos",
                    {.errorCode = 1, .errorMessage = "User not found"});
  for (const bool oauth : {false, true}) {
    SCOPED_TRACE(oauth ? "OAuth" : "legacy");
    SignInWith(oauth);
    boxes.messages.clear();
    clipboard.texts.clear();
    const std::size_t photosBefore = service->Photos().size();
    EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
    EXPECT_EQ(service->Photos().size(), photosBefore + 1);
    EXPECT_TRUE(clipboard.texts.empty());
    ASSERT_EQ(boxes.messages.size(), 2u);
    std::string set;
    std::string link;
    for (const auto& message : boxes.messages)
      (message.text.find("the set \"Screenshots\"") != std::string::npos ? set : link) =
          message.text;
    EXPECT_NE(set.find("Photoset not found"), std::string::npos) << set;
    EXPECT_EQ(set.find("User not found"), std::string::npos) << set;
    EXPECT_NE(link.find("User not found"), std::string::npos) << link;
    EXPECT_EQ(link.find("Photoset not found"), std::string::npos) << link;
  }
}

// A cancel once the whole capture has gone out may come too late: the service may store the
// photo all the same, and the user hears so, where a cancel before that needs no word.
TEST_F(SilentRunTest, CancelAfterTheLastByteSaysThePhotoMayBeOnFlickrAllTheSame) {
  service->SetFault("/services/upload/", {.stall = true});
  auto allSentWindow = []() -> QDialog* {
    QDialog* window = ProgressWindowSaying("Uploading...");
    if (!window) return nullptr;
    const auto* bar = window->findChild<QProgressBar*>();
    // The bar stops at 99 % until the answer; the small capture goes out in one piece.
    return bar && bar->value() == 99 ? window : nullptr;
  };
  bool cancelled = false;
  WhenReady([&] { return allSentWindow() != nullptr; },
            [&] {
              QDialog* window = allSentWindow();
              if (QAbstractButton* cancel = window ? CancelButton(*window) : nullptr) {
                cancel->click();
                cancelled = true;
              }
            });
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitNoUpload);
  EXPECT_TRUE(cancelled);
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_NE(boxes.messages[0].text.find("Flickr may have stored the photo all the same"),
            std::string::npos)
      << boxes.messages[0].text;
  EXPECT_EQ(boxes.messages[0].icon, ui::MessageIcon::Information);
  EXPECT_TRUE(clipboard.texts.empty());
}
