#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/configuration.h"
#include "app/upload_workflow.h"
#include "flickr/progress.h"
#include "flickr/session.h"
#include "resources/string_table.h"
#include "settings/settings_file.h"

namespace ui {
class CDialog;
}

namespace app {

// Exit status of the program.
enum ExitStatus : int {
  kExitDone = 0,          // the capture was uploaded, or the settings-only run ended
  kExitNoUpload = 1,      // no upload happened: it failed, was cancelled, or the dialog was
  kExitConfiguration = 2  // the configuration is missing or malformed
};

// Everything the application reaches outside itself. main() supplies the desktop's; tests
// supply their own.
struct AppServices {
  flickr::IMessageBoxes* messageBoxes = nullptr;
  flickr::IWebPages* webPages = nullptr;
  flickr::IClipboard* clipboard = nullptr;
  flickr::IProgressDialogs* progressDialogs = nullptr;
  flickr::INotifications* notifications = nullptr;
  // The user's folders when not given.
  std::optional<settings::SettingsLocation> settingsLocation;
  // Sees the options dialog object before the run mode starts (tests script the dialogs of
  // either mode through its modal hook).
  std::function<void(ui::CDialog&)> beforeOptionsDialog;
};

// The application: owns the one session with the service and the capture path, and runs one
// of the three modes from InitInstance.
class CSkyloftApp {
 public:
  CSkyloftApp(Configuration configuration, AppServices services);
  ~CSkyloftApp();
  CSkyloftApp(const CSkyloftApp&) = delete;
  CSkyloftApp& operator=(const CSkyloftApp&) = delete;

  // Does all the work of the run and returns false, which ends the program.
  bool InitInstance(int argc, const char* const* argv);

  int ExitCode() const { return m_exitCode; }
  const WorkflowState& State() const { return m_state; }

  std::unique_ptr<flickr::CFlickrSession> m_pSession;
  std::string m_capturePath;

 private:
  // Where the key and secret are configured, for messages that ask the user to check them.
  std::string ConfigurationFile() const;

  Configuration m_configuration;
  AppServices m_services;
  res::StringTable m_strings;
  WorkflowState m_state;
  int m_exitCode = kExitNoUpload;
};

}  // namespace app
