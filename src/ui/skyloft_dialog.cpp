#include "ui/skyloft_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <span>
#include <utility>

#include "desktop/web_pages.h"
#include "ui/auth_dialog.h"
#include "ui/create_set_dialog.h"
#include "ui/error_reasons.h"
#include "ui/help_page.h"
#include "ui/set_list.h"
#include "ui/settings_problems.h"

// Static libraries register their resources explicitly.
static void InitProgramIconResource() {
  Q_INIT_RESOURCE(program_icon);
}

namespace ui {
namespace {

// How long the preview and the connection wait for the window's first paint at most.
constexpr std::chrono::milliseconds kFirstPaintWait{200};

int ClipboardButton(settings::ClipboardChoice choice) {
  switch (choice) {
    case settings::ClipboardChoice::None:
      return IDC_CLIPBOARD_NONE;
    case settings::ClipboardChoice::ImageUrl:
      return IDC_CLIPBOARD_IMAGE_URL;
    case settings::ClipboardChoice::PageUrl:
      return IDC_CLIPBOARD_PAGE_URL;
    case settings::ClipboardChoice::HtmlForImage:
      return IDC_CLIPBOARD_HTML;
    case settings::ClipboardChoice::Markdown:
      return IDC_CLIPBOARD_MARKDOWN;
    case settings::ClipboardChoice::BBCode:
      return IDC_CLIPBOARD_BBCODE;
  }
  return 0;  // a value from a hand-edited file: no button
}

// Enter, or Alt with the Upload button's mnemonic: the keys that press Upload.
bool PressesUpload(const QKeyEvent& key, const QAbstractButton* upload) {
  const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
  if ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier)
    return true;
  if (!upload) return false;
  const QKeySequence mnemonic = QKeySequence::mnemonic(upload->text());
  return !mnemonic.isEmpty() && mnemonic[0] == QKeyCombination(modifiers, Qt::Key(key.key()));
}

// Sees the keys that would press Upload while the greyed button cannot take them: on the window
// (where the focused control passes Enter on) and on the button (its mnemonic's shortcut).
class UploadKeys : public QObject {
 public:
  UploadKeys(QAbstractButton* upload, std::function<bool()> takeKey)
      : m_upload(upload), m_takeKey(std::move(takeKey)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool pressesUpload = (event->type() == QEvent::KeyPress &&
                                PressesUpload(static_cast<const QKeyEvent&>(*event), m_upload)) ||
                               (event->type() == QEvent::Shortcut && watched == m_upload);
    if (pressesUpload && m_takeKey()) return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  QAbstractButton* m_upload;
  std::function<bool()> m_takeKey;
};

// The options dialog's short words for what keeps a capture from being uploaded.
res::StringId CaptureFaultWords(flickr::CaptureFault fault) {
  switch (fault) {
    case flickr::CaptureFault::Missing:
      return res::IDS_CAPTURE_SHORT_MISSING;
    case flickr::CaptureFault::Folder:
      return res::IDS_CAPTURE_SHORT_FOLDER;
    case flickr::CaptureFault::NotRegular:
      return res::IDS_CAPTURE_SHORT_NOT_REGULAR;
    case flickr::CaptureFault::None:
    case flickr::CaptureFault::Unreadable:
      return res::IDS_CAPTURE_SHORT_UNREADABLE;
    case flickr::CaptureFault::Empty:
      return res::IDS_CAPTURE_SHORT_EMPTY;
    case flickr::CaptureFault::TooLarge:
      return res::IDS_CAPTURE_SHORT_TOO_LARGE;
    case flickr::CaptureFault::NotAPhoto:
      return res::IDS_CAPTURE_SHORT_NOT_A_PHOTO;
  }
  return res::IDS_CAPTURE_SHORT_UNREADABLE;
}

// One entry of a choice list: its text, and the settings' number for it.
struct ListedChoice {
  res::StringId text;
  std::int32_t value;
};

// The first entry of each list is its default; the others follow the service's own order.
constexpr ListedChoice kContentTypes[] = {
    {res::IDS_CONTENT_SCREENSHOT, static_cast<std::int32_t>(settings::ContentType::Screenshot)},
    {res::IDS_CONTENT_PHOTO, static_cast<std::int32_t>(settings::ContentType::Photo)},
    {res::IDS_CONTENT_OTHER, static_cast<std::int32_t>(settings::ContentType::Other)},
};
constexpr ListedChoice kSearchVisibilities[] = {
    {res::IDS_ACCOUNT_DEFAULT,
     static_cast<std::int32_t>(settings::SearchVisibility::AccountDefault)},
    {res::IDS_SEARCH_SHOWN, static_cast<std::int32_t>(settings::SearchVisibility::Shown)},
    {res::IDS_SEARCH_HIDDEN, static_cast<std::int32_t>(settings::SearchVisibility::Hidden)},
};
constexpr ListedChoice kSafetyLevels[] = {
    {res::IDS_ACCOUNT_DEFAULT, static_cast<std::int32_t>(settings::SafetyLevel::AccountDefault)},
    {res::IDS_SAFETY_SAFE, static_cast<std::int32_t>(settings::SafetyLevel::Safe)},
    {res::IDS_SAFETY_MODERATE, static_cast<std::int32_t>(settings::SafetyLevel::Moderate)},
    {res::IDS_SAFETY_RESTRICTED, static_cast<std::int32_t>(settings::SafetyLevel::Restricted)},
};

void FillChoiceList(QComboBox& combo, std::span<const ListedChoice> choices,
                    const res::StringTable& strings) {
  combo.clear();
  for (const ListedChoice& choice : choices)
    combo.addItem(QString::fromStdString(strings.Load(choice.text)), choice.value);
}

// The list's entry for the value, or its number from the selected entry.
template <typename Choice>
void DDX_Choice(CDataExchange& dx, int id, Choice& value) {
  auto* combo = dx.m_dialog.GetDlgItemAs<QComboBox>(id);
  if (!combo) return;
  if (dx.m_bSaveAndValidate) {
    if (combo->currentIndex() >= 0) value = static_cast<Choice>(combo->currentData().toInt());
    return;
  }
  const int index = combo->findData(static_cast<std::int32_t>(value));
  if (index >= 0) combo->setCurrentIndex(index);
}

void DDX_ListingChoices(CDataExchange& dx, settings::UploadOptions& options) {
  DDX_Choice(dx, IDC_CONTENT_TYPE, options.contentType);
  DDX_Choice(dx, IDC_SEARCH_VISIBILITY, options.searchVisibility);
  DDX_Choice(dx, IDC_SAFETY_LEVEL, options.safetyLevel);
}

int PrivacyButton(settings::Privacy privacy) {
  switch (privacy) {
    case settings::Privacy::Private:
      return IDC_PRIVATE;
    case settings::Privacy::Public:
      return IDC_PUBLIC;
  }
  return 0;
}

}  // namespace

QIcon ProgramIcon() {
  InitProgramIconResource();
  QIcon icon;
  for (const int size : {16, 32, 48, 128}) {
    // Read as the PNG it is: guessing the format would load and ask every image plugin first.
    QImageReader reader(QStringLiteral(":/klipso2flickr/icons/klipso2flickr-%1.png").arg(size),
                        "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

CSkyloftDlg::CSkyloftDlg(bool noCapture, SkyloftServices services)
    : CDialog(IDD_SKYLOFT_DIALOG), m_noCapture(noCapture ? 1 : 0), m_services(std::move(services)) {
  if (!m_services.strings && m_services.run) m_services.strings = &m_services.run->strings;
  OnCommand(IDC_CHANGE_AUTHORIZATION, [this] { OnChangeAuthorization(); });
  OnCommand(IDC_UPLOAD, [this] { OnUpload(); });
  OnCommand(IDC_PRIVATE, [this] { OnPrivate(); });
  OnCommand(IDC_PUBLIC, [this] { OnPublic(); });
  OnCommand(IDC_CLIPBOARD_NONE, [this] { OnClipboardNone(); });
  OnCommand(IDC_CLIPBOARD_IMAGE_URL, [this] { OnClipboardImageUrl(); });
  OnCommand(IDC_CLIPBOARD_PAGE_URL, [this] { OnClipboardPageUrl(); });
  OnCommand(IDC_CLIPBOARD_HTML, [this] { OnClipboardHtml(); });
  OnCommand(IDC_CLIPBOARD_MARKDOWN, [this] { OnClipboardMarkdown(); });
  OnCommand(IDC_CLIPBOARD_BBCODE, [this] { OnClipboardBBCode(); });
  OnCommand(IDC_NEW_SET, [this] { OnNewSet(); });
  OnCommand(IDC_SAVE_DEFAULTS, [this] { SaveSettings(); });
  OnCommand(IDC_ALWAYS_DISPLAY, [this] { OnAlwaysDisplay(); });
  OnCommand(ID_HELP, [this] { OnHelp(); });
  OnCommand(IDC_RETRY_CONNECTION, [this] { OnRetryConnection(); });
  m_thumbnails.SetOnReady([this] {
    if (Window()) Window()->update();
  });
}

CSkyloftDlg::~CSkyloftDlg() = default;

const settings::SettingsLocation& CSkyloftDlg::SettingsLocation() {
  if (!m_services.settingsLocation)
    m_services.settingsLocation = settings::DefaultSettingsLocation();
  return *m_services.settingsLocation;
}

settings::SettingsDialog CSkyloftDlg::SettingsView() {
  settings::SettingsDialog view{.options = m_options,
                                .setChoice = m_setChoice,
                                .noCapture = m_noCapture != 0,
                                .authToken = Run().credentials.token,
                                .exchangeFromControls = {}};
  if (Run().credentials.scheme == flickr::AuthScheme::OAuth)
    view.authTokenSecret = &Run().credentials.tokenSecret;
  if (Window()) view.exchangeFromControls = [this] { UpdateData(true); };
  view.reportProblem = [this](const settings::SettingsProblem& problem) {
    ReportSettingsProblem(problem);
  };
  view.tokenOnFile = &m_tokenOnFile;
  return view;
}

void CSkyloftDlg::StoreToken() {
  settings::SettingsDialog view = SettingsView();
  settings::StoreToken(view, SettingsLocation());
}

void CSkyloftDlg::ReportSettingsProblem(const settings::SettingsProblem& problem) {
  const std::string text = SettingsProblemText(problem, Strings());
  // A key or a settings file that cannot be used stays so until the user mends it; hearing of
  // it once per run is enough. A write that failed is told every time.
  if (problem.kind != settings::SettingsProblem::Kind::NotSaved &&
      !m_reportedKeyProblems.insert(text).second)
    return;
  if (IMessageBoxes* boxes = MessageBoxes())
    boxes->ShowMessage(text, {}, MessageIcon::Error, Window() ? this : nullptr);
}

void CSkyloftDlg::SaveSettings() {
  settings::SettingsDialog view = SettingsView();
  settings::SaveSettings(view, SettingsLocation());
}

void CSkyloftDlg::SaveSetting(std::string_view key) {
  settings::SettingsDialog view = SettingsView();
  settings::SaveSetting(view, key, SettingsLocation());
}

void CSkyloftDlg::ReadSettingsFile() {
  settings::SettingsDialog view = SettingsView();
  if (!IsTokenKeyUnknown()) {
    settings::LoadSettings(view, SettingsLocation());
    return;
  }
  // The token waits for its key: read without it, the file must neither give a token nor have
  // the key told as unusable.
  auto keyNotYetKnown = std::make_shared<settings::KeyringTokenKey>();
  keyNotYetKnown->fault = settings::KeyFault::KeyringFailed;
  settings::SettingsLocation withoutKey = SettingsLocation();
  withoutKey.keyring = std::move(keyNotYetKnown);
  view.reportProblem = [this](const settings::SettingsProblem& problem) {
    if (problem.kind != settings::SettingsProblem::Kind::KeyUnusable)
      ReportSettingsProblem(problem);
  };
  settings::LoadSettings(view, withoutKey);
}

void CSkyloftDlg::TakeTokenKey(std::shared_ptr<const settings::KeyringTokenKey> key) {
  m_services.lookUpTokenKey = nullptr;
  SettingsLocation();  // the folders, resolved when not given
  m_services.settingsLocation->keyring = std::move(key);
  // Only the token: the other settings are the user's to change in the window by now.
  settings::UploadOptions otherOptions;
  std::string otherSet;
  const settings::SettingsDialog view = SettingsView();
  settings::SettingsDialog tokenOnly{.options = otherOptions,
                                     .setChoice = otherSet,
                                     .noCapture = view.noCapture,
                                     .authToken = view.authToken,
                                     .exchangeFromControls = {},
                                     .authTokenSecret = view.authTokenSecret,
                                     .reportProblem = view.reportProblem,
                                     .tokenOnFile = view.tokenOnFile};
  settings::LoadSettings(tokenOnly, SettingsLocation());
}

void CSkyloftDlg::WaitForTokenKey() {
  if (!IsTokenKeyUnknown()) return;
  QEventLoop loop;
  m_tokenKey.Start(
      [lookUp = m_services.lookUpTokenKey](const std::atomic<bool>&) { return lookUp(); },
      [this, &loop](std::shared_ptr<const settings::KeyringTokenKey> key) {
        TakeTokenKey(std::move(key));
        loop.quit();
      });
  loop.exec();
}

void CSkyloftDlg::ShowConnecting() {
  m_authorized = false;
  ShowAccountLine(Strings().Load(res::IDS_CONNECTING));
  ShowDlgItem(IDC_RETRY_CONNECTION, false);
  EnableDlgItem(IDC_UPLOAD, false);
  EnableDlgItem(IDC_NEW_SET, false);
  // Saving now would store the set list's emptiness as the user's set.
  EnableDlgItem(IDC_SAVE_DEFAULTS, false);
}

void CSkyloftDlg::AwaitTheFirstFrame() {
  ShowConnecting();
  m_firstFrameAwaited = true;
  // A window that is not painted (its workspace is not shown) connects all the same.
  QTimer::singleShot(kFirstPaintWait, Window(), [this] { AfterTheFirstFrame(); });
}

void CSkyloftDlg::AfterTheFirstFrame() {
  if (!std::exchange(m_firstFrameAwaited, false) || !Window() || IsEnded()) return;
  if (!m_noCapture && m_capture.Passed())
    m_thumbnails.Get(m_services.capturePath, PreviewBoxPixels(Window()->devicePixelRatioF()));
  ConnectOnceTheTokenKeyIsKnown();
}

void CSkyloftDlg::ConnectOnceTheTokenKeyIsKnown() {
  if (!IsTokenKeyUnknown()) {
    Connect();
    return;
  }
  m_tokenKey.Start(
      [lookUp = m_services.lookUpTokenKey](const std::atomic<bool>&) { return lookUp(); },
      [this](std::shared_ptr<const settings::KeyringTokenKey> key) {
        TakeTokenKey(std::move(key));
        Connect();
      });
}

void CSkyloftDlg::Connect() {
  LoadAccount(flickr::AccountSteps::CheckTokenFirst);
  if (std::exchange(m_changeAuthorizationWhenConnecting, false)) OnChangeAuthorization();
}

void CSkyloftDlg::DoDataExchange(CDataExchange& dx) {
  DDX_Text(dx, IDC_TITLE, m_options.title);
  DDX_Text(dx, IDC_DESCRIPTION, m_options.description);
  DDX_Text(dx, IDC_TAGS, m_options.tags);
  // Without the account's sets the list is empty: the saved set stays the choice, so saving
  // never stores that emptiness in its place.
  if (m_setsShown) {
    DDX_CBString(dx, IDC_SET_LIST, m_setChoice);
  } else {
    m_setChoice = m_options.setName;
  }
  DDX_Check(dx, IDC_FRIENDS, m_options.friends);
  DDX_Check(dx, IDC_FAMILY, m_options.family);
  DDX_ListingChoices(dx, m_options);
}

bool CSkyloftDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The program sets its icon for every window at start-up; it is decoded again only for a
  // dialog running without it.
  if (m_hIcon.isNull())
    m_hIcon =
        QGuiApplication::windowIcon().isNull() ? ProgramIcon() : QGuiApplication::windowIcon();
  Window()->setWindowIcon(m_hIcon);
  CentreOnScreen();

  ReadSettingsFile();
  PutOptionsIntoControls();
  m_newSetOffered = !m_noCapture;
  if (m_noCapture) {
    SetDlgItemText(IDC_UPLOAD, Strings().Load(res::IDS_SAVE_SETTINGS));
    EnableDlgItem(IDC_NEW_SET, false);
    ShowDlgItem(IDC_SAVE_DEFAULTS, false);
  }
  if (m_options.privacy == settings::Privacy::Public) {
    EnableDlgItem(IDC_FRIENDS, false);
    EnableDlgItem(IDC_FAMILY, false);
  }

  // The capture is checked before the window comes up, so the first paint says what is wrong
  // with it; its preview is decoded once the first frame is out.
  FitPreviewTextToTheBox();
  if (!m_noCapture) {
    CheckTheCapture();
    WatchTheCapture();
  }
  if (!m_noCapture && m_capture.Passed()) {
    // The frame and its text stand for a preview that cannot be had: hidden now, not by the first
    // paint, which would then have to paint the window once more.
    ShowDlgItem(IDC_PREVIEW_BOX, false);
    ShowDlgItem(IDC_NO_PREVIEW, false);
  }

  // The window is usable at once; the service's answers fill it in when they arrive. Whoever
  // watches modal runs sees this one once the account is loaded.
  DeferModalHook();
  AwaitTheFirstFrame();
  // The focus starts in the title, so Enter presses Upload, the default button. Users type at
  // once: Upload asked for while connecting is kept, and starts once connected.
  if (QWidget* title = GetDlgItem(IDC_TITLE)) title->setFocus(Qt::OtherFocusReason);
  m_uploadWhenConnected = false;
  auto* upload = GetDlgItemAs<QAbstractButton>(IDC_UPLOAD);
  m_uploadKeys = std::make_unique<UploadKeys>(upload, [this] { return WaitToUpload(); });
  Window()->installEventFilter(m_uploadKeys.get());
  if (upload) upload->installEventFilter(m_uploadKeys.get());
  return false;
}

bool CSkyloftDlg::WaitToUpload() {
  if (m_noCapture || !m_capture.Passed() || !IsLoadingAccount() || IsDlgItemEnabled(IDC_UPLOAD))
    return false;
  m_uploadWhenConnected = true;
  ShowAccountLine(Strings().Load(res::IDS_UPLOAD_WHEN_CONNECTED));
  return true;
}

void CSkyloftDlg::OnDestroy() {
  // A load still under way is called off; its answer has no window to go to.
  m_account.Cancel();
  m_tokenKey.Cancel();
  m_firstFrameAwaited = false;
  m_changeAuthorizationWhenConnecting = false;
  m_uploadWhenConnected = false;
  m_uploadKeys.reset();
  m_captureWatch.reset();
}

void CSkyloftDlg::LoadAccount(flickr::AccountSteps steps) {
  ShowConnecting();
  m_setsFromThisLoad = false;
  // The load works on a copy of the run's inputs: the run may change or go meanwhile.
  m_account.Start(
      [run = Run(), steps](const std::atomic<bool>& cancel,
                           const BackgroundCall<flickr::Account, AccountNews>::Tell& tell) {
        return flickr::LoadAccount(
            *run.Client(&cancel), steps, &cancel,
            [&tell](flickr::AccountAnswer answer, const flickr::Account& soFar) {
              tell({.answer = answer, .soFar = soFar});
            });
      },
      [this, steps](flickr::Account account) { OnAccountLoaded(std::move(account), steps); },
      [this, steps](AccountNews news) { OnAccountAnswer(std::move(news), steps); });
}

void CSkyloftDlg::OnAccountAnswer(AccountNews news, flickr::AccountSteps steps) {
  RunState& run = Run();
  // A grant just obtained named its user; the load does not check it again.
  if (steps == flickr::AccountSteps::LimitsAndSets) news.soFar.user = run.account.user;
  run.account = std::move(news.soFar);
  switch (news.answer) {
    case flickr::AccountAnswer::User:
      // An upload asked for meanwhile keeps its line until it starts.
      if (!m_uploadWhenConnected) ShowAccountLine(run.account.user.userName);
      break;
    case flickr::AccountAnswer::Limits:
      if (!m_noCapture) CheckTheCapture();
      break;
    case flickr::AccountAnswer::Sets:
      RefillSetList(true);
      m_setsFromThisLoad = true;
      break;
  }
}

void CSkyloftDlg::OnAccountLoaded(flickr::Account account, flickr::AccountSteps steps) {
  RunState& run = Run();
  // A grant just obtained named its user; the load did not check it again.
  if (steps == flickr::AccountSteps::LimitsAndSets) account.user = run.account.user;
  run.account = std::move(account);
  const flickr::AccountCalls& calls = run.account.calls;
  if (calls.tokenChecked && !calls.tokenAccepted) {
    const flickr::CallError error = run.account.tokenError;
    const std::string notChecked =
        TokenCheckFailureText(error, Strings(), m_services.configurationFile);
    if (notChecked.empty()) {
      AuthorizeAtStart();
      return;
    }
    // Not the token's fault: the stored one is kept and no authorization is started for it.
    m_uploadWhenConnected = false;  // the user reads why first
    if (IMessageBoxes* boxes = MessageBoxes())
      boxes->ShowMessage(notChecked, {}, MessageIcon::Error, this);
    ShowNotConnected(error);
    return;
  }
  // The account's own limit is known now.
  if (!m_noCapture) CheckTheCapture();
  ShowAccountLine(run.account.user.userName);
  AccountSettled(true);
}

void CSkyloftDlg::ShowNotConnected(const flickr::CallError& error) {
  // The window may have closed while the message was up.
  if (!Window() || IsEnded()) return;
  ShowAccountLine(
      FormatText(Strings().Load(res::IDS_ACCOUNT_NOT_CONNECTED), {ReasonText(error, Strings())}));
  // A key the service refuses stays refused until the configuration changes.
  if (!flickr::IsKeyRefused(error)) {
    if (!GetDlgItem(IDC_RETRY_CONNECTION)) {
      AddControl({IDC_RETRY_CONNECTION, ControlKind::PushButton,
                  Strings().Load(res::IDS_RETRY_CONNECTION), 230, 16, 54, 14});
    }
    ShowDlgItem(IDC_RETRY_CONNECTION, true);
  }
  // Last, because whoever watches the modal run sees the dialog from here on. The settings are
  // the user's own: saving them needs no connection, and the set the list cannot show is kept.
  AccountSettled(false, true);
}

void CSkyloftDlg::OnRetryConnection() {
  LoadAccount(flickr::AccountSteps::CheckTokenFirst);
}

void CSkyloftDlg::AuthorizeAtStart() {
  // An upload asked for before does not outlast an authorization the user had not expected.
  m_uploadWhenConnected = false;
  ShowAccountLine(Strings().Load(res::IDS_NOT_AUTHORIZED));
  CFlickrAuthDlg authorization(Run(), {m_services.messageBoxes, m_services.webPages}, this);
  if (authorization.DoModal() == IDOK) {
    SaveSetting("authtoken");
    BecomeAuthorized();
    return;
  }
  AccountSettled(false);
}

void CSkyloftDlg::AccountSettled(bool authorized, bool saveWithout) {
  m_authorized = authorized;
  EnableDlgItem(IDC_UPLOAD, (authorized && m_capture.Passed()) || (saveWithout && m_noCapture));
  EnableDlgItem(IDC_NEW_SET, authorized && m_newSetOffered);
  EnableDlgItem(IDC_SAVE_DEFAULTS, true);
  if (!authorized || !std::exchange(m_setsFromThisLoad, false)) RefillSetList(authorized);
  ModalRunReady();
  const bool uploadNow = std::exchange(m_uploadWhenConnected, false) && authorized;
  // After this answer has been handled, as if the button were pressed now.
  if (uploadNow && Window()) {
    QMetaObject::invokeMethod(
        Window(),
        [this] {
          if (Window() && IsDlgItemEnabled(IDC_UPLOAD) && !IsEnded()) OnUpload();
        },
        Qt::QueuedConnection);
  }
}

void CSkyloftDlg::CentreOnScreen() {
  QDialog* window = Window();
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->geometry();
    window->move(area.x() + area.width() / 2 - window->width() / 2,
                 area.y() + area.height() / 2 - window->height() / 2);
  }
  window->show();
  window->raise();
}

void CSkyloftDlg::PutOptionsIntoControls() {
  SetDlgItemText(IDC_TITLE, m_options.title);
  SetDlgItemText(IDC_DESCRIPTION, m_options.description);
  SetDlgItemText(IDC_TAGS, m_options.tags);
  CheckRadioButton(IDC_CLIPBOARD_NONE, IDC_CLIPBOARD_PAGE_URL,
                   ClipboardButton(m_options.clipboard));
  // The later choices have ids of their own, outside the first four's range.
  for (const int button : {IDC_CLIPBOARD_MARKDOWN, IDC_CLIPBOARD_BBCODE})
    CheckDlgButton(button, button == ClipboardButton(m_options.clipboard));
  CheckRadioButton(IDC_PRIVATE, IDC_PUBLIC, PrivacyButton(m_options.privacy));
  CheckDlgButton(IDC_FRIENDS, m_options.friends != 0);
  CheckDlgButton(IDC_FAMILY, m_options.family != 0);
  CheckDlgButton(IDC_ALWAYS_DISPLAY, m_options.alwaysDisplay != 0);
  const std::pair<int, std::span<const ListedChoice>> lists[] = {
      {IDC_CONTENT_TYPE, kContentTypes},
      {IDC_SEARCH_VISIBILITY, kSearchVisibilities},
      {IDC_SAFETY_LEVEL, kSafetyLevels},
  };
  for (const auto& [id, choices] : lists) {
    if (auto* combo = GetDlgItemAs<QComboBox>(id)) FillChoiceList(*combo, choices, Strings());
  }
  // Filled only now: the lists hold nothing when the dialog's first exchange runs.
  CDataExchange toControls(*this, false);
  DDX_ListingChoices(toControls, m_options);
}

void CSkyloftDlg::BecomeAuthorized() {
  m_newSetOffered = true;
  LoadAccount(flickr::AccountSteps::LimitsAndSets);
}

void CSkyloftDlg::RefillSetList(bool authorized) {
  auto* combo = GetDlgItemAs<QComboBox>(IDC_SET_LIST);
  if (!combo) return;
  combo->clear();
  m_setsShown = authorized;
  if (authorized) FillSetList(flickr::ListedPhotosets(Run().account), m_options, Strings(), *combo);
}

void CSkyloftDlg::OnUpload() {
  if (m_uploadCommand) m_uploadCommand(*this);
}

void CSkyloftDlg::OnChangeAuthorization() {
  if (m_firstFrameAwaited || m_tokenKey.IsBusy()) {
    m_changeAuthorizationWhenConnecting = true;
    return;
  }
  m_uploadWhenConnected = false;
  // What is still loading belongs to the authorization being replaced; its answer must not
  // arrive (and perhaps ask for an authorization of its own) while this one runs.
  const bool wasLoading = m_account.IsBusy();
  m_account.Cancel();
  // The stored token stays, in the run and in the file, until a new one has been obtained:
  // a cancelled or failed change leaves the account exactly as it was.
  CFlickrAuthDlg authorization(Run(), {m_services.messageBoxes, m_services.webPages}, this);
  if (authorization.DoModal() != IDOK) {
    if (wasLoading) LoadAccount(flickr::AccountSteps::CheckTokenFirst);
    return;
  }
  SaveSetting("authtoken");
  auto* combo = GetDlgItemAs<QComboBox>(IDC_SET_LIST);
  if (combo) combo->clear();
  m_setsShown = false;
  m_newSetPending = 0;
  BecomeAuthorized();  // the list is filled when the account's sets arrive
}

void CSkyloftDlg::OnNewSet() {
  CFlickrCreateSetDlg createSet(Strings(), MessageBoxes(), this);
  if (createSet.DoModal() != IDOK) return;
  auto* combo = GetDlgItemAs<QComboBox>(IDC_SET_LIST);
  if (!combo || combo->count() < 1) return;
  // Only the entry typed the previous time is replaced, never one of the account's sets.
  if (m_newSetPending == 1) combo->removeItem(1);
  combo->insertItem(1, QString::fromStdString(createSet.m_title));
  combo->setCurrentIndex(1);
  m_newSetTitle = createSet.m_title;
  m_newSetDescription = createSet.m_description;
  m_newSetPending = 1;
}

void CSkyloftDlg::OnAlwaysDisplay() {
  if (m_options.alwaysDisplay == 0) {
    m_options.alwaysDisplay = 1;
    return;
  }
  m_options.alwaysDisplay = 0;
  if (IMessageBoxes* boxes = MessageBoxes()) {
    boxes->ShowMessage(Strings().Load(res::IDS_ALWAYS_DISPLAY_OFF_TEXT),
                       Strings().Load(res::IDS_ALWAYS_DISPLAY_OFF_CAPTION),
                       MessageIcon::Information, this);
  }
}

void CSkyloftDlg::OnPrivate() {
  m_options.privacy = settings::Privacy::Private;
  EnableDlgItem(IDC_FRIENDS, true);
  EnableDlgItem(IDC_FAMILY, true);
}

void CSkyloftDlg::OnPublic() {
  m_options.privacy = settings::Privacy::Public;
  EnableDlgItem(IDC_FRIENDS, false);
  EnableDlgItem(IDC_FAMILY, false);
}

void CSkyloftDlg::OnClipboardNone() {
  m_options.clipboard = settings::ClipboardChoice::None;
}
void CSkyloftDlg::OnClipboardImageUrl() {
  m_options.clipboard = settings::ClipboardChoice::ImageUrl;
}
void CSkyloftDlg::OnClipboardPageUrl() {
  m_options.clipboard = settings::ClipboardChoice::PageUrl;
}
void CSkyloftDlg::OnClipboardHtml() {
  m_options.clipboard = settings::ClipboardChoice::HtmlForImage;
}
void CSkyloftDlg::OnClipboardMarkdown() {
  m_options.clipboard = settings::ClipboardChoice::Markdown;
}
void CSkyloftDlg::OnClipboardBBCode() {
  m_options.clipboard = settings::ClipboardChoice::BBCode;
}

void CSkyloftDlg::OnHelp() {
  if (m_services.webPages) OpenHelpPage(Strings(), *m_services.webPages);
}

void CSkyloftDlg::OnPaint() {
  QDialog* window = Window();
  // After this frame has been flushed, not before.
  if (m_firstFrameAwaited)
    QMetaObject::invokeMethod(
        window, [this] { AfterTheFirstFrame(); }, Qt::QueuedConnection);
  QPainter painter(window);
  if (window->isMinimized()) {
    const QSize iconSize(32, 32);
    const int x = (window->width() - iconSize.width() + 1) / 2;
    const int y = (window->height() - iconSize.height() + 1) / 2;
    m_hIcon.paint(&painter, QRect(QPoint(x, y), iconSize));
    return;
  }
  DrawPreview(painter);
}

QSize CSkyloftDlg::PreviewBoxPixels(qreal devicePixelRatio) const {
  QWidget* box = GetDlgItem(IDC_PREVIEW_BOX);
  if (!box) return {};
  return DevicePixels(box->size(), devicePixelRatio);
}

void CSkyloftDlg::DrawPreview(QPainter& painter) {
  QWidget* box = GetDlgItem(IDC_PREVIEW_BOX);
  if (!box) return;
  // Without a capture, or with one that cannot be uploaded, the frame holds a text saying so.
  if (m_noCapture || !m_capture.Passed()) {
    ShowDlgItem(IDC_PREVIEW_BOX, true);
    ShowDlgItem(IDC_NO_PREVIEW, true);
    return;
  }
  // Drawn for the pixels this paint reaches (the screen's, or an image's the dialog is rendered
  // into). Until the decode arrives the area stays empty; the window does not wait for it, and
  // its first frame does not share the processor with it.
  if (m_firstFrameAwaited) return;
  const qreal ratio = DevicePixelRatioOf(painter);
  const QImage& thumbnail = m_thumbnails.Get(m_services.capturePath, PreviewBoxPixels(ratio));
  // A photo the service takes in a format no image reader here knows: the frame says so.
  const bool unreadable = thumbnail.isNull() && !m_thumbnails.IsDecoding();
  ShowDlgItem(IDC_PREVIEW_BOX, unreadable);
  ShowDlgItem(IDC_NO_PREVIEW, unreadable);
  if (thumbnail.isNull()) return;
  painter.drawImage(PreviewPlacement(box->geometry(), thumbnail.size(), ratio), thumbnail);
}

// Its text may take several lines: it fills the frame's inside, centred both ways.
void CSkyloftDlg::FitPreviewTextToTheBox() {
  QWidget* box = GetDlgItem(IDC_PREVIEW_BOX);
  auto* text = GetDlgItemAs<QLabel>(IDC_NO_PREVIEW);
  if (!box || !text) return;
  const QRect margin = MapDialogRect(Units(), 0, 0, 4, 4);
  // The frame's line runs half a text line below its top edge.
  const int line = QFontMetrics(box->font()).height() / 2;
  text->setGeometry(box->geometry().adjusted(margin.width(), line + margin.height(),
                                             -margin.width(), -margin.height()));
  text->setAlignment(Qt::AlignCenter);
}

void CSkyloftDlg::CheckTheCapture() {
  m_capture = flickr::CheckCapture(m_services.capturePath,
                                   flickr::UploadLimitBytes(Run().account.status), Strings());
  const bool refused = !m_capture.Passed();
  const ControlTemplate* plain = FindControlTemplate(*Template(), IDC_NO_PREVIEW);
  SetDlgItemText(IDC_NO_PREVIEW, refused ? CannotUploadText() : std::string(plain->text));
  // The whole sentence, with the capture's path, where the short words are.
  const QString sentence = QString::fromStdString(m_capture.message);
  for (const int id : {IDC_NO_PREVIEW, IDC_ACCOUNT}) {
    if (QWidget* widget = GetDlgItem(id)) widget->setToolTip(sentence);
  }
  if (refused) {
    EnableDlgItem(IDC_UPLOAD, false);
    SetDlgItemText(IDC_ACCOUNT, CannotUploadText());
  }
  if (Window()) Window()->update();
}

void CSkyloftDlg::WatchTheCapture() {
  const QString path = QString::fromStdString(m_services.capturePath);
  if (path.isEmpty() || !Window()) return;
  m_captureWatch = std::make_unique<QFileSystemWatcher>();
  // The folder too: a capture that does not exist yet, or one an editor saves by replacing it.
  const QString folder = QFileInfo(path).absolutePath();
  m_captureWatch->addPath(folder);
  if (QFileInfo::exists(path)) m_captureWatch->addPath(path);
  QObject::connect(m_captureWatch.get(), &QFileSystemWatcher::fileChanged, Window(),
                   [this](const QString&) { OnCaptureChanged(); });
  QObject::connect(m_captureWatch.get(), &QFileSystemWatcher::directoryChanged, Window(),
                   [this](const QString&) { OnCaptureChanged(); });
}

void CSkyloftDlg::OnCaptureChanged() {
  if (!Window() || IsEnded()) return;
  const QString path = QString::fromStdString(m_services.capturePath);
  if (m_captureWatch && QFileInfo::exists(path) && !m_captureWatch->files().contains(path))
    m_captureWatch->addPath(path);
  const bool refusedBefore = !m_capture.Passed();
  CheckTheCapture();
  if (!refusedBefore || !m_capture.Passed()) return;
  // Mended: the account line and Upload are the account's again.
  SetDlgItemText(IDC_ACCOUNT, m_accountLine);
  if (!IsLoadingAccount()) EnableDlgItem(IDC_UPLOAD, m_authorized);
}

std::string CSkyloftDlg::CannotUploadText() const {
  return FormatText(Strings().Load(res::IDS_CANNOT_UPLOAD),
                    {Strings().Load(CaptureFaultWords(m_capture.fault))});
}

// What stops the upload comes before how the account stands: with such a capture, nothing the
// account does makes Upload usable.
void CSkyloftDlg::ShowAccountLine(const std::string& text) {
  m_accountLine = text;
  SetDlgItemText(IDC_ACCOUNT, m_capture.Passed() ? text : CannotUploadText());
}

}  // namespace ui
