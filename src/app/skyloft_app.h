#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/capture_sources.h"
#include "app/configuration.h"
#include "app/upload_run.h"
#include "flickr/http.h"
#include "resources/string_table.h"
#include "settings/settings_file.h"
#include "ui/platform.h"
#include "ui/run_state.h"

namespace ui {
class CDialog;
class CSkyloftDlg;
}  // namespace ui

namespace app {

// Everything the application reaches outside itself. main() supplies the desktop's; tests
// supply their own.
struct AppServices {
  ui::IMessageBoxes* messageBoxes = nullptr;
  desktop::IWebPages* webPages = nullptr;
  desktop::IClipboard* clipboard = nullptr;
  ui::IProgressDialogs* progressDialogs = nullptr;
  desktop::INotifications* notifications = nullptr;
  // The user's folders when not given.
  std::optional<settings::SettingsLocation> settingsLocation;
  // How the run talks to the service (time-outs, and for tests an observer of every request).
  flickr::HttpLimits httpLimits;
  // Sees the options dialog object before the run mode starts (tests script the dialogs of
  // either mode through its modal hook).
  std::function<void(ui::CDialog&)> beforeOptionsDialog;
};

// The application: owns the run's state (credentials, hosts, the account) and the capture path,
// and runs one of the three modes from InitInstance.
class CSkyloftApp {
 public:
  CSkyloftApp(Configuration configuration, AppServices services);
  ~CSkyloftApp() = default;
  CSkyloftApp(const CSkyloftApp&) = delete;
  CSkyloftApp& operator=(const CSkyloftApp&) = delete;

  // Does all the work of the run and returns false, which ends the program.
  bool InitInstance(int argc, const char* const* argv);

  int ExitCode() const { return m_exitCode; }
  const RunOutcome& State() const { return m_outcome; }

  const ui::RunState& Run() const { return m_run; }
  std::string m_capturePath;

 private:
  // Where the key and secret are configured, for messages that ask the user to check them.
  std::string ConfigurationFile() const;
  // Standard input or the clipboard gave no capture: the user hears why, as of a failed upload.
  void TellCaptureNotTaken(ui::CSkyloftDlg& dialog, const std::string& message);

  Configuration m_configuration;
  AppServices m_services;
  res::StringTable m_strings;
  ui::RunState m_run;
  RunOutcome m_outcome;
  int m_exitCode = kExitNoUpload;
  // The captures, with the temporary files of those that came without one, held for the run.
  CaptureSources m_sources;
};

}  // namespace app
