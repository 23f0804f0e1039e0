#include "app/skyloft_app.h"

#include <memory>

#include "app/command_line.h"
#include "app/upload_notifications.h"
#include "flickr/http.h"
#include "flickr/upload.h"
#include "settings/token_protection.h"
#include "ui/skyloft_dialog.h"

namespace app {

CSkyloftApp::CSkyloftApp(Configuration configuration, AppServices services)
    : m_configuration(std::move(configuration)),
      m_services(std::move(services)),
      m_strings(m_configuration.webAddress, m_configuration.helpHost) {}

std::string CSkyloftApp::ConfigurationFile() const {
  return m_configuration.userFile.empty() ? std::string("the program's configuration file")
                                          : m_configuration.userFile;
}

void CSkyloftApp::TellCaptureNotTaken(ui::CSkyloftDlg& dialog, const std::string& message) {
  dialog.m_silent = dialog.m_options.alwaysDisplay == 0 ? 1 : 0;
  NotifyUploadFailed(dialog, m_services.notifications, message);
  if (m_services.messageBoxes)
    m_services.messageBoxes->ShowMessage(message, {}, ui::MessageIcon::Error, nullptr);
}

bool CSkyloftApp::InitInstance(int argc, const char* const* argv) {
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  // Before anything else may take long: a pipeline's writer is not kept waiting.
  m_sources = TakeCaptures(commandLine, flickr::kDocumentedPhotoLimitBytes, m_strings);
  m_capturePath =
      m_sources.captures.size() == 1 && commandLine.source == CommandLine::Source::Files
          ? commandLine.capturePath
          : CaptureToShow(m_sources.captures, flickr::kDocumentedPhotoLimitBytes, m_strings);

  m_run.strings = m_strings;
  m_run.credentials = {.apiKey = m_configuration.apiKey,
                       .sharedSecret = m_configuration.sharedSecret,
                       .scheme = m_configuration.UsesOAuth() ? flickr::AuthScheme::OAuth
                                                             : flickr::AuthScheme::Legacy};
  m_run.hosts.api = flickr::ApiEndpoint::Parse(m_configuration.apiHost);
  // Left without their own hosts, uploads and the authorization steps use the API host's.
  m_run.hosts.upload = flickr::ApiEndpoint::Parse(m_configuration.uploadHost);
  m_run.hosts.auth = flickr::ApiEndpoint::Parse(m_configuration.authHost);
  m_run.hosts.oauthOutOfBand = m_configuration.UsesOutOfBand();
  m_run.hosts.limits = m_services.httpLimits;
  auto showMessage = [this](res::StringId text) {
    if (m_services.messageBoxes)
      m_services.messageBoxes->ShowMessage(m_strings.Load(text), {}, ui::MessageIcon::Error,
                                           nullptr);
  };
  // The program goes on; every service call then fails with its own message.
  if (!m_run.hosts.api) showMessage(res::IDS_CONNECT_FAILED);

  if (!flickr::HttpSession::GlobalInit()) {
    showMessage(res::IDS_SOCKETS_INIT_FAILED);
    return false;
  }

  ui::SkyloftServices dialogServices;
  dialogServices.run = &m_run;
  dialogServices.capturePath = m_capturePath;
  dialogServices.strings = &m_strings;
  dialogServices.messageBoxes = m_services.messageBoxes;
  dialogServices.webPages = m_services.webPages;
  if (m_services.settingsLocation) {
    dialogServices.settingsLocation = *m_services.settingsLocation;
  } else {
    // The user's own folders, with the token's key from the desktop keyring when there is one.
    // Asking the keyring takes a round trip or more on the session bus, and minutes when it
    // shows its unlock prompt: the options dialog comes up without waiting for it. Every later
    // read or write of the token uses the key found then and never waits on the keyring again.
    dialogServices.settingsLocation = settings::DefaultSettingsLocation();
    dialogServices.lookUpTokenKey = [keyFolder = dialogServices.settingsLocation->keyFolder] {
      return settings::PrepareKeyringKey(keyFolder);
    };
  }
  dialogServices.configurationFile = ConfigurationFile();
  ui::CSkyloftDlg dialog(commandLine.noCapture, dialogServices);

  UploadRun run(dialog, {.clipboard = m_services.clipboard,
                         .notifications = m_services.notifications,
                         .configurationFile = ConfigurationFile(),
                         .progressDialogs = m_services.progressDialogs,
                         .messageBoxes = m_services.messageBoxes,
                         .webPages = m_services.webPages});
  dialog.SetUploadCommand([&run](ui::CSkyloftDlg&) { run.OnUpload(); });
  run.SetCaptures(m_sources.captures);

  dialog.ReadSettingsFile();

  if (!m_sources.failure.empty()) {
    TellCaptureNotTaken(dialog, m_sources.failure);
    return false;
  }

  if (m_services.beforeOptionsDialog) m_services.beforeOptionsDialog(dialog);
  if (dialog.m_options.alwaysDisplay != 0 || commandLine.noCapture) {
    dialog.DoModal();
  } else {
    // No window to show meanwhile: the upload needs the token at once.
    dialog.WaitForTokenKey();
    run.UploadSilently();
  }

  m_outcome = run.Outcome();
  m_exitCode = run.ExitStatus();
  return false;
}

}  // namespace app
