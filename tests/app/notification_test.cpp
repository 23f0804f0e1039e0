// What the workflow tells the desktop after an upload: in-process against the sandbox, with the
// notifications recorded (the e2e tests send them to a real notification server).

#include <gtest/gtest.h>

#include <fstream>

#include "app/program_fixture.h"
#include "ui/skyloft_dialog.h"

namespace {

using ui::testing::ModalScript;
using ui::testing::Press;

class NotificationTest : public app::testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    token = service->IssueToken(service->DefaultUser().nsid, "write");
  }

  void WriteSettings(bool silent, int clipboardChoice) {
    std::ofstream(SettingsFile(), std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n<authtoken>" << token
        << "</authtoken>\r\n<dialog show=\"" << (silent ? 0 : 1)
        << "\" />\r\n<set>Don't add to a set</set>\r\n<clipboard type=\"" << clipboardChoice
        << "\" />\r\n</userdefaults>\r\n";
  }

  int Upload(bool silent) {
    ModalScript script;
    if (!silent) script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDC_UPLOAD));
    const int status = Run({capture.c_str()}, &script);
    EXPECT_TRUE(script.Finished());
    return status;
  }

  std::string PageOf(const std::string& photoId) const {
    return service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" + photoId;
  }

  std::size_t CountRequests(const std::string& method) const {
    std::size_t count = 0;
    for (const sandbox::LoggedRequest& request : service->Requests())
      count += request.method == method ? 1 : 0;
    return count;
  }

  std::string token;
};

// After every successful upload the user is told what is on the clipboard, and the notification
// opens the photo's page. The page address is asked of the service once, whichever link was
// chosen, and not at all when no notification can be shown.
TEST_F(NotificationTest, SuccessTellsWhatIsOnTheClipboardAndOffersThePhotoPage) {
  enum Clipboard { Accepts, Refuses };
  struct Case {
    const char* what;
    bool silent;
    int choice;  // as the settings file stores it
    Clipboard clipboardAnswer;
    const char* fault;  // a method that fails
    bool serverReachable;
    std::string body;  // "%s" stands for the link placed
  };
  const Case cases[] = {
      {"page URL", false, 3, Accepts, nullptr, true,
       "The link to its page is on the clipboard:\n%s"},
      {"image URL, silent", true, 2, Accepts, nullptr, true,
       "The link to the image is on the clipboard:\n%s"},
      {"HTML", false, 4, Accepts, nullptr, true, "HTML for the image is on the clipboard."},
      {"nothing copied", true, 1, Accepts, nullptr, true, "Nothing was copied to the clipboard."},
      {"clipboard refused", false, 3, Refuses, nullptr, true,
       "The link could not be put on the clipboard:\n%s"},
      {"link not given", true, 2, Accepts, "flickr.photos.getSizes", true,
       "Flickr did not give the link, so the clipboard holds nothing."},
      {"no notification server", true, 2, Accepts, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service->ClearFaults();
    if (c.fault) service->SetFault(c.fault, {.errorCode = 1});
    WriteSettings(c.silent, c.choice);
    clipboard.texts.clear();
    clipboard.accept = c.clipboardAnswer == Accepts;
    notifications.notifications.clear();
    notifications.available = c.serverReachable;
    const std::size_t pageRequestsBefore = CountRequests("flickr.urls.getUserPhotos");

    EXPECT_EQ(Upload(c.silent), app::kExitDone);

    const std::string page = PageOf(service->Photos().back().id);
    // The page is asked for once per upload, whoever needs it first (the link, the
    // notification or the upload history): never twice.
    EXPECT_EQ(CountRequests("flickr.urls.getUserPhotos") - pageRequestsBefore, 1u);
    if (!c.serverReachable) {
      EXPECT_TRUE(notifications.notifications.empty());
      continue;
    }
    ASSERT_EQ(notifications.notifications.size(), 1u);
    const desktop::Notification& told = notifications.notifications[0];
    EXPECT_EQ(told.summary, "Capture uploaded to Flickr");
    std::string body = c.body;
    if (const auto at = body.find("%s"); at != std::string::npos) {
      ASSERT_FALSE(clipboard.texts.empty());
      body.replace(at, 2, clipboard.texts.back());
    }
    EXPECT_EQ(told.body, body);
    EXPECT_EQ(told.actionUrl, page);
    EXPECT_EQ(told.actionLabel, "Open Photo Page");
    EXPECT_FALSE(told.failure);
  }
}

// A failed upload is told only in a silent run, where no window of the program is in view; the
// message box follows as before. An interactive run keeps its dialog open and shows the box.
TEST_F(NotificationTest, FailureIsToldInSilentRunsOnly) {
  service->SetFault("/services/upload/", {.errorCode = 5});
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    WriteSettings(silent, 3);
    boxes.messages.clear();
    notifications.notifications.clear();
    ModalScript script;
    if (!silent) {
      script.Then(ui::IDD_SKYLOFT_DIALOG, [](ui::CDialog& dialog) {
        dialog.ClickDlgButton(ui::IDC_UPLOAD);
        dialog.ClickDlgButton(ui::IDCANCEL);  // the user gives up after the failure
      });
    }
    EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitNoUpload);

    ASSERT_EQ(boxes.messages.size(), 1u);
    const std::string& boxText = boxes.messages[0].text;
    EXPECT_EQ(boxText.rfind("Couldn't upload file.\r\n\r\nFlickr does not accept ", 0), 0u)
        << boxText;
    if (!silent) {
      EXPECT_TRUE(notifications.notifications.empty());
      continue;
    }
    ASSERT_EQ(notifications.notifications.size(), 1u);
    const desktop::Notification& told = notifications.notifications[0];
    EXPECT_EQ(told.summary, "Capture not uploaded");
    // The box's lines, each ended by a plain line break.
    std::string lines = boxText;
    for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) lines.erase(at, 1);
    EXPECT_EQ(told.body, lines);
    EXPECT_TRUE(told.actionUrl.empty());
    EXPECT_TRUE(told.failure);
  }
}

// A silent run that ends before the upload (the service cannot be reached, or refuses the
// program's key) is a failure like any other: the desktop hears it with the message's text.
TEST_F(NotificationTest, SilentRunThatCannotReachTheServiceIsTold) {
  struct Case {
    const char* what;
    std::function<void()> breakService;
    const char* start;
  };
  const Case cases[] = {
      {"token check answered 503",
       [this] { service->SetFault("flickr.auth.checkToken", {.httpStatus = 503}); },
       "Flickr could not be reached, because Flickr answered HTTP 503 Service Unavailable."},
      {"key refused",
       [this] { configure = [](app::Configuration& c) { c.apiKey = std::string(32, '0'); }; },
       "Flickr does not accept the program's API key (100 - "},
      {"nothing listens", [this] { service->Stop(); },
       "Flickr could not be reached, because the connection was refused ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings(true, 3);
    service->ClearFaults();
    configure = nullptr;
    c.breakService();
    boxes.messages.clear();
    notifications.notifications.clear();
    EXPECT_NE(Run({capture.c_str()}, nullptr), app::kExitDone);

    ASSERT_EQ(boxes.messages.size(), 1u);
    const std::string& boxText = boxes.messages[0].text;
    EXPECT_TRUE(boxText.starts_with(c.start)) << boxText;
    ASSERT_EQ(notifications.notifications.size(), 1u);
    const desktop::Notification& told = notifications.notifications[0];
    EXPECT_EQ(told.summary, "Capture not uploaded");
    EXPECT_EQ(told.body, boxText);
    EXPECT_TRUE(told.failure);
    EXPECT_TRUE(service->Photos().empty());
  }
}

}  // namespace
