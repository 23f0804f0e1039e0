// The silent run with a slow service: a window says it is connecting as soon as the run starts,
// and the user can call the run off there.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <fstream>

#include "app/program_fixture.h"

namespace {

using ui::testing::WhenReady;
using namespace std::chrono_literals;

// The visible progress window whose status line says it is connecting, if there is one.
QDialog* ConnectingWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (!dialog || !dialog->isVisible() ||
        dialog->windowTitle() != "Klipso to Flickr Upload Progress")
      continue;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text() == "Connecting to Flickr...") return dialog;
    }
  }
  return nullptr;
}

class SilentRunTest : public app::testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    const std::string token = service->IssueToken(service->DefaultUser().nsid, "write");
    std::ofstream(SettingsFile(), std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n<authtoken>" << token
        << "</authtoken>\r\n<dialog show=\"0\" />\r\n<set>Screenshots</set>\r\n"
           "<clipboard type=\"3\" />\r\n</userdefaults>\r\n";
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
         for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
           if (button->text() == "Cancel") button->click();
         }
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

}  // namespace
