#include "ui/auth_dialog.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "desktop/web_pages.h"
#include "flickr/oauth.h"
#include "ui/error_reasons.h"
#include "ui/help_page.h"

namespace ui {
namespace {

// Where the lines added below the status line start, in dialog units.
constexpr int kFirstAddedLineTop = 82;

// Enter in the code box presses Continue, whichever button Qt has made the default by then: the
// code is what Enter is for there, and cancelling would throw the user's authorization away.
class EnterPresses : public QObject {
 public:
  explicit EnterPresses(std::function<void()> press) : m_press(std::move(press)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const auto& key = static_cast<const QKeyEvent&>(*event);
      const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
      if (enter && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        m_press();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> m_press;
};

}  // namespace

CFlickrAuthDlg::CFlickrAuthDlg(RunState& run, AuthDialogServices services, CDialog* owner)
    : CDialog(IDD_FLICKR_AUTH, owner), m_run(run), m_services(services) {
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

void CFlickrAuthDlg::RunOffWindow(BackgroundCall<std::function<void()>>::Work work) {
  EnableDlgItem(IDC_AUTHORIZE, false);
  m_call.Start(std::move(work), [this](std::function<void()> deliver) {
    // An answer that arrives after the run ended finds nothing to do.
    if (!Window() || IsEnded()) return;
    EnableDlgItem(IDC_AUTHORIZE, true);
    deliver();
  });
}

template <typename T>
void CFlickrAuthDlg::CallService(
    std::function<flickr::Outcome<T>(const flickr::CFlickrSession&)> step,
    std::function<void(flickr::Outcome<T>)> done) {
  RunOffWindow([inputs = m_run, step = std::move(step),
                done = std::move(done)](const std::atomic<bool>& cancel) -> std::function<void()> {
    auto outcome = std::make_shared<flickr::Outcome<T>>(step(*inputs.Client(&cancel)));
    return [outcome, done] { done(std::move(*outcome)); };
  });
}

void CFlickrAuthDlg::OnAuthorize() {
  if (m_call.IsBusy()) return;
  if (IsOAuth()) {
    if (m_authStarted == 0) {
      StartOAuth();
    } else {
      ContinueOAuth();
    }
    return;
  }
  if (m_authStarted == 0) {
    CallService<std::string>(
        [](const flickr::CFlickrSession& client) { return client.GetFrob(); },
        [this](flickr::Outcome<std::string> frob) { OnFrob(std::move(frob)); });
    return;
  }
  CallService<flickr::Grant>(
      [frob = m_frob](const flickr::CFlickrSession& client) { return client.GetToken(frob); },
      [this](flickr::Outcome<flickr::Grant> grant) { OnGrant(std::move(grant)); });
}

void CFlickrAuthDlg::OnFrob(flickr::Outcome<std::string> frob) {
  if (!frob) {
    ShowFailure(frob.Error(), res::IDS_AUTH_FAILED, res::IDS_AUTH_FAILED_BECAUSE);
    return;
  }
  m_frob = std::move(*frob);
  OpenAuthorizationPage(m_run.Client()->AuthorizationPageUrl(m_frob), [this] {
    ShowAuthStarted(Strings().Load(res::IDS_AUTH_RETURN_EXPLANATION));
  });
}

void CFlickrAuthDlg::OnGrant(flickr::Outcome<flickr::Grant> grant) {
  if (grant) {
    StopReceiver();
    m_run.credentials = m_run.credentials.WithToken(grant->token, grant->tokenSecret);
    m_run.account.user = grant->user;
    EndDialog(IDOK);
    return;
  }
  const flickr::CallError& error = grant.Error();
  // The service refuses a frob the user has not agreed to yet; that calls for one plain hint.
  if (!IsOAuth() && error.kind == flickr::ErrorKind::Service &&
      error.serviceCode == flickr::kFrobNotGrantedError) {
    ShowMessage(Strings().Load(res::IDS_AUTH_FINISH_IN_BROWSER), MessageIcon::Information);
    return;
  }
  ShowFailure(error, res::IDS_AUTH_INCOMPLETE, res::IDS_AUTH_INCOMPLETE_BECAUSE);
}

void CFlickrAuthDlg::ShowMessage(const std::string& text, MessageIcon icon) {
  if (m_services.messageBoxes) m_services.messageBoxes->ShowMessage(text, {}, icon, this);
}

void CFlickrAuthDlg::ShowFailure(const flickr::CallError& error, res::StringId plain,
                                 res::StringId withReason) {
  // The service's own refusals are shown in its words (under OAuth, every answer it could not
  // accept), followed by the plain failure; what it has not worded gets its reason.
  const std::string refusal = AuthRefusalText(error, IsOAuth(), Strings());
  if (!refusal.empty()) ShowMessage(refusal, MessageIcon::Error);
  const bool worded =
      error.kind == flickr::ErrorKind::Service || (IsOAuth() && !flickr::IsTransferFailure(error));
  const bool withoutReason = !error || error.kind == flickr::ErrorKind::NotAuthorized || worded;
  ShowMessage(withoutReason
                  ? Strings().Load(plain)
                  : FormatText(Strings().Load(withReason), {ReasonText(error, Strings())}),
              MessageIcon::Error);
}

void CFlickrAuthDlg::OpenAuthorizationPage(const std::string& url, std::function<void()> then) {
  m_pageUrl = url;
  m_pageOpened = false;
  if (m_pageUrl.empty() || !m_services.webPages) {
    then();
    return;
  }
  // The desktop's handler may take seconds, or wait for the browser it started: the window goes
  // on meanwhile, and Cancel ends it at once.
  RunOffWindow([this, url, pages = m_services.webPages,
                then = std::move(then)](const std::atomic<bool>& cancel) -> std::function<void()> {
    const bool opened = !cancel.load() && pages->TryOpenWebPage(url);
    return [this, opened, then] {
      m_pageOpened = opened;
      then();
    };
  });
}

void CFlickrAuthDlg::ShowAuthStarted(const std::string& explanation) {
  const res::StringTable& strings = Strings();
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
  // Runs on the receiver's thread: the inbox brings the work to the window's thread, and drops
  // it once the dialog has gone.
  options.onFinished = [this, sender = m_inbox.MakeSender()] {
    sender.Post([this] { OnCallbackFinished(); });
  };
  m_outOfBand = m_run.hosts.oauthOutOfBand || !m_receiver->Start(std::move(options));
  if (m_outOfBand) m_receiver.reset();
  const std::string callback =
      m_outOfBand ? std::string(flickr::kOAuthOutOfBand) : m_receiver->CallbackUrl();
  CallService<flickr::OAuthRequest>(
      [callback](const flickr::CFlickrSession& client) {
        return client.RequestOAuthAuthorization(callback);
      },
      [this](flickr::Outcome<flickr::OAuthRequest> request) {
        OnOAuthRequest(std::move(request));
      });
}

void CFlickrAuthDlg::OnOAuthRequest(flickr::Outcome<flickr::OAuthRequest> request) {
  if (!request) {
    StopReceiver();
    ShowFailure(request.Error(), res::IDS_AUTH_FAILED, res::IDS_AUTH_FAILED_BECAUSE);
    return;
  }
  m_oauthRequest = std::move(*request);
  // The browser may come back before the page opener returns (some wait for the browser).
  if (m_receiver) m_receiver->ExpectToken(m_oauthRequest.token);
  OpenAuthorizationPage(m_oauthRequest.pageUrl, [this] {
    ShowAuthStarted(Strings().Load(m_outOfBand ? res::IDS_AUTH_CODE_EXPLANATION
                                               : res::IDS_AUTH_CALLBACK_EXPLANATION));
    if (m_outOfBand) {
      ShowCodeBox();
    } else {
      // A browser that came back while the opener ran found the dialog busy.
      OnCallbackFinished();
    }
  });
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
    ShowMessage(Strings().Load(res::IDS_AUTH_FINISH_IN_BROWSER), MessageIcon::Information);
    return;
  }
  CallService<flickr::Grant>(
      [request = m_oauthRequest, verifier](const flickr::CFlickrSession& client) {
        return client.CompleteOAuthAuthorization(request, verifier);
      },
      [this](flickr::Outcome<flickr::Grant> grant) { OnGrant(std::move(grant)); });
}

void CFlickrAuthDlg::OnCallbackFinished() {
  // A wake-up that arrives after the run ended, or after a new start, finds nothing to do.
  if (!Window() || IsEnded() || m_authStarted != 1 || !m_receiver || m_call.IsBusy()) return;
  switch (m_receiver->State()) {
    case flickr::OAuthCallbackState::Received:
      ContinueOAuth();
      break;
    case flickr::OAuthCallbackState::TimedOut:
      ShowPhaseOne();
      ShowMessage(Strings().Load(res::IDS_AUTH_CALLBACK_TIMED_OUT), MessageIcon::Error);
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
  if (m_services.webPages) OpenHelpPage(Strings(), *m_services.webPages);
}

void CFlickrAuthDlg::OnCopyAddress() {
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(QString::fromStdString(m_pageUrl));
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
  const std::string& url = m_pageUrl;
  if (url.empty() || !Window()) return;
  const res::StringTable& strings = Strings();
  if (!m_pageOpened && !GetDlgItem(IDC_AUTH_NO_BROWSER)) {
    const int top = AddLineAboveButtons(kAuthNoticeLineHeight);
    const std::string notice = strings.Load(res::IDS_AUTH_NO_BROWSER);
    AddLineControl({IDC_AUTH_NO_BROWSER, ControlKind::Static, notice, 13, top, 223, 8});
    m_grownPixels += GrowToFitText(IDC_AUTH_NO_BROWSER);
  }
  ShowDlgItem(IDC_AUTH_NO_BROWSER, !m_pageOpened);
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
    const std::string label = Strings().Load(res::IDS_AUTH_CODE_LABEL);
    AddLineControl({IDC_STATIC, ControlKind::Static, label, 13, top + 3, 68, 8});
    QWidget* box = AddLineControl({IDC_AUTH_CODE, ControlKind::Edit, "", 86, top, 150, 12});
    m_codeKeys = std::make_unique<EnterPresses>([this] { ClickDlgButton(IDC_AUTHORIZE); });
    if (box) box->installEventFilter(m_codeKeys.get());
  }
  SetDlgItemText(IDC_AUTH_CODE, "");
  if (QWidget* box = GetDlgItem(IDC_AUTH_CODE)) box->setFocus();
}

}  // namespace ui
