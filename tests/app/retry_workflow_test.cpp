// Silent runs against a service that loses connections and answers: the run tries again behind
// the progress window, never leaves a second photo or a second set, says how often it tried when
// it gives up, and stops at once when the user cancels while it waits.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <atomic>
#include <chrono>

#include "app/program_fixture.h"

namespace {

using ui::testing::WhenReady;
using namespace std::chrono_literals;

// The status line of the visible progress window, empty when there is none.
QString ProgressStatus() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (!dialog || !dialog->isVisible() ||
        dialog->windowTitle() != "Klipso to Flickr Upload Progress")
      continue;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text().contains("trying again")) return label->text();
    }
  }
  return {};
}

void ClickCancelOfTheProgressWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (!dialog || !dialog->isVisible()) continue;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "Cancel") button->click();
    }
  }
}

// The real progress dialogs, with a note of every worker that has returned: a worker still
// running once its dialog has ended was left behind by the cancel.
class WatchedProgressDialogs final : public ui::IProgressDialogs {
 public:
  int RunProgressDialog(ui::OwnerWindow owner, std::shared_ptr<void> userData,
                        const std::string& caption, flickr::WorkerFunction worker) override {
    ++started;
    auto watched = [this, worker = std::move(worker)](flickr::WorkerContext& context) {
      const bool result = worker(context);
      ++returned;
      return result;
    };
    return m_dialogs.RunProgressDialog(owner, std::move(userData), caption, watched);
  }

  std::atomic<int> started{0};
  std::atomic<int> returned{0};

 private:
  ui::QtProgressDialogs m_dialogs;
};

class RetryWorkflowTest : public app::testing::SignedInProgramTest {
 protected:
  void SetUp() override {
    SignedInProgramTest::SetUp();
    // Silent, into "Screenshots", the photo's page on the clipboard.
    WriteSettings(
        "<dialog show=\"0\" />\r\n<set>Screenshots</set>\r\n<clipboard type=\"3\" />\r\n");
    retries.firstPause = 20ms;
  }
  void TearDown() override {
    service->ClearFaults();
    ProgramTest::TearDown();
  }

  std::vector<sandbox::LoggedRequest> Uploads() const {
    std::vector<sandbox::LoggedRequest> uploads;
    for (const sandbox::LoggedRequest& request : service->Requests())
      if (request.path == "/services/upload/") uploads.push_back(request);
    return uploads;
  }

  std::string PageOf(const std::string& photoId) const {
    return service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" + photoId;
  }

  // The photo id of the history's last line; empty without one.
  std::string LastRecordedPhoto() const {
    const std::string history = app::testing::ReadFile(folder / "key" / "upload-history.jsonl");
    const auto at = history.rfind("\"photo_id\":\"");
    if (at == std::string::npos) return {};
    const auto start = at + 12;
    return history.substr(start, history.find('"', start) - start);
  }
};

TEST_F(RetryWorkflowTest, AnswerLostAfterThePhotoWasStoredEndsWithThatPhotoFiledOnce) {
  service->SetFault("/services/upload/", {.loseAnswer = true, .times = 1});
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
  ASSERT_EQ(service->Photos().size(), 1u);
  const std::string photo = service->Photos()[0].id;
  ASSERT_EQ(service->Photosets().size(), 1u);
  EXPECT_EQ(service->Photosets()[0].title, "Screenshots");
  EXPECT_EQ(service->Photosets()[0].photoIds, std::vector<std::string>{photo});
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{PageOf(photo)});
  EXPECT_EQ(LastRecordedPhoto(), photo);
  EXPECT_TRUE(boxes.messages.empty()) << boxes.Texts()[0];
  const std::vector<sandbox::LoggedRequest> uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].Field("dedup_check"), "") << "the first attempt sends the form as always";
  EXPECT_EQ(uploads[1].Field("dedup_check"), "1");
}

TEST_F(RetryWorkflowTest, AGatewayErrorThenSuccessUploadsOnePhoto) {
  // Long enough for the window to be seen saying so.
  retries.firstPause = 1s;
  service->SetFault("/services/upload/", {.httpStatus = 502, .times = 1});
  QString shown;
  WhenReady([&] { return !(shown = ProgressStatus()).isEmpty(); }, [] {});
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
  EXPECT_EQ(service->Photos().size(), 1u);
  EXPECT_EQ(Uploads().size(), 2u);
  EXPECT_EQ(clipboard.texts.size(), 1u);
  EXPECT_TRUE(boxes.messages.empty());
  EXPECT_EQ(shown.toStdString(),
            "Flickr could not take the request \u2014 trying again in 1 s (attempt 2 of 3)");
}

TEST_F(RetryWorkflowTest, ThreeBrokenConnectionsEndInAFailureThatSaysSo) {
  retries.firstPause = 500ms;
  service->SetFault("/services/upload/", {.dropConnection = true});
  QString shown;
  WhenReady([&] { return ProgressStatus().contains("attempt 3 of 3"); },
            [&] { shown = ProgressStatus(); });
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitNoUpload);
  EXPECT_TRUE(service->Photos().empty());
  EXPECT_EQ(Uploads().size(), 3u);
  EXPECT_TRUE(shown.startsWith("Connection lost \u2014 trying again in ")) << shown.toStdString();
  ASSERT_EQ(boxes.messages.size(), 1u);
  const std::string& text = boxes.messages[0].text;
  // Why, as the last attempt ended: the service closed the connection before its answer.
  EXPECT_NE(text.find("Flickr's answer was cut off"), std::string::npos) << text;
  EXPECT_NE(text.find("tried 3 times"), std::string::npos) << text;
}

// A cancel while the run waits to try again ends the wait: the worker has returned by the time
// the window is gone, and nothing more is sent.
TEST_F(RetryWorkflowTest, CancelDuringThePauseStopsAtOnce) {
  retries.firstPause = 10min;
  WatchedProgressDialogs watched;
  progressDialogs = &watched;
  // Too busy: the service did not take the photo, so the cancel needs no word about it.
  service->SetFault("/services/upload/", {.httpStatus = 429});
  bool cancelled = false;
  WhenReady([] { return ProgressStatus().contains("trying again"); },
            [&] {
              cancelled = true;
              ClickCancelOfTheProgressWindow();
            });
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitNoUpload);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(watched.returned.load(), watched.started.load()) << "a worker is still waiting";
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_TRUE(service->Photos().empty());
  EXPECT_TRUE(boxes.messages.empty()) << "the user's own cancel needs no message";
  EXPECT_TRUE(clipboard.texts.empty());
}

TEST_F(RetryWorkflowTest, ADeletedDuplicateIsUploadedAgain) {
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
  ASSERT_EQ(service->Photos().size(), 1u);
  const std::string deleted = service->Photos()[0].id;
  ASSERT_TRUE(service->DeletePhoto(deleted));
  service->ClearRequests();
  clipboard.texts.clear();

  service->SetFault("/services/upload/", {.httpStatus = 502, .times = 1});
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
  ASSERT_EQ(service->Photos().size(), 1u);
  const std::string photo = service->Photos()[0].id;
  EXPECT_NE(photo, deleted);
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{PageOf(photo)});
  EXPECT_EQ(LastRecordedPhoto(), photo);
  const std::vector<sandbox::LoggedRequest> uploads = Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[1].Field("dedup_check"), "1");
  EXPECT_EQ(uploads[1].errorCode, 9);
  EXPECT_EQ(uploads[2].Field("dedup_check"), "");
}

// The set step after a lost answer: the set made by the attempt whose answer was lost is the set,
// and a photo filed by it is filed.
TEST_F(RetryWorkflowTest, LostAnswersOfTheSetStepLeaveOneSetHoldingThePhotoOnce) {
  service->SetFault("flickr.photosets.create", {.loseAnswer = true, .times = 1});
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
  ASSERT_EQ(service->Photosets().size(), 1u);
  EXPECT_EQ(service->Photosets()[0].photoIds, std::vector<std::string>{service->Photos()[0].id});
  EXPECT_TRUE(boxes.messages.empty());

  service->SetFault("flickr.photosets.addPhoto", {.loseAnswer = true, .times = 1});
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
  ASSERT_EQ(service->Photosets().size(), 1u);
  ASSERT_EQ(service->Photos().size(), 2u);
  EXPECT_EQ(service->Photosets()[0].photoIds.size(), 2u);
  EXPECT_TRUE(boxes.messages.empty());
}

}  // namespace
