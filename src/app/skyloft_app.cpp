#include "app/skyloft_app.h"

#include "app/command_line.h"
#include "flickr/http.h"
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

bool CSkyloftApp::InitInstance(int argc, const char* const* argv) {
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  m_capturePath = commandLine.capturePath;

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
  dialogServices.settingsLocation = m_services.settingsLocation;
  dialogServices.configurationFile = ConfigurationFile();
  ui::CSkyloftDlg dialog(commandLine.noCapture, dialogServices);

  UploadRun run(dialog, {.clipboard = m_services.clipboard,
                         .notifications = m_services.notifications,
                         .configurationFile = ConfigurationFile(),
                         .progressDialogs = m_services.progressDialogs,
                         .messageBoxes = m_services.messageBoxes,
                         .webPages = m_services.webPages});
  dialog.SetUploadCommand([&run](ui::CSkyloftDlg&) { run.OnUpload(); });

  settings::SettingsDialog view = dialog.SettingsView();
  settings::LoadSettings(view, dialog.SettingsLocation());

  if (m_services.beforeOptionsDialog) m_services.beforeOptionsDialog(dialog);
  if (dialog.m_options.alwaysDisplay != 0 || commandLine.noCapture) {
    dialog.DoModal();
  } else {
    run.UploadSilently();
  }

  m_outcome = run.Outcome();
  m_exitCode = run.ExitStatus();
  return false;
}

}  // namespace app
