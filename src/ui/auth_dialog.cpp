#include "ui/auth_dialog.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>

#include "flickr/oauth.h"
#include "ui/error_reasons.h"
#include "ui/thread_handover.h"
#include "ui/web_pages.h"

namespace ui {
namespace {

// Where the lines added below the status line start, in dialog units.
constexpr int kFirstAddedLineTop = 82;

}  // namespace

CFlickrAuthDlg::CFlickrAuthDlg(flickr::CFlickrSession& session, CDialog* owner)
    : CDialog(IDD_FLICKR_AUTH, owner), m_session(session), m_relay(std::make_unique<QObject>()) {
  OnCommand(IDC_AUTHORIZE, [this] { OnAuthorize(); });
  OnCommand(IDHELP, [this] { OnHelp(); });
  OnCommand(IDC_AUTH_COPY_ADDRESS, [this] { OnCopyAddress(); });
}

CFlickrAuthDlg::~CFlickrAuthDlg() {
  StopReceiver();
}

bool CFlickrAuthDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (QWidget* heading = GetDlgItem(IDC_AUTH_HEADING)) {
    m_boldFont = heading->font();
    m_boldFont.setWeight(QFont::Bold);
    heading->setFont(m_boldFont);
    heading->update();
  }
  return true;
}

void CFlickrAuthDlg::OnAuthorize() {
  if (m_session.m_authScheme == flickr::AuthScheme::OAuth) {
    if (m_authStarted == 0) {
      StartOAuth();
    } else {
      ContinueOAuth();
    }
    return;
  }
  const res::StringTable& strings = m_session.m_strings;
  if (m_authStarted == 0) {
    if (!m_session.GetFrobAndAuthorize()) {
      ShowFailure(res::IDS_AUTH_FAILED, res::IDS_AUTH_FAILED_BECAUSE);
      return;
    }
    ShowAuthStarted(strings.Load(res::IDS_AUTH_RETURN_EXPLANATION));
    return;
  }
  if (m_session.GetToken()) {
    EndDialog(IDOK);
    return;
  }
  // The service refuses a frob the user has not agreed to yet; that calls for one plain hint.
  if (m_session.m_errorCode == flickr::kFrobNotGrantedError) {
    m_session.ShowMessage(strings.Load(res::IDS_AUTH_FINISH_IN_BROWSER), {},
                          flickr::MessageIcon::None, this);
    return;
  }
  ShowFailure(res::IDS_AUTH_INCOMPLETE, res::IDS_AUTH_INCOMPLETE_BECAUSE);
}

void CFlickrAuthDlg::ShowFailure(res::StringId plain, res::StringId withReason) {
  // The session shows the service's own refusals in the service's words (under OAuth, every
  // answer it could not accept); what it has not worded gets its reason here.
  const flickr::CallError& error = m_session.m_lastError;
  const bool oauth = m_session.m_authScheme == flickr::AuthScheme::OAuth;
  const bool worded =
      error.kind == flickr::ErrorKind::Service || (oauth && !flickr::IsTransferFailure(error));
  const res::StringTable& strings = m_session.m_strings;
  const std::string text = !error || worded
                               ? strings.Load(plain)
                               : FormatText(strings.Load(withReason), {ReasonText(error, strings)});
  m_session.ShowMessage(text, {}, flickr::MessageIcon::None, this);
}

void CFlickrAuthDlg::ShowAuthStarted(const std::string& explanation) {
  const res::StringTable& strings = m_session.m_strings;
  SetDlgItemText(IDC_AUTH_HEADING, strings.Load(res::IDS_AUTH_RETURN_HEADING));
  SetDlgItemText(IDC_AUTH_EXPLANATION, explanation);
  SetDlgItemText(IDC_AUTH_STATUS, strings.Load(res::IDS_AUTH_IN_PROGRESS));
  SetDlgItemText(IDC_AUTHORIZE, strings.Load(res::IDS_AUTH_CONTINUE));
  // Whatever the font and the web address, the texts show whole.
  for (const int id : {IDC_AUTH_HEADING, IDC_AUTH_EXPLANATION, IDC_AUTH_STATUS})
    m_grownPixels += GrowToFitText(id);
  m_authStarted = 1;
  ShowAuthorizationAddress();
  // Enter continues from here on, also from the code box.
  if (auto* button = GetDlgItemAs<QPushButton>(IDC_AUTHORIZE)) {
    button->setDefault(true);
    button->setFocus(Qt::OtherFocusReason);
  }
}

void CFlickrAuthDlg::StartOAuth() {
  StopReceiver();
  m_receiver = std::make_unique<flickr::OAuthCallbackReceiver>();
  flickr::OAuthCallbackOptions options;
  options.lifetime = m_callbackLifetime;
  // Runs on the receiver's thread: the work is queued to the UI thread. The relay outlives the
  // receiver's thread, and a queued call still pending when the relay goes is dropped with it.
  options.onFinished = [this, relay = m_relay.get()] {
    QMetaObject::invokeMethod(relay, HandOver([this] { OnCallbackFinished(); }),
                              Qt::QueuedConnection);
  };
  m_outOfBand = m_session.m_oauthOutOfBand || !m_receiver->Start(std::move(options));
  if (m_outOfBand) m_receiver.reset();
  const std::string callback =
      m_outOfBand ? std::string(flickr::kOAuthOutOfBand) : m_receiver->CallbackUrl();

  const auto expect = [this](const std::string& requestToken) {
    if (m_receiver) m_receiver->ExpectToken(requestToken);
  };
  if (!m_session.RequestOAuthAuthorization(callback, expect)) {
    StopReceiver();
    ShowFailure(res::IDS_AUTH_FAILED, res::IDS_AUTH_FAILED_BECAUSE);
    return;
  }
  ShowAuthStarted(m_session.m_strings.Load(m_outOfBand ? res::IDS_AUTH_CODE_EXPLANATION
                                                       : res::IDS_AUTH_CALLBACK_EXPLANATION));
  if (m_outOfBand) ShowCodeBox();
}

void CFlickrAuthDlg::ContinueOAuth() {
  std::string verifier;
  if (m_outOfBand) {
    verifier = GetDlgItemText(IDC_AUTH_CODE);
  } else if (m_receiver && m_receiver->State() == flickr::OAuthCallbackState::Received) {
    verifier = m_receiver->Verifier();
  }
  // Before the user has agreed there is nothing to exchange; the dialog waits on.
  if (verifier.empty()) {
    m_session.ShowMessage(m_session.m_strings.Load(res::IDS_AUTH_FINISH_IN_BROWSER), {},
                          flickr::MessageIcon::None, this);
    return;
  }
  if (m_session.CompleteOAuthAuthorization(verifier)) {
    StopReceiver();
    EndDialog(IDOK);
    return;
  }
  ShowFailure(res::IDS_AUTH_INCOMPLETE, res::IDS_AUTH_INCOMPLETE_BECAUSE);
}

void CFlickrAuthDlg::OnCallbackFinished() {
  // A wake-up that arrives after the run ended, or after a new start, finds nothing to do.
  if (!Window() || IsEnded() || m_authStarted != 1 || !m_receiver) return;
  switch (m_receiver->State()) {
    case flickr::OAuthCallbackState::Received:
      ContinueOAuth();
      break;
    case flickr::OAuthCallbackState::TimedOut:
      ShowPhaseOne();
      m_session.ShowMessage(m_session.m_strings.Load(res::IDS_AUTH_CALLBACK_TIMED_OUT), {},
                            flickr::MessageIcon::None, this);
      break;
    default:
      break;
  }
}

// The request token that the browser never brought back is given up; the button starts anew.
void CFlickrAuthDlg::ShowPhaseOne() {
  m_authStarted = 0;
  for (const int id : {IDC_AUTH_HEADING, IDC_AUTH_EXPLANATION, IDC_AUTH_STATUS, IDC_AUTHORIZE}) {
    if (const ControlTemplate* control = FindControlTemplate(*Template(), id))
      SetDlgItemText(id, control->text);
  }
  // Its address would ask the user to agree to a token nobody waits for any more.
  SetDlgItemText(IDC_AUTH_URL, "");
  if (auto* button = GetDlgItemAs<QPushButton>(IDC_AUTHORIZE)) button->setDefault(false);
}

void CFlickrAuthDlg::StopReceiver() {
  if (m_receiver) m_receiver->Stop();
}

void CFlickrAuthDlg::OnHelp() {
  if (m_session.m_services.webPages)
    OpenHelpPage(m_session.m_strings, *m_session.m_services.webPages);
}

void CFlickrAuthDlg::OnCopyAddress() {
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(QString::fromStdString(m_session.m_authPageUrl));
}

QWidget* CFlickrAuthDlg::AddLineControl(const ControlTemplate& control) {
  QWidget* widget = AddControl(control);
  // Template places are in dialog units; texts that grew have moved the lines below them.
  if (widget) widget->move(widget->x(), widget->y() + m_grownPixels);
  return widget;
}

int CFlickrAuthDlg::AddLineAboveButtons(int height) {
  const int top = kFirstAddedLineTop + m_addedHeight;
  const QRect grown = MapDialogRect(Units(), 0, 0, 0, height);
  const int extra = grown.height();
  for (const int id : {IDC_AUTHORIZE, IDCANCEL, IDHELP}) {
    if (QWidget* button = GetDlgItem(id)) button->move(button->x(), button->y() + extra);
  }
  for (QObject* child : Window()->children()) {
    auto* frame = qobject_cast<QWidget*>(child);
    // The "Account Information" frame surrounds the new line.
    if (frame && frame->inherits("QGroupBox"))
      frame->resize(frame->width(), frame->height() + extra);
  }
  Window()->setFixedSize(Window()->width(), Window()->height() + extra);
  m_addedHeight += height;
  return top;
}

// Desktops without a default browser open nothing; the address, selectable below the status
// line and with a button that copies it, lets the user take it to a browser by hand. When no
// program took the page, a line above it says so. The dialog grows to make room for them.
void CFlickrAuthDlg::ShowAuthorizationAddress() {
  const std::string& url = m_session.m_authPageUrl;
  if (url.empty() || !Window()) return;
  const res::StringTable& strings = m_session.m_strings;
  if (!m_session.m_authPageOpened && !GetDlgItem(IDC_AUTH_NO_BROWSER)) {
    const int top = AddLineAboveButtons(kAuthNoticeLineHeight);
    const std::string notice = strings.Load(res::IDS_AUTH_NO_BROWSER);
    AddLineControl({IDC_AUTH_NO_BROWSER, ControlKind::Static, notice, 13, top, 223, 8});
    m_grownPixels += GrowToFitText(IDC_AUTH_NO_BROWSER);
  }
  ShowDlgItem(IDC_AUTH_NO_BROWSER, !m_session.m_authPageOpened);
  if (!m_addressShown) {
    const int top = AddLineAboveButtons(kAuthAddressLineHeight);
    const std::string label = strings.Load(res::IDS_AUTH_ADDRESS_LABEL);
    const std::string copy = strings.Load(res::IDS_AUTH_COPY_ADDRESS);
    AddLineControl({IDC_STATIC, ControlKind::Static, label, 13, top + 3, 34, 8});
    AddLineControl({IDC_AUTH_URL, ControlKind::SelectableText, "", 49, top + 1, 124, 12});
    AddLineControl({IDC_AUTH_COPY_ADDRESS, ControlKind::PushButton, copy, 176, top, 60, 14});
    m_addressShown = true;
  }
  SetDlgItemText(IDC_AUTH_URL, url);
}

// The code box sits on its own line right above Continue and takes the focus, so the code can be
// pasted straight away.
void CFlickrAuthDlg::ShowCodeBox() {
  if (!Window()) return;
  if (!GetDlgItem(IDC_AUTH_CODE)) {
    const int top = AddLineAboveButtons(kAuthCodeLineHeight);
    const std::string label = m_session.m_strings.Load(res::IDS_AUTH_CODE_LABEL);
    AddLineControl({IDC_STATIC, ControlKind::Static, label, 13, top + 3, 68, 8});
    AddLineControl({IDC_AUTH_CODE, ControlKind::Edit, "", 86, top, 150, 12});
  }
  SetDlgItemText(IDC_AUTH_CODE, "");
  if (QWidget* box = GetDlgItem(IDC_AUTH_CODE)) box->setFocus();
}

}  // namespace ui
