#pragma once

// The program in-process against the sandbox service: the real dialogs (offscreen), the real
// progress dialog and the real settings file in a temporary folder; message boxes, web pages
// and the clipboard are recorded.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include "app/skyloft_app.h"
#include "flickr-sandbox/sandbox_service.h"
#include "settings/settings_file.h"

#include "ui/dialog_test_support.h"
#include "ui/progress_dialog.h"

namespace app::testing {

class RecordingClipboard : public desktop::IClipboard {
 public:
  desktop::OffWindowPlacing PutTextOffWindow(const std::string& text) override {
    offWindowTexts.push_back(text);
    offWindowOnWindowThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    return offWindow;
  }
  bool PutText(const std::string& text) override {
    texts.push_back(text);
    onWindowThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    if (whenPut) whenPut();
    return accept;
  }
  std::string LastFailure() const override { return accept ? std::string() : failure; }
  std::vector<std::string> texts;
  bool accept = true;
  std::function<void()> whenPut;  // sees the moment the text is placed
  std::string failure;            // the reason a refusal gives
  // What the step off the window's thread does: by default it leaves the text to PutText.
  desktop::OffWindowPlacing offWindow = desktop::OffWindowPlacing::LeftToWindow;
  std::vector<std::string> offWindowTexts;
  bool offWindowOnWindowThread = false;
  bool onWindowThread = false;
};

class RecordingNotifications : public desktop::INotifications {
 public:
  bool Available() const override { return available; }
  void Notify(const desktop::Notification& notification) override {
    notifications.push_back(notification);
  }
  std::vector<desktop::Notification> notifications;
  bool available = true;  // whether a notification server could be reached
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    ui::testing::TestApplication();
    // An account whose own limit for one photo (20 MB) is below the service's documented one.
    service = std::make_unique<sandbox::SandboxService>(
        sandbox::SandboxOptions{.fileSizeMax = 20ull << 20});
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;

    folder = fs::temp_directory_path() /
             ("klipso-program-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "settings");
    fs::create_directories(folder / "key");
    fs::permissions(folder / "key", fs::perms::owner_all, fs::perm_options::replace);
    location = settings::SettingsLocation{(folder / "settings").string() + "/",
                                          (folder / "key").string() + "/"};
    capture = (folder / "capture.png").string();
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(20, 90, 200));
    image.save(QString::fromStdString(capture));
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path SettingsFile() const { return folder / "settings" / "flickrsettings.xml"; }

  // The configuration a run gets: the sandbox's credentials and address, then whatever the
  // test changes.
  std::function<void(app::Configuration&)> configure;

  // Runs the program with these arguments (after the program's name); the script, if any,
  // sees the options dialog object's modal runs.
  int Run(std::vector<const char*> arguments, ui::testing::ModalScript* script) {
    app::Configuration configuration;
    configuration.apiKey = service->ApiKey();
    configuration.sharedSecret = service->SharedSecret();
    configuration.apiHost = service->BaseUrl();
    if (configure) configure(configuration);
    app::AppServices services;
    services.messageBoxes = &boxes;
    services.webPages = &pages;
    services.clipboard = &clipboard;
    services.progressDialogs = progressDialogs ? progressDialogs : &progress;
    services.notifications = &notifications;
    services.settingsLocation = location;
    services.httpLimits.onSend = onHttpSend;
    services.httpLimits.retries = retries;
    if (script) {
      services.beforeOptionsDialog = [script](ui::CDialog& dialog) {
        dialog.SetModalHook(script->Hook());
      };
    }
    app::CSkyloftApp application(configuration, services);
    arguments.insert(arguments.begin(), "Klipso2Flickr");
    EXPECT_FALSE(application.InitInstance(static_cast<int>(arguments.size()), arguments.data()));
    return application.ExitCode();
  }

  std::unique_ptr<sandbox::SandboxService> service;
  std::filesystem::path folder;
  settings::SettingsLocation location;
  std::string capture;
  ui::testing::RecordingMessageBoxes boxes;
  ui::testing::RecordingWebPages pages;
  RecordingClipboard clipboard;
  RecordingNotifications notifications;
  ui::QtProgressDialogs progress;
  // Told of every request the run sends, on the thread that sends it.
  std::function<void(std::string_view url)> onHttpSend;
  // How the run tries calls again: the program's attempts, with pauses of a few milliseconds so
  // that runs against a failing service do not wait the program's seconds.
  flickr::RetryPolicy retries{.firstPause = std::chrono::milliseconds(2)};
  // Stands in for the real progress dialog when set.
  ui::IProgressDialogs* progressDialogs = nullptr;
};

// A run whose settings file holds a token the service accepts.
class SignedInProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    token = service->IssueToken(service->DefaultUser().nsid, "write");
  }

  // A settings file holding only these elements besides the token (which the program reads in
  // clear text and would store protected on its next write).
  void WriteSettings(const std::string& elements) {
    std::ofstream(SettingsFile(), std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n<authtoken>" << token
        << "</authtoken>\r\n"
        << elements << "</userdefaults>\r\n";
  }

  std::string token;
};

}  // namespace app::testing
