// Runs with a slow service: a window says what the run waits for as soon as it waits, and the
// user can call the run off there.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>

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
  EXPECT_EQ(CountCalls("flickr.people.getUploadStatus"), 0);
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
