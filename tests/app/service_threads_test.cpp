// Whole runs against the sandbox, watching which thread sends each request: the window's thread
// never waits on the service, in either run mode.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/program_fixture.h"
#include "ui/dialog_templates.h"

namespace {

using ui::testing::ModalScript;
using ui::testing::Press;

class ServiceThreadsTest : public app::testing::SignedInProgramTest {
 protected:
  void SetUp() override {
    SignedInProgramTest::SetUp();
    onHttpSend = [this](std::string_view url) {
      const std::lock_guard lock(mutex);
      sent.push_back({std::this_thread::get_id(), std::string(url)});
    };
  }

  // The requests sent on the test's thread, which runs the program's windows.
  std::vector<std::string> SentOnWindowThread() {
    const std::lock_guard lock(mutex);
    std::vector<std::string> urls;
    for (const Sent& request : sent) {
      if (request.thread == windowThread) urls.push_back(request.url);
    }
    return urls;
  }

  struct Sent {
    std::thread::id thread;
    std::string url;
  };
  const std::thread::id windowThread = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<Sent> sent;
};

TEST_F(ServiceThreadsTest, NoRequestIsSentOnTheWindowsThreadInAWholeRun) {
  struct Case {
    const char* what;
    bool silent;
  };
  for (const Case& c : {Case{"interactive", false}, Case{"silent", true}}) {
    SCOPED_TRACE(c.what);
    {
      const std::lock_guard lock(mutex);
      sent.clear();
    }
    // The set is created, then the photo's page fetched for the link, the history and the
    // notification: every kind of call a run makes after the account's.
    WriteSettings(std::string("<dialog show=\"") + (c.silent ? "0" : "1") +
                  "\" />\r\n<set>Screenshots</set>\r\n<clipboard type=\"4\" />\r\n");
    ModalScript script;
    if (!c.silent) script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDC_UPLOAD));
    EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(clipboard.texts.size(), 1u);
    {
      const std::lock_guard lock(mutex);
      // checkToken, getUploadStatus, getList, the upload, create, getUserPhotos, getSizes.
      EXPECT_GE(sent.size(), 7u);
    }
    EXPECT_EQ(SentOnWindowThread(), std::vector<std::string>());
    clipboard.texts.clear();
  }
}

}  // namespace
