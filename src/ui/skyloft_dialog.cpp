#include "ui/skyloft_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "ui/auth_dialog.h"
#include "ui/create_set_dialog.h"
#include "ui/set_list.h"
#include "ui/settings_problems.h"

// Static libraries register their resources explicitly.
static void InitProgramIconResource() {
  Q_INIT_RESOURCE(program_icon);
}

namespace ui {
namespace {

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
  }
  return 0;  // a value from a hand-edited file: no button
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
    icon.addFile(QStringLiteral(":/klipso2flickr/icons/klipso2flickr-%1.png").arg(size),
                 QSize(size, size));
  }
  return icon;
}

CSkyloftDlg::CSkyloftDlg(bool noCapture, SkyloftServices services)
    : CDialog(IDD_SKYLOFT_DIALOG), m_noCapture(noCapture ? 1 : 0), m_services(std::move(services)) {
  if (!m_services.strings && m_services.session)
    m_services.strings = &m_services.session->m_strings;
  OnCommand(IDC_CHANGE_AUTHORIZATION, [this] { OnChangeAuthorization(); });
  OnCommand(IDC_UPLOAD, [this] { OnUpload(); });
  OnCommand(IDC_PRIVATE, [this] { OnPrivate(); });
  OnCommand(IDC_PUBLIC, [this] { OnPublic(); });
  OnCommand(IDC_CLIPBOARD_NONE, [this] { OnClipboardNone(); });
  OnCommand(IDC_CLIPBOARD_IMAGE_URL, [this] { OnClipboardImageUrl(); });
  OnCommand(IDC_CLIPBOARD_PAGE_URL, [this] { OnClipboardPageUrl(); });
  OnCommand(IDC_CLIPBOARD_HTML, [this] { OnClipboardHtml(); });
  OnCommand(IDC_NEW_SET, [this] { OnNewSet(); });
  OnCommand(IDC_SAVE_DEFAULTS, [this] { SaveSettings(); });
  OnCommand(IDC_ALWAYS_DISPLAY, [this] { OnAlwaysDisplay(); });
  OnCommand(ID_HELP, [this] { OnHelp(); });
}

CSkyloftDlg::~CSkyloftDlg() {
  if (m_services.session && m_services.session->m_ownerDialog == this)
    m_services.session->m_ownerDialog = nullptr;
}

const settings::SettingsLocation& CSkyloftDlg::SettingsLocation() {
  if (!m_services.settingsLocation)
    m_services.settingsLocation = settings::DefaultSettingsLocation();
  return *m_services.settingsLocation;
}

settings::SettingsDialog CSkyloftDlg::SettingsView() {
  settings::SettingsDialog view{.options = m_options,
                                .setChoice = m_setChoice,
                                .noCapture = m_noCapture != 0,
                                .authToken = Session().m_authToken,
                                .exchangeFromControls = {}};
  if (Session().m_authScheme == flickr::AuthScheme::OAuth)
    view.authTokenSecret = &Session().m_authTokenSecret;
  if (Window()) view.exchangeFromControls = [this] { UpdateData(true); };
  view.reportProblem = [this](const settings::SettingsProblem& problem) {
    ReportSettingsProblem(problem);
  };
  return view;
}

void CSkyloftDlg::StoreToken() {
  settings::SettingsDialog view = SettingsView();
  settings::StoreToken(view, SettingsLocation());
}

flickr::IMessageBoxes* CSkyloftDlg::MessageBoxes() const {
  return m_services.messageBoxes ? m_services.messageBoxes : Session().m_services.messageBoxes;
}

void CSkyloftDlg::ReportSettingsProblem(const settings::SettingsProblem& problem) {
  const std::string text = SettingsProblemText(problem, Strings());
  // The key's problem stays until the user mends it; hearing of it once per run is enough.
  if (problem.kind == settings::SettingsProblem::Kind::KeyUnusable &&
      !m_reportedKeyProblems.insert(text).second)
    return;
  if (flickr::IMessageBoxes* boxes = MessageBoxes())
    boxes->ShowMessage(text, {}, flickr::MessageIcon::Exclamation, Window() ? this : nullptr);
}

void CSkyloftDlg::SaveSettings() {
  settings::SettingsDialog view = SettingsView();
  settings::SaveSettings(view, SettingsLocation());
}

void CSkyloftDlg::SaveSetting(std::string_view key) {
  settings::SettingsDialog view = SettingsView();
  settings::SaveSetting(view, key, SettingsLocation());
}

void CSkyloftDlg::DoDataExchange(CDataExchange& dx) {
  DDX_Text(dx, IDC_TITLE, m_options.title);
  DDX_Text(dx, IDC_DESCRIPTION, m_options.description);
  DDX_Text(dx, IDC_TAGS, m_options.tags);
  DDX_CBString(dx, IDC_SET_LIST, m_setChoice);
  DDX_Check(dx, IDC_FRIENDS, m_options.friends);
  DDX_Check(dx, IDC_FAMILY, m_options.family);
}

bool CSkyloftDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  flickr::CFlickrSession& session = Session();
  session.m_ownerDialog = this;
  if (m_hIcon.isNull()) m_hIcon = ProgramIcon();
  Window()->setWindowIcon(m_hIcon);
  CentreOnScreen();

  settings::SettingsDialog view = SettingsView();
  settings::LoadSettings(view, SettingsLocation());
  PutOptionsIntoControls();
  if (m_noCapture) {
    SetDlgItemText(IDC_UPLOAD, Strings().Load(res::IDS_SAVE_SETTINGS));
    EnableDlgItem(IDC_NEW_SET, false);
    ShowDlgItem(IDC_SAVE_DEFAULTS, false);
  }
  if (m_options.privacy == settings::Privacy::Public) {
    EnableDlgItem(IDC_FRIENDS, false);
    EnableDlgItem(IDC_FAMILY, false);
  }

  bool authorized = session.CheckToken();
  if (authorized) {
    SetDlgItemText(IDC_ACCOUNT, session.m_userName);
    session.GetUploadStatus();
    session.GetPhotosets();
  } else {
    EnableDlgItem(IDC_UPLOAD, false);
    EnableDlgItem(IDC_NEW_SET, false);
    CFlickrAuthDlg authorization(session, this);
    if (authorization.DoModal() == IDOK) {
      authorized = true;
      SaveSetting("authtoken");
      BecomeAuthorized();
    }
  }
  RefillSetList(authorized);
  // The focus starts in the title, so Enter presses Upload, the default button.
  if (QWidget* title = GetDlgItem(IDC_TITLE)) title->setFocus(Qt::OtherFocusReason);
  return false;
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
  CheckRadioButton(IDC_PRIVATE, IDC_PUBLIC, PrivacyButton(m_options.privacy));
  CheckDlgButton(IDC_FRIENDS, m_options.friends != 0);
  CheckDlgButton(IDC_FAMILY, m_options.family != 0);
  CheckDlgButton(IDC_ALWAYS_DISPLAY, m_options.alwaysDisplay != 0);
}

void CSkyloftDlg::BecomeAuthorized() {
  flickr::CFlickrSession& session = Session();
  EnableDlgItem(IDC_UPLOAD, true);
  EnableDlgItem(IDC_NEW_SET, true);
  SetDlgItemText(IDC_ACCOUNT, session.m_userName);
  session.GetUploadStatus();
  session.GetPhotosets();
}

void CSkyloftDlg::RefillSetList(bool authorized) {
  auto* combo = GetDlgItemAs<QComboBox>(IDC_SET_LIST);
  if (!combo) return;
  combo->clear();
  if (authorized) FillSetList(Session().m_photosets, m_options, Strings(), *combo);
}

void CSkyloftDlg::OnUpload() {
  if (m_uploadCommand) m_uploadCommand(*this);
}

void CSkyloftDlg::OnChangeAuthorization() {
  flickr::CFlickrSession& session = Session();
  // The stored token stays, in the session and in the file, until a new one has been obtained:
  // a cancelled or failed change leaves the account exactly as it was.
  CFlickrAuthDlg authorization(session, this);
  if (authorization.DoModal() != IDOK) return;
  SaveSetting("authtoken");
  BecomeAuthorized();
  auto* combo = GetDlgItemAs<QComboBox>(IDC_SET_LIST);
  if (combo) combo->clear();
  m_newSetPending = 0;
  if (combo) FillSetList(session.m_photosets, m_options, Strings(), *combo);
}

void CSkyloftDlg::OnNewSet() {
  flickr::IMessageBoxes* boxes =
      m_services.messageBoxes ? m_services.messageBoxes : Session().m_services.messageBoxes;
  CFlickrCreateSetDlg createSet(Strings(), boxes, this);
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
  flickr::IMessageBoxes* boxes =
      m_services.messageBoxes ? m_services.messageBoxes : Session().m_services.messageBoxes;
  if (boxes) {
    boxes->ShowMessage(Strings().Load(res::IDS_ALWAYS_DISPLAY_OFF_TEXT),
                       Strings().Load(res::IDS_ALWAYS_DISPLAY_OFF_CAPTION),
                       flickr::MessageIcon::Information, this);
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

void CSkyloftDlg::OnHelp() {
  flickr::IWebPages* pages =
      m_services.webPages ? m_services.webPages : Session().m_services.webPages;
  const std::string url = Strings().Load(res::IDS_HELP_URL);
  if (!url.empty() && pages) pages->OpenWebPage(url);
}

void CSkyloftDlg::OnPaint() {
  QDialog* window = Window();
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

void CSkyloftDlg::DrawPreview(QPainter& painter) {
  QWidget* box = GetDlgItem(IDC_PREVIEW_BOX);
  if (!box) return;
  const QRect area = box->geometry();
  if (m_noCapture) {
    ShowDlgItem(IDC_NO_PREVIEW, true);
    return;
  }
  ShowDlgItem(IDC_PREVIEW_BOX, false);
  const QImage& thumbnail = m_thumbnails.Get(m_services.capturePath, area.size());
  if (!thumbnail.isNull()) painter.drawImage(area.topLeft(), thumbnail);
}

}  // namespace ui
