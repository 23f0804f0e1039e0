#pragma once

#include <QIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "flickr/account.h"
#include "flickr/capture_check.h"
#include "resources/string_table.h"
#include "settings/settings_file.h"
#include "settings/upload_options.h"
#include "ui/background_call.h"
#include "ui/dialog_framework.h"
#include "ui/platform.h"
#include "ui/run_state.h"
#include "ui/thumbnail.h"

class QComboBox;
class QFileSystemWatcher;
class QObject;

namespace ui {

// What the options dialog reaches outside itself; the application supplies all of it.
struct SkyloftServices {
  // The run's credentials, hosts and account; the dialog shows the account and stores new grants.
  RunState* run = nullptr;
  // The capture given on the command line; empty in settings-only mode.
  std::string capturePath;
  const res::StringTable* strings = nullptr;
  IMessageBoxes* messageBoxes = nullptr;
  desktop::IWebPages* webPages = nullptr;
  // Where the settings file lives; the user's own folders when not given.
  std::optional<settings::SettingsLocation> settingsLocation;
  // The configuration file a message about the program's key points to.
  std::string configurationFile;
  // Set when settingsLocation has no token key yet: finds it, off the window's thread, for the
  // desktop keyring may wait for its unlock prompt to be answered. The window shows the settings
  // without waiting for it; the token is read, and the account loaded, once it has answered.
  std::function<std::shared_ptr<const settings::KeyringTokenKey>()> lookUpTokenKey;
};

// The program's main window: account, capture preview, title, description, tags, set, how the
// service lists the upload, clipboard and privacy choices, and the Upload button. The upload itself
// is the application's: it gives the dialog its Upload command.
// One answer of an account load that counts, with all the load held by then.
struct AccountNews {
  flickr::AccountAnswer answer = flickr::AccountAnswer::User;
  flickr::Account soFar;
};

class CSkyloftDlg : public CDialog {
 public:
  CSkyloftDlg(bool noCapture, SkyloftServices services);
  ~CSkyloftDlg() override;

  // The Upload button's command (the upload workflow). Without one, Upload does nothing.
  void SetUploadCommand(std::function<void(CSkyloftDlg&)> command) {
    m_uploadCommand = std::move(command);
  }

  // The settings operations' view of this dialog. The data exchange from the controls is part of
  // it only while the dialog has a window.
  settings::SettingsDialog SettingsView();
  const settings::SettingsLocation& SettingsLocation();
  // Reads the settings file into the fields; while the token's key is still unknown, all of it
  // but the token.
  void ReadSettingsFile();
  // For a run without the window: waits for the token's key, handling events meanwhile, then
  // reads the token.
  void WaitForTokenKey();
  // Save Settings As Default: takes the controls' contents and writes every value.
  void SaveSettings();
  void SaveSetting(std::string_view key);
  // Stores the run's token and leaves every other byte of the settings file as it is.
  void StoreToken();
  // Tells the user of a settings problem: a failed write every time, an unusable key or settings
  // file once.
  void ReportSettingsProblem(const settings::SettingsProblem& problem);

  const SkyloftServices& Services() const { return m_services; }
  RunState& Run() const { return *m_services.run; }
  const res::StringTable& Strings() const { return *m_services.strings; }
  // Message boxes, for the dialog and the workflow it runs.
  IMessageBoxes* MessageBoxes() const { return m_services.messageBoxes; }

  QIcon m_hIcon;
  settings::UploadOptions m_options;
  std::string m_setChoice;
  std::int32_t m_newSetPending = 0;
  std::string m_newSetTitle;
  std::string m_newSetDescription;
  std::int32_t m_silent = 0;
  std::int32_t m_noCapture = 0;

  // The handlers, public so the workflow and tests can run them as the buttons do.
  virtual void OnUpload();
  void OnChangeAuthorization();
  void OnNewSet();
  void OnAlwaysDisplay();
  void OnPrivate();
  void OnPublic();
  void OnClipboardNone();
  void OnClipboardImageUrl();
  void OnClipboardPageUrl();
  void OnClipboardHtml();
  void OnClipboardMarkdown();
  void OnClipboardBBCode();
  void OnHelp();
  QIcon OnQueryDragIcon() const { return m_hIcon; }

  // The preview's thumbnails, decoded off the window's thread once per version of the capture
  // file and size drawn.
  const ThumbnailCache& Thumbnails() const { return m_thumbnails; }
  // The account (token check, limits, sets), or the token's key before it, is being loaded; Upload
  // and New Set wait meanwhile.
  bool IsLoadingAccount() const {
    return m_firstFrameAwaited || m_tokenKey.IsBusy() || m_account.IsBusy();
  }
  // The set list shows the account's sets; without them the saved set is kept as it is.
  bool AreSetsShown() const { return m_setsShown; }
  // Upload was asked for (Enter or Alt+U) while connecting: it starts once the account is
  // loaded, unless an authorization or a failure comes first.
  bool IsUploadWaiting() const { return m_uploadWhenConnected; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange& dx) override;
  void OnPaint() override;
  void OnDestroy() override;

 private:
  void CentreOnScreen();
  void PutOptionsIntoControls();
  // Starts loading the account off the window's thread; the account line says it is connecting,
  // and Upload, New Set and Save Settings As Default wait until it is loaded.
  void LoadAccount(flickr::AccountSteps steps);
  // The account line and the buttons while connecting.
  void ShowConnecting();
  // The window's first frame goes out before anything else is asked of the machine (a decode or
  // a connection under way takes the processor from the window and the display server): the
  // account line says it is connecting meanwhile.
  void AwaitTheFirstFrame();
  // The preview's decode and the connection, once the first frame is out.
  void AfterTheFirstFrame();
  // Loads the account, after looking up the token's key and reading the token when the key is
  // still unknown.
  void ConnectOnceTheTokenKeyIsKnown();
  // Loads the account, then runs a Change Authorization pressed while waiting.
  void Connect();
  // Every later read or write of the token uses this key and never waits on the keyring again;
  // the token is read with it now.
  void TakeTokenKey(std::shared_ptr<const settings::KeyringTokenKey> key);
  bool IsTokenKeyUnknown() const { return static_cast<bool>(m_services.lookUpTokenKey); }
  // One answer of the load, as soon as it counts: the account line, the capture's check against
  // the account's limit, or the set list, before the slowest answer is in.
  void OnAccountAnswer(AccountNews news, flickr::AccountSteps steps);
  void OnAccountLoaded(flickr::Account account, flickr::AccountSteps steps);
  // The token check failed for a reason other than the token: the account line says why, the
  // dialog stays as without an authorization, and Try Again connects anew.
  void ShowNotConnected(const flickr::CallError& error);
  void OnRetryConnection();
  // Enter or Alt+U while connecting: true when kept for later (the key is then taken).
  bool WaitToUpload();
  // The stored token was not accepted: the authorization dialog, as the dialog opens.
  void AuthorizeAtStart();
  // Account line, Upload and New Set for a completed authorization, then the account's limits
  // and sets.
  void BecomeAuthorized();
  // Nothing more is loading: the controls that waited are usable again. Settings-only mode's Save
  // Settings stays usable without an account when saveWithout is set.
  void AccountSettled(bool authorized, bool saveWithout = false);
  void RefillSetList(bool authorized);
  void DrawPreview(class QPainter& painter);
  void FitPreviewTextToTheBox();
  // Checks the capture with the limit known so far (the account's, once loaded): one that cannot
  // be uploaded greys Upload, and the preview and the account line say why.
  void CheckTheCapture();
  // A capture mended or spoilt while the window is open is checked again at once, so Upload is
  // usable, or greyed with the reason, without reopening the window.
  void WatchTheCapture();
  void OnCaptureChanged();
  std::string CannotUploadText() const;
  void ShowAccountLine(const std::string& text);
  // The preview box in device pixels.
  QSize PreviewBoxPixels(qreal devicePixelRatio) const;

  SkyloftServices m_services;
  std::function<void(CSkyloftDlg&)> m_uploadCommand;
  std::set<std::string> m_reportedKeyProblems;
  // The run's token as the settings file held it when last read or written (SettingsDialog).
  std::string m_tokenOnFile;
  ThumbnailCache m_thumbnails;
  // How the capture fared when last checked.
  flickr::CaptureCheck m_capture;
  BackgroundCall<flickr::Account, AccountNews> m_account;
  BackgroundCall<std::shared_ptr<const settings::KeyringTokenKey>> m_tokenKey;
  bool m_firstFrameAwaited = false;
  // Change Authorization pressed before the connection started (before the token's key was
  // known, when its new token could not have been stored): it runs once it has.
  bool m_changeAuthorizationWhenConnecting = false;
  bool m_setsShown = false;
  // The load under way has filled the set list already: the user may have chosen from it since.
  bool m_setsFromThisLoad = false;
  // New Set is offered: always with a capture, in settings-only mode once the user authorized here.
  bool m_newSetOffered = true;
  // Enter or Alt+U while connecting, when the greyed Upload button would have lost them.
  std::unique_ptr<QObject> m_uploadKeys;
  // The capture file and its folder, watched while the window is open.
  std::unique_ptr<QFileSystemWatcher> m_captureWatch;
  // The last load left an authorized account (Upload waits only for the capture then).
  bool m_authorized = false;
  // What the account line says when the capture stands in its way no longer.
  std::string m_accountLine;
  bool m_uploadWhenConnected = false;
};

// The program's icon, at every size it ships in.
QIcon ProgramIcon();

}  // namespace ui
