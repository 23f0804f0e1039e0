#include "app/skyloft_app.h"

#include "app/command_line.h"
#include "flickr/http.h"
#include "ui/skyloft_dialog.h"

namespace app {

CSkyloftApp::CSkyloftApp(Configuration configuration, AppServices services)
    : m_configuration(std::move(configuration)),
      m_services(std::move(services)),
      m_strings(m_configuration.webAddress, m_configuration.helpHost) {}

// The session goes first; it closes its HTTP connection and session on the way.
CSkyloftApp::~CSkyloftApp() {
  m_pSession.reset();
}

std::string CSkyloftApp::ConfigurationFile() const {
  return m_configuration.userFile.empty() ? std::string("the program's configuration file")
                                          : m_configuration.userFile;
}

bool CSkyloftApp::InitInstance(int argc, const char* const* argv) {
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  m_capturePath = commandLine.capturePath;

  m_pSession = std::make_unique<flickr::CFlickrSession>(m_configuration.apiKey,
                                                        m_configuration.sharedSecret);
  flickr::CFlickrSession& session = *m_pSession;
  session.m_strings = m_strings;
  session.m_services.messageBoxes = m_services.messageBoxes;
  session.m_services.webPages = m_services.webPages;
  session.m_services.progressDialogs = m_services.progressDialogs;

  session.m_hInternet = std::make_unique<flickr::HttpSession>();
  if (const auto endpoint = flickr::ApiEndpoint::Parse(m_configuration.apiHost)) {
    session.m_hConnect = std::make_unique<flickr::HttpConnection>(*session.m_hInternet, *endpoint);
  } else {
    // The program goes on; every service call then fails with its own message.
    session.ShowMessage(m_strings.Load(res::IDS_CONNECT_FAILED));
  }
  session.m_authScheme =
      m_configuration.UsesOAuth() ? flickr::AuthScheme::OAuth : flickr::AuthScheme::Legacy;
  session.m_oauthOutOfBand = m_configuration.UsesOutOfBand();
  // Left without their own connection, uploads and the authorization steps use the API host's.
  if (const auto endpoint = flickr::ApiEndpoint::Parse(m_configuration.uploadHost)) {
    session.m_hUploadConnect =
        std::make_unique<flickr::HttpConnection>(*session.m_hInternet, *endpoint);
  }
  if (const auto endpoint = flickr::ApiEndpoint::Parse(m_configuration.authHost)) {
    session.m_hAuthConnect =
        std::make_unique<flickr::HttpConnection>(*session.m_hInternet, *endpoint);
  }

  if (!flickr::HttpSession::GlobalInit()) {
    session.ShowMessage(m_strings.Load(res::IDS_SOCKETS_INIT_FAILED));
    return false;
  }

  ui::SkyloftServices dialogServices;
  dialogServices.session = &session;
  dialogServices.capturePath = m_capturePath;
  dialogServices.strings = &m_strings;
  dialogServices.messageBoxes = m_services.messageBoxes;
  dialogServices.webPages = m_services.webPages;
  dialogServices.settingsLocation = m_services.settingsLocation;
  dialogServices.configurationFile = ConfigurationFile();
  ui::CSkyloftDlg dialog(commandLine.noCapture, dialogServices);

  const WorkflowServices workflow{m_services.clipboard, &m_state, m_services.notifications,
                                  ConfigurationFile()};
  dialog.SetUploadCommand([workflow](ui::CSkyloftDlg& options) { OnUpload(options, workflow); });

  settings::SettingsDialog view = dialog.SettingsView();
  settings::LoadSettings(view, dialog.SettingsLocation());

  if (m_services.beforeOptionsDialog) m_services.beforeOptionsDialog(dialog);
  if (dialog.m_options.alwaysDisplay != 0 || commandLine.noCapture) {
    session.m_ownerDialog = &dialog;
    dialog.DoModal();
    session.m_ownerDialog = nullptr;
  } else {
    UploadSilently(dialog, workflow);
  }

  m_exitCode = (commandLine.noCapture || m_state.uploaded) ? kExitDone : kExitNoUpload;
  // A key the service refuses is a configuration fault, whatever else happened.
  if (m_state.keyRefused || dialog.m_keyRefused) m_exitCode = kExitConfiguration;
  return false;
}

}  // namespace app
