// The upload workflow in-process: the real options dialog (offscreen), the real progress dialog
// and the real settings file, against the sandbox service; message boxes and the clipboard are
// recorded.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_fixture.h"
#include "flickr/upload.h"
#include "settings/upload_history.h"
#include "ui/skyloft_dialog.h"

namespace {

namespace fs = std::filesystem;
using app::testing::ReadFile;
using ui::CDialog;
using ui::testing::ModalScript;
using ui::testing::Press;

class WorkflowTest : public app::testing::SignedInProgramTest {
 protected:
  // The step of the options dialog that chooses a clipboard button and presses Upload.
  static ModalScript::Step UploadWith(int clipboardButton) {
    return [clipboardButton](CDialog& dialog) {
      dialog.ClickDlgButton(clipboardButton);
      dialog.ClickDlgButton(ui::IDC_UPLOAD);
    };
  }

  std::string HistoryFile() const { return settings::UploadHistoryFile(location); }

  // The history's lines, each read as JSON; a line that is not a JSON object fails the test.
  std::vector<QJsonObject> HistoryLines() const {
    std::vector<QJsonObject> lines;
    std::istringstream in(ReadFile(HistoryFile()));
    for (std::string line; std::getline(in, line);) {
      QJsonParseError error;
      const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
      EXPECT_TRUE(json.isObject()) << error.errorString().toStdString() << ": " << line;
      lines.push_back(json.object());
    }
    return lines;
  }

  std::size_t CountRequests(const std::string& method) const {
    std::size_t count = 0;
    for (const sandbox::LoggedRequest& request : service->Requests()) {
      if (request.method == method) ++count;
    }
    return count;
  }
};

// Every choice, one run each; every run leaves its line in the upload history, with the photo's
// page even when the link step did not need it.
TEST_F(WorkflowTest, UploadPutsTheChosenLinkOnTheClipboard) {
  enum class Image { None, Original, Snippet };  // the image address the history holds
  struct Case {
    int button;
    const char* what;
    bool placesText;
    Image image;
  };
  const Case cases[] = {
      {ui::IDC_CLIPBOARD_NONE, "nothing", false, Image::None},
      {ui::IDC_CLIPBOARD_IMAGE_URL, "image URL", true, Image::Original},
      {ui::IDC_CLIPBOARD_PAGE_URL, "page URL", true, Image::None},
      {ui::IDC_CLIPBOARD_HTML, "HTML", true, Image::Snippet},
      {ui::IDC_CLIPBOARD_MARKDOWN, "Markdown", true, Image::Snippet},
      {ui::IDC_CLIPBOARD_BBCODE, "BBCode", true, Image::Snippet},
  };
  std::size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before =
        "<title>Window [2] \\ (draft)</title>\r\n<set>Don't add to a set</set>\r\n";
    WriteSettings(before);
    const std::string fileBefore = ReadFile(SettingsFile());
    clipboard.texts.clear();
    service->ClearRequests();
    ModalScript script;
    script.Then(ui::IDD_SKYLOFT_DIALOG, UploadWith(c.button));
    const auto start = QDateTime::currentDateTimeUtc().addSecs(-1);
    EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
    const auto end = QDateTime::currentDateTimeUtc().addSecs(1);
    EXPECT_TRUE(script.Finished());
    ++runs;

    const auto photos = service->Photos();
    ASSERT_FALSE(photos.empty());
    const sandbox::Photo& photo = photos.back();
    EXPECT_EQ(photo.title, "Window [2] \\ (draft)");
    const std::string page =
        service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" + photo.id;
    const std::string imageBase =
        service->BaseUrl() + "/static/" + photo.server + "/" + photo.id + "_" + photo.secret;
    const std::string original = imageBase + "_o.jpg";
    const std::string medium = imageBase + ".jpg";
    if (!c.placesText) {
      EXPECT_TRUE(clipboard.texts.empty());
    } else {
      ASSERT_EQ(clipboard.texts.size(), 1u);
      const std::string& text = clipboard.texts[0];
      if (c.button == ui::IDC_CLIPBOARD_PAGE_URL) {
        EXPECT_EQ(text, page);
      }
      if (c.button == ui::IDC_CLIPBOARD_IMAGE_URL) {
        EXPECT_TRUE(text.starts_with(service->BaseUrl())) << text;
        EXPECT_NE(text.find(photo.id), std::string::npos) << text;
      }
      if (c.button == ui::IDC_CLIPBOARD_HTML) {
        EXPECT_TRUE(text.starts_with("<a href=\"" + page +
                                     "\" title=\"Klipso Capture for Flickr\">"
                                     "<img src=\""))
            << text;
      }
      if (c.button == ui::IDC_CLIPBOARD_MARKDOWN) {
        EXPECT_EQ(text, "[![Window \\[2\\] \\\\ \\(draft\\)](" + medium + ")](" + page + ")");
      }
      if (c.button == ui::IDC_CLIPBOARD_BBCODE) {
        EXPECT_EQ(text, "[url=" + page + "][img]" + medium + "[/img][/url]");
      }
    }
    // "dialog show" is saved after every successful upload, link or none.
    EXPECT_NE(ReadFile(SettingsFile()), fileBefore);
    EXPECT_TRUE(boxes.messages.empty());

    // One page call in every run, whether the link needed it or not.
    EXPECT_EQ(CountRequests("flickr.urls.getUserPhotos"), 1u);

    const std::vector<QJsonObject> history = HistoryLines();
    ASSERT_EQ(history.size(), runs) << "one line per run, the earlier ones kept";
    const QJsonObject& line = history.back();
    EXPECT_EQ(line.size(), 8);
    const QDateTime time = QDateTime::fromString(line["time"].toString(), Qt::ISODate);
    EXPECT_TRUE(line["time"].toString().endsWith('Z')) << line["time"].toString().toStdString();
    EXPECT_TRUE(time >= start && time <= end) << line["time"].toString().toStdString();
    EXPECT_EQ(line["capture_path"].toString().toStdString(), capture);
    EXPECT_EQ(line["title"].toString().toStdString(), photo.title);
    EXPECT_EQ(line["photo_id"].toString().toStdString(), photo.id);
    EXPECT_EQ(line["page_url"].toString().toStdString(), page);
    const QJsonValue image = line["image_url"];
    switch (c.image) {
      case Image::None:
        EXPECT_TRUE(image.isNull());
        break;
      case Image::Original:
        EXPECT_EQ(image.toString().toStdString(), original);
        break;
      case Image::Snippet:
        EXPECT_EQ(image.toString().toStdString(), medium);
        break;
    }
    EXPECT_TRUE(line["set_title"].isNull());
    EXPECT_EQ(line["privacy"].toString(), "public");
  }
  EXPECT_EQ(fs::status(HistoryFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A clipboard that refuses the link with a reason is reported, with the link to copy by hand;
// the capture was uploaded all the same. A refusal without a reason stays silent.
TEST_F(WorkflowTest, RefusedClipboardIsReportedWithItsReasonAndTheLink) {
  struct Case {
    const char* what;
    bool silent;
    const char* reason;
  };
  const Case cases[] = {
      {"interactive", false, "wl-copy ended with status 1: This seat has no keyboard"},
      {"silent", true, "the Wayland compositor did not take the text"},
      {"no reason given", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings(std::string("<dialog show=\"") + (c.silent ? "0" : "1") +
                  "\" />\r\n<set>Don't add to a set</set>\r\n<clipboard type=\"3\" />\r\n");
    const std::string fileBefore = ReadFile(SettingsFile());
    boxes.messages.clear();
    clipboard.accept = false;
    clipboard.failure = c.reason;
    ModalScript script;
    if (!c.silent) script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDC_UPLOAD));
    EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
    EXPECT_TRUE(script.Finished());

    const std::string page = service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" +
                             service->Photos().back().id;
    if (*c.reason == '\0') {
      EXPECT_TRUE(boxes.messages.empty());
    } else {
      ASSERT_EQ(boxes.messages.size(), 1u);
      const auto& message = boxes.messages[0];
      EXPECT_EQ(message.text,
                "Klipso to Flickr has uploaded your capture but couldn't put the link on the "
                "clipboard: " +
                    std::string(c.reason) + ".\r\n\r\nThe link: " + page);
      EXPECT_EQ(message.icon, ui::MessageIcon::Error);
      EXPECT_EQ(message.owner == nullptr, c.silent);
    }
    // "dialog show" is saved after a successful interactive upload, link or none; a silent run
    // that needed no authorization writes nothing.
    EXPECT_EQ(ReadFile(SettingsFile()) == fileBefore, c.silent);
  }
}

// The clipboard's step that waits on another process (wl-copy) runs on the progress dialog's
// worker; only what it leaves over reaches the window's thread. Its failure is reported as the
// window's own would be.
TEST_F(WorkflowTest, LinkIsPlacedOffTheWindowsThreadWhenTheClipboardCan) {
  struct Case {
    desktop::OffWindowPlacing offWindow;
    bool placedOnWindowThread;
    const char* reason;
  };
  const Case cases[] = {
      {desktop::OffWindowPlacing::Placed, false, ""},
      {desktop::OffWindowPlacing::Failed, false, "wl-copy ended with status 1"},
      {desktop::OffWindowPlacing::LeftToWindow, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.offWindow));
    WriteSettings(
        "<dialog show=\"1\" />\r\n<set>Don't add to a set</set>\r\n<clipboard type=\"3\" />\r\n");
    boxes.messages.clear();
    clipboard.texts.clear();
    clipboard.offWindowTexts.clear();
    clipboard.offWindow = c.offWindow;
    clipboard.accept = *c.reason == '\0';
    clipboard.failure = c.reason;
    ModalScript script;
    script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDC_UPLOAD));
    EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
    ASSERT_EQ(clipboard.offWindowTexts.size(), 1u);
    EXPECT_FALSE(clipboard.offWindowOnWindowThread);
    EXPECT_EQ(clipboard.texts.size(), c.placedOnWindowThread ? 1u : 0u);
    if (c.placedOnWindowThread) {
      EXPECT_EQ(clipboard.texts[0], clipboard.offWindowTexts[0]);
      EXPECT_TRUE(clipboard.onWindowThread);
    }
    if (*c.reason == '\0') {
      EXPECT_TRUE(boxes.messages.empty()) << ::testing::PrintToString(boxes.Texts());
    } else {
      ASSERT_EQ(boxes.messages.size(), 1u);
      EXPECT_NE(boxes.messages[0].text.find(std::string("clipboard: ") + c.reason + "."),
                std::string::npos)
          << boxes.messages[0].text;
    }
  }
}

TEST_F(WorkflowTest, PhotoGoesIntoANewlyTypedSetThenIntoThatExistingSet) {
  // New Set..., type the title and description, then Upload: the set is created around the photo.
  WriteSettings("<clipboard type=\"1\" />\r\n");
  ModalScript typed;
  typed.Then(ui::IDD_SKYLOFT_DIALOG, [](CDialog& dialog) {
    dialog.ClickDlgButton(ui::IDC_NEW_SET);
    dialog.ClickDlgButton(ui::IDC_UPLOAD);
  });
  typed.Then(ui::IDD_CREATE_SET, [](CDialog& dialog) {
    dialog.SetDlgItemText(ui::IDC_TITLE, "Holidays");
    dialog.SetDlgItemText(ui::IDC_DESCRIPTION, "Sea and sun\nand rain");
    dialog.ClickDlgButton(ui::IDOK);
  });
  ASSERT_EQ(Run({capture.c_str()}, &typed), app::kExitDone);
  EXPECT_TRUE(typed.Finished());
  auto sets = service->Photosets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].title, "Holidays");
  EXPECT_EQ(sets[0].description, "Sea and sun\nand rain");
  EXPECT_EQ(sets[0].photoIds, std::vector<std::string>{service->Photos().back().id});
  ASSERT_EQ(HistoryLines().size(), 1u);
  EXPECT_EQ(HistoryLines().back()["set_title"].toString(), "Holidays");

  // The next run with "Holidays" as the saved set adds its photo to that set: no second set.
  WriteSettings("<set>Holidays</set>\r\n<clipboard type=\"1\" />\r\n");
  ModalScript existing;
  existing.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDC_UPLOAD));
  ASSERT_EQ(Run({capture.c_str()}, &existing), app::kExitDone);
  sets = service->Photosets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].photoIds.size(), 2u);
  EXPECT_EQ(sets[0].photoIds.back(), service->Photos().back().id);
  EXPECT_TRUE(boxes.messages.empty());
  ASSERT_EQ(HistoryLines().size(), 2u);
  EXPECT_EQ(HistoryLines().back()["set_title"].toString(), "Holidays");
}

// The real progress dialogs, except that the one after a successful upload says it failed once
// its worker has run: a result other than OK must not run the steps after the upload again.
class FailedAfterUploadDialogs : public ui::IProgressDialogs {
 public:
  int RunProgressDialog(ui::OwnerWindow owner, std::shared_ptr<void> userData,
                        const std::string& caption, flickr::WorkerFunction worker) override {
    const int result = real.RunProgressDialog(owner, std::move(userData), caption, worker);
    if (uploaded) {
      ++failedAfterUpload;
      return flickr::kProgressFailed;
    }
    const auto* function = worker.target<bool (*)(flickr::WorkerContext&)>();
    uploaded = function && *function == &flickr::UploadWorker && result == flickr::kProgressOk;
    return result;
  }
  ui::QtProgressDialogs real;
  bool uploaded = false;
  int failedAfterUpload = 0;
};

TEST_F(WorkflowTest, StepsAfterTheUploadRunOnceWhateverTheirDialogReturns) {
  service->AddPhotoset(service->DefaultUser().nsid, "Trips");
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    FailedAfterUploadDialogs dialogs;
    progressDialogs = &dialogs;
    service->ClearRequests();
    boxes.messages.clear();
    clipboard.texts.clear();
    // The HTML snippet asks for the most after the upload: the page and the sizes.
    WriteSettings(std::string(silent ? "<dialog show=\"0\" />\r\n" : "") +
                  "<set>Trips</set>\r\n<clipboard type=\"4\" />\r\n");
    ModalScript script;
    if (!silent) script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDC_UPLOAD));
    EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(dialogs.failedAfterUpload, 1);

    EXPECT_EQ(CountRequests("flickr.photosets.addPhoto"), 1u);
    const std::vector<sandbox::LoggedRequest> requests = service->Requests();
    const auto upload = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
      return request.path == "/services/upload/";
    });
    ASSERT_NE(upload, requests.end());
    std::map<std::string, int> afterUpload;
    for (auto request = std::next(upload); request != requests.end(); ++request)
      ++afterUpload[request->method];
    EXPECT_FALSE(afterUpload.empty());
    for (const auto& [method, count] : afterUpload) EXPECT_EQ(count, 1) << method;

    const auto sets = service->Photosets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].photoIds.back(), service->Photos().back().id);
    EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front().text;
    EXPECT_EQ(clipboard.texts.size(), 1u);
    EXPECT_EQ(notifications.notifications.size(), 1u);
    notifications.notifications.clear();
    progressDialogs = nullptr;
  }
  ASSERT_EQ(HistoryLines().size(), 2u);
  EXPECT_EQ(HistoryLines().back()["set_title"].toString(), "Trips");
}

// A failed set step shows its own message (owned by the options dialog, or by nothing in a silent
// run) and the link step still follows: the photo is on the service either way.
TEST_F(WorkflowTest, FailedSetStepShowsItsMessageAndTheLinkFollows) {
  struct Case {
    const char* what;
    bool silent;
    const char* set;       // the saved set
    const char* existing;  // a set of the account with that title, or none
    const char* faultTarget;
    int faultCode;  // with the target; otherwise the account has no sets left
    std::string text;
    std::string caption;
    ui::MessageIcon icon;
  };
  const std::string limitText =
      "Klipso to Flickr has uploaded your capture to www.flickr.com but was unable to add "
      "Screenshots because you have reached the maximum number of sets available to you.";
  const Case cases[] = {
      {"set limit", false, "Screenshots", nullptr, nullptr, 0, limitText,
       "Maximum Flickr Sets Exceeded", ui::MessageIcon::Error},
      {"set limit, silent", true, "Screenshots", nullptr, nullptr, 0, limitText,
       "Maximum Flickr Sets Exceeded", ui::MessageIcon::Error},
      // The photo is on the service: the message says so, names the set, and says why.
      {"creation refused", false, "Screenshots", nullptr, "flickr.photosets.create", 2,
       "Klipso to Flickr has uploaded your capture to www.flickr.com, but could not add it to "
       "the set \"Screenshots\", because Flickr reported error 2: ",
       "", ui::MessageIcon::Error},
      {"adding refused, silent", true, "Trips", "Trips", "flickr.photosets.addPhoto", 1,
       "Klipso to Flickr has uploaded your capture to www.flickr.com, but could not add it to "
       "the set \"Trips\", because Flickr reported error 1: ",
       "", ui::MessageIcon::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service->ClearFaults();
    service->SetSetLimit(c.faultTarget ? -1 : 0);
    if (c.faultTarget) service->SetFault(c.faultTarget, {.errorCode = c.faultCode});
    if (c.existing) service->AddPhotoset(service->DefaultUser().nsid, c.existing);
    WriteSettings(std::string(c.silent ? "<dialog show=\"0\" />\r\n" : "") + "<set>" + c.set +
                  "</set>\r\n<clipboard type=\"3\" />\r\n");
    boxes.messages.clear();
    clipboard.texts.clear();
    const std::size_t photosBefore = service->Photos().size();

    ModalScript script;
    if (!c.silent) script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDC_UPLOAD));
    EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
    EXPECT_TRUE(script.Finished());

    EXPECT_EQ(service->Photos().size(), photosBefore + 1);
    ASSERT_EQ(boxes.messages.size(), 1u);
    const ui::testing::RecordedMessage& box = boxes.messages[0];
    EXPECT_TRUE(box.text.starts_with(c.text)) << box.text;
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_EQ(box.icon, c.icon);
    EXPECT_EQ(box.owner == nullptr, c.silent);
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_NE(clipboard.texts[0].find(service->Photos().back().id), std::string::npos);
    // The history does not claim a set the photo is not in.
    const std::vector<QJsonObject> history = HistoryLines();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back()["photo_id"].toString().toStdString(), service->Photos().back().id);
    EXPECT_TRUE(history.back()["set_title"].isNull());
  }
}

// A history that cannot be written is reported once, after the link was placed; the upload
// stands and the run ends as it would have.
TEST_F(WorkflowTest, UnwritableHistoryIsReportedAndTheUploadStands) {
  // Root may write anywhere, but not into a folder.
  fs::create_directories(HistoryFile());
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "interactive");
    WriteSettings(std::string(silent ? "<dialog show=\"0\" />\r\n" : "") +
                  "<set>Don't add to a set</set>\r\n<clipboard type=\"5\" />\r\n");
    const std::string fileBefore = ReadFile(SettingsFile());
    boxes.messages.clear();
    clipboard.texts.clear();
    std::size_t messagesWhenPlaced = 1;
    clipboard.whenPut = [&] { messagesWhenPlaced = boxes.messages.size(); };
    const std::size_t photosBefore = service->Photos().size();

    ModalScript script;
    if (!silent) script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDC_UPLOAD));
    EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
    EXPECT_TRUE(script.Finished());

    EXPECT_EQ(service->Photos().size(), photosBefore + 1);
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_TRUE(clipboard.texts[0].starts_with("[![")) << clipboard.texts[0];
    EXPECT_EQ(messagesWhenPlaced, 0u);
    ASSERT_EQ(boxes.messages.size(), 1u);
    const ui::testing::RecordedMessage& box = boxes.messages[0];
    // The reason is the system's, in the user's language.
    const std::string expectedStart =
        "Your capture was uploaded, but it could not be added to the upload history.\r\n\r\n" +
        HistoryFile() + " - ";
    EXPECT_TRUE(box.text.starts_with(expectedStart)) << box.text;
    EXPECT_GT(box.text.size(), expectedStart.size()) << "the reason is given";
    EXPECT_EQ(box.caption, "");
    EXPECT_EQ(box.icon, ui::MessageIcon::Error);
    EXPECT_EQ(box.owner == nullptr, silent);
    // An interactive run still saves "dialog show" after placing the link.
    EXPECT_EQ(ReadFile(SettingsFile()) != fileBefore, !silent);
  }
}

TEST_F(WorkflowTest, FailedUploadKeepsTheDialogOpenAndASecondUploadSucceeds) {
  WriteSettings(
      "<title>Retry</title>\r\n<set>Don't add to a set</set>\r\n<clipboard type=\"3\" />\r\n");
  ModalScript script;
  script.Then(ui::IDD_SKYLOFT_DIALOG, [this](CDialog& dialog) {
    service->SetFault("/services/upload/",
                      {.errorCode = 5, .errorMessage = "Filetype was not recognised"});
    dialog.ClickDlgButton(ui::IDC_UPLOAD);
    EXPECT_FALSE(dialog.IsEnded());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text,
              "Couldn't upload file.\r\n\r\nFlickr does not accept the capture as an image: its "
              "file type is not one Flickr takes. Save the capture as PNG, JPEG or GIF and upload "
              "that file.\r\n\r\nFlickr's answer: error 5 - Filetype was not recognised");
    EXPECT_EQ(dialog.GetDlgItemText(ui::IDC_TITLE), "Retry");
    service->ClearFaults();
    dialog.ClickDlgButton(ui::IDC_UPLOAD);
  });
  EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(service->Photos().size(), 1u);
  EXPECT_EQ(clipboard.texts.size(), 1u);
}

// A capture that cannot be uploaded ends a silent run at once with one message that names it and
// the reason, before anything is sent; a pipe is refused, never waited on. The account's limit
// comes from its upload status (the fixture's account allows 20 MB).
TEST_F(WorkflowTest, SilentRunRefusesACaptureThatCannotBeUploaded) {
  struct Case {
    const char* what;
    std::function<std::string(const fs::path& where)> make;  // gives the capture's path
    std::string reason;                                      // after the quoted path
  };
  const Case cases[] = {
      {"missing", [](const fs::path& where) { return (where / "gone.png").string(); },
       " does not exist."},
      {"a pipe",
       [](const fs::path& where) {
         const std::string path = (where / "pipe.png").string();
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       " is not a regular file (it is a pipe, a device or a socket)."},
      {"over the account's limit",
       [](const fs::path& where) {
         const std::string path = (where / "large.png").string();
         std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n";
         fs::resize_file(path, 25ull << 20);
         return path;
       },
       " is 25.0 MB, more than the 20.0 MB that Flickr accepts for one photo."},
  };
  for (const Case& c : cases) {
    boxes.messages.clear();
    WriteSettings(
        "<dialog show=\"0\" />\r\n<set>Screenshots</set>\r\n<clipboard type=\"3\" />\r\n");
    const std::string path = c.make(fs::path(capture).parent_path());
    EXPECT_EQ(Run({path.c_str()}, nullptr), app::kExitNoUpload) << c.what;
    ASSERT_EQ(boxes.messages.size(), 1u) << c.what;
    const std::string reason = "The capture \"" + path + "\"" + c.reason;
    EXPECT_NE(boxes.messages[0].text.find(reason), std::string::npos)
        << c.what << ": " << boxes.messages[0].text;
    EXPECT_TRUE(service->Photos().empty()) << c.what;
    for (const auto& request : service->Requests()) {
      EXPECT_NE(request.path, "/services/upload/") << c.what;
    }
  }
}

TEST_F(WorkflowTest, CancelledDialogUploadsNothingAndExitsWithOne) {
  WriteSettings("");
  ModalScript script;
  script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDCANCEL));
  EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitNoUpload);
  EXPECT_TRUE(service->Photos().empty());
}

// The step of a silent run's authorization: the frob, the user's grant, Continue.
ModalScript::Step AuthorizeInTheBrowser(sandbox::SandboxService& service,
                                        ui::testing::RecordingWebPages& pages) {
  return [&service, &pages](CDialog& dialog) {
    ui::testing::PressAuthorize(dialog);  // asks for a frob and opens the page
    ASSERT_FALSE(pages.urls.empty());
    const std::string& url = pages.urls.back();
    const auto start = url.find("&frob=") + 6;
    EXPECT_TRUE(service.GrantFrob(url.substr(start, url.find('&', start) - start)));
    ui::testing::PressAuthorize(dialog);  // Continue
  };
}

// The token a silent run had to ask for is stored, so the next silent run does not ask again;
// only the authtoken element's text changes, byte for byte (a full rewrite would drop the
// comment and the unknown element, and normalise the line ends and values).
TEST_F(WorkflowTest, SilentRunStoresTheNewTokenAndChangesNothingElse) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<!-- mine -->\n<userdefaults>\n"
      "  <authtoken>";
  const std::string tail =
      "</authtoken>\n  <extra>kept</extra>\n  <dialog show=\"0\" />\n"
      "  <set>Screenshots</set>\n  <clipboard type=\"3\" />\n"
      "  <privacy type=\"2\" friends=\"01\" />\n</userdefaults>\n";
  std::ofstream(SettingsFile(), std::ios::binary) << head << "refused-token" << tail;

  // The silent run has no options window, so the script reaches the authorization dialog
  // through the options dialog object's hook.
  ModalScript script;
  script.Then(ui::IDD_FLICKR_AUTH, AuthorizeInTheBrowser(*service, pages));
  EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
  EXPECT_TRUE(script.Finished());
  ASSERT_EQ(service->Photos().size(), 1u);
  const auto sets = service->Photosets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].title, "Screenshots");
  EXPECT_EQ(sets[0].description, "Klipso Screenshots");
  EXPECT_EQ(clipboard.texts.size(), 1u);

  const std::string after = ReadFile(SettingsFile());
  ASSERT_TRUE(after.starts_with(head) && after.ends_with(tail)) << after;
  const std::string stored = after.substr(head.size(), after.size() - head.size() - tail.size());
  EXPECT_NE(stored, "refused-token");
  EXPECT_EQ(stored.find_first_of("<>\n"), std::string::npos) << stored;

  // The next silent run uses the stored token: no authorization dialog, and the file stays.
  ModalScript none;
  EXPECT_EQ(Run({capture.c_str()}, &none), app::kExitDone);
  EXPECT_TRUE(none.Seen().empty());
  EXPECT_EQ(service->Photos().size(), 2u);
  EXPECT_EQ(ReadFile(SettingsFile()), after);
  EXPECT_TRUE(boxes.messages.empty()) << ::testing::PrintToString(boxes.Texts());
}

// Turning "always display" off and uploading saves the choice, whatever goes to the clipboard,
// so the next run is silent as the program said it would be.
TEST_F(WorkflowTest, TurningTheDialogOffIsSavedByAnySuccessfulUpload) {
  struct Case {
    const char* what;
    int clipboardButton;
    bool clipboardWorks;
  };
  const Case cases[] = {
      {"don't copy to clipboard", ui::IDC_CLIPBOARD_NONE, true},
      {"page URL", ui::IDC_CLIPBOARD_PAGE_URL, true},
      {"a clipboard that cannot be filled", ui::IDC_CLIPBOARD_IMAGE_URL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings("<set>Don't add to a set</set>\r\n");
    clipboard.accept = c.clipboardWorks;
    ModalScript script;
    script.Then(ui::IDD_SKYLOFT_DIALOG, [&c](CDialog& dialog) {
      dialog.ClickDlgButton(ui::IDC_ALWAYS_DISPLAY);
      dialog.ClickDlgButton(c.clipboardButton);
      dialog.ClickDlgButton(ui::IDC_UPLOAD);
    });
    Run({capture.c_str()}, &script);
    EXPECT_TRUE(script.Finished());
    EXPECT_NE(ReadFile(SettingsFile()).find("<dialog show=\"0\" />"), std::string::npos);

    // The next run with a capture is silent: no window at all.
    clipboard.accept = true;
    const std::size_t photos = service->Photos().size();
    ModalScript none;
    EXPECT_EQ(Run({capture.c_str()}, &none), app::kExitDone);
    EXPECT_TRUE(none.Seen().empty());
    EXPECT_EQ(service->Photos().size(), photos + 1);
  }
}

// An empty argument is a capture that cannot be read, not a request for the settings dialog.
TEST_F(WorkflowTest, AnEmptyArgumentIsACaptureThatCannotBeRead) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "with the dialog");
    WriteSettings(silent ? "<dialog show=\"0\" />\r\n" : "");
    boxes.messages.clear();
    ModalScript script;
    if (!silent) {
      // The dialog says so before Upload can be pressed.
      script.Then(ui::IDD_SKYLOFT_DIALOG, [](CDialog& dialog) {
        EXPECT_EQ(dialog.GetDlgItemText(ui::IDC_UPLOAD), "&Upload");
        EXPECT_FALSE(dialog.IsDlgItemEnabled(ui::IDC_UPLOAD));
        EXPECT_TRUE(dialog.GetDlgItemText(ui::IDC_ACCOUNT).starts_with("Can't upload"))
            << dialog.GetDlgItemText(ui::IDC_ACCOUNT);
        dialog.ClickDlgButton(ui::IDCANCEL);
      });
    }
    EXPECT_EQ(Run({""}, &script), app::kExitNoUpload);
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(service->Photos().empty());
    if (!silent) {
      EXPECT_TRUE(boxes.messages.empty());
      continue;
    }
    ASSERT_EQ(boxes.messages.size(), 1u);
    // "Couldn't upload file, because the capture "" could not be read."
    EXPECT_TRUE(boxes.messages[0].text.starts_with("Couldn't upload file"))
        << boxes.messages[0].text;
  }
}

TEST_F(WorkflowTest, SettingsOnlyModeSavesTheDefaultsAndUploadsNothing) {
  WriteSettings("<title>Old</title>\r\n");
  ModalScript script;
  script.Then(ui::IDD_SKYLOFT_DIALOG, [](CDialog& dialog) {
    EXPECT_EQ(dialog.GetDlgItemText(ui::IDC_UPLOAD), "Save Settings");
    dialog.SetDlgItemText(ui::IDC_TITLE, "New default");
    dialog.ClickDlgButton(ui::IDC_UPLOAD);
  });
  EXPECT_EQ(Run({}, &script), app::kExitDone);
  EXPECT_TRUE(service->Photos().empty());
  const std::string saved = ReadFile(SettingsFile());
  EXPECT_NE(saved.find("<title>New default</title>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find(token), std::string::npos) << "the token is stored protected";
}

}  // namespace
