// The authorization dialog under OAuth against the sandbox service: the browser's return to the
// loopback receiver completes it by itself, Continue still works, and without a receiver the
// user types the service's code.

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "flickr/oauth.h"
#include "ui/auth_dialog.h"
#include "ui/oauth_test_browser.h"
#include "ui/sandbox_session.h"

namespace ui {
namespace {

using testing::AgreeAndReturn;
using testing::ModalScript;
using testing::WaitUntilEnded;

class OAuthAuthDialogTest : public testing::SandboxSessionTest {
 protected:
  void SetUp() override {
    SandboxSessionTest::SetUp();
    run.credentials.scheme = flickr::AuthScheme::OAuth;
  }

  // The pair the service issued last, as the run must hold it.
  void ExpectIssuedPair() {
    const auto issued = service->OAuthTokens();
    ASSERT_EQ(issued.size(), 1u) << "exactly one access token exchange";
    EXPECT_EQ(run.credentials.token, issued[0].token);
    EXPECT_EQ(run.credentials.tokenSecret, issued[0].secret);
  }

  const std::string kIncomplete = "Authorization did not complete properly.";
};

TEST_F(OAuthAuthDialogTest, BrowserReturningToTheReceiverCompletesTheDialogByItself) {
  CFlickrAuthDlg dialog(run, AuthServices());
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    testing::PressAuthorize(d);
    ASSERT_EQ(dialog.m_authStarted, 1);
    ASSERT_FALSE(dialog.IsOutOfBand());
    ASSERT_NE(dialog.CallbackReceiver(), nullptr);
    const std::string requestToken = service->OAuthRequestTokens().back().token;
    // The service was told where the browser returns to, and the page went to the browser.
    EXPECT_EQ(service->OAuthRequestTokens().back().callback,
              dialog.CallbackReceiver()->CallbackUrl());
    EXPECT_TRUE(dialog.CallbackReceiver()->CallbackUrl().starts_with("http://127.0.0.1:"));
    ASSERT_EQ(pages.urls.size(), 1u);
    EXPECT_EQ(pages.urls[0], service->BaseUrl() + "/services/oauth/authorize?oauth_token=" +
                                 requestToken + "&perms=write");
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_URL), pages.urls[0]);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), "&Continue...");
    EXPECT_EQ(d.GetDlgItem(IDC_AUTH_CODE), nullptr);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_EXPLANATION),
              "Once you have authorized in your web browser, this window continues by itself; if "
              "it does not, click the Continue button below.  You can revoke this authorization "
              "at any time on your account page on www.flickr.com.");

    EXPECT_EQ(AgreeAndReturn(*service, *dialog.CallbackReceiver(), requestToken), 200u);
    EXPECT_TRUE(WaitUntilEnded(d));
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(boxes.messages.empty());
  ExpectIssuedPair();
  EXPECT_EQ(run.account.user.nsid, service->DefaultUser().nsid);
  // Done with, the receiver listens no more.
  EXPECT_NE(dialog.CallbackReceiver()->State(), flickr::OAuthCallbackState::Listening);
}

TEST_F(OAuthAuthDialogTest, ContinueWaitsForTheUserThenCompletesBeforeTheWakeUp) {
  CFlickrAuthDlg dialog(run, AuthServices());
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    testing::PressAuthorize(d);
    ASSERT_NE(dialog.CallbackReceiver(), nullptr);
    // Not agreed yet: Continue says to finish in the browser, and the dialog waits on.
    testing::PressAuthorize(d);
    EXPECT_FALSE(d.IsEnded());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, run.strings.Load(res::IDS_AUTH_FINISH_IN_BROWSER));
    ASSERT_EQ(AgreeAndReturn(*service, *dialog.CallbackReceiver(),
                             service->OAuthRequestTokens().back().token),
              200u);
    ASSERT_EQ(dialog.CallbackReceiver()->Wait(std::chrono::seconds(5)),
              flickr::OAuthCallbackState::Received);
    // Continue, pressed before the queued wake-up runs, completes; the wake-up finds it done.
    testing::PressAuthorize(d);
    EXPECT_TRUE(d.IsEnded());
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.messages.size(), 1u);
  ExpectIssuedPair();
}

TEST_F(OAuthAuthDialogTest, OutOfBandShowsACodeBoxAndTakesTheTypedCode) {
  run.hosts.oauthOutOfBand = true;
  CFlickrAuthDlg dialog(run, AuthServices());
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    const int heightBefore = d.Window()->height();
    testing::PressAuthorize(d);
    ASSERT_TRUE(dialog.IsOutOfBand());
    EXPECT_EQ(dialog.CallbackReceiver(), nullptr);
    EXPECT_EQ(service->OAuthRequestTokens().back().callback, "oob");
    auto* code = d.GetDlgItemAs<QLineEdit>(IDC_AUTH_CODE);
    ASSERT_NE(code, nullptr);
    EXPECT_FALSE(code->isReadOnly());
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_EXPLANATION),
              "Once you have authorized in your web browser, Flickr shows a code.  Type it into "
              "the box below and click the Continue button.  You can revoke this authorization "
              "at any time on your account page on www.flickr.com.");
    // The address line and the code line both fit above the buttons, Continue right below
    // (more when the explanation needs more lines than the first one).
    EXPECT_GE(d.Window()->height(),
              heightBefore + MapDialogRect(d.Units(), 0, 0, 0, kAuthAddressLineHeight).height() +
                  MapDialogRect(d.Units(), 0, 0, 0, kAuthCodeLineHeight).height());
    EXPECT_GE(d.GetDlgItem(IDC_AUTH_CODE)->y(), d.GetDlgItem(IDC_AUTH_URL)->geometry().bottom());
    EXPECT_GE(d.GetDlgItem(IDC_AUTHORIZE)->y(), code->geometry().bottom());

    // The user agrees but mistypes the code: the service's refusal, then the dialog's own
    // message; it waits on for the right one.
    const auto verifier =
        service->GrantOAuthRequestToken(service->OAuthRequestTokens().back().token);
    ASSERT_TRUE(verifier);
    d.SetDlgItemText(IDC_AUTH_CODE, "000-000-000");
    testing::PressAuthorize(d);
    EXPECT_FALSE(d.IsEnded());
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_NE(boxes.messages[0].text.find("verification code"), std::string::npos)
        << boxes.messages[0].text;
    EXPECT_EQ(boxes.messages[1].text, kIncomplete);

    // The right code, and Enter in the box continues. The box's label shows its mnemonic.
    d.Window()->show();
    const QList<QLabel*> labels = d.Window()->findChildren<QLabel*>();
    const auto label =
        std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->buddy() == code; });
    ASSERT_NE(label, labels.end()) << "the code's label leads to the box";
    EXPECT_EQ((*label)->text(), "Flickr's c&ode:");
    d.SetDlgItemText(IDC_AUTH_CODE, " " + *verifier + " ");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(code, &enter);
    testing::WaitUntil([&] { return !dialog.IsWaitingForService(); });
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  ExpectIssuedPair();
}

TEST_F(OAuthAuthDialogTest, BrowserThatNeverReturnsSendsTheDialogBackToPhaseOne) {
  CFlickrAuthDlg dialog(run, AuthServices());
  dialog.m_callbackLifetime = std::chrono::milliseconds(100);
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    testing::PressAuthorize(d);
    ASSERT_EQ(dialog.m_authStarted, 1);
    QElapsedTimer timer;
    timer.start();
    while (dialog.m_authStarted == 1 && timer.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(dialog.m_authStarted, 0);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), "Start A&uthorization...");
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_STATUS), "(not authorized)");
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_HEADING),
              "Klipso to Flickr requires your authorization before it can upload images to "
              "Flickr.");
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_URL), "") << "the given-up token's page";
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_NE(boxes.messages[0].text.find("did not return"), std::string::npos);
    // Starting again asks for a new request token and opens its page.
    testing::PressAuthorize(d);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_URL), pages.urls.back());
    EXPECT_EQ(dialog.m_authStarted, 1);
    EXPECT_EQ(service->OAuthRequestTokens().size(), 2u);
    EXPECT_EQ(pages.urls.size(), 2u);
    d.ClickDlgButton(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(OAuthAuthDialogTest, RefusedRequestTokenExplainsAndStaysInPhaseOne) {
  run.credentials.sharedSecret = "ffffffffffffffff";
  CFlickrAuthDlg dialog(run, AuthServices());
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    testing::PressAuthorize(d);
    EXPECT_EQ(dialog.m_authStarted, 0);
    ASSERT_EQ(boxes.messages.size(), 2u);
    EXPECT_EQ(boxes.messages[0].text,
              "Flickr did not accept the request's signature (oauth_problem=signature_invalid). "
              "Please check the application key and secret.");
    EXPECT_EQ(boxes.messages[1].text, "Couldn't authorize with Flickr.");
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), "Start A&uthorization...");
    EXPECT_TRUE(pages.urls.empty());
    // The receiver started for this attempt listens no more.
    ASSERT_NE(dialog.CallbackReceiver(), nullptr);
    EXPECT_EQ(dialog.CallbackReceiver()->State(), flickr::OAuthCallbackState::Stopped);
    d.ClickDlgButton(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(run.credentials.token.empty());
}

}  // namespace
}  // namespace ui
