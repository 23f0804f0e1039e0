#include "ui/auth_dialog.h"

#include <QClipboard>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "ui/sandbox_session.h"
#include "ui/web_pages.h"

namespace ui {
namespace {

using testing::ModalScript;

class AuthDialogTest : public testing::SandboxSessionTest {
 protected:
  const std::string kStartText = "Start A&uthorization...";
  const std::string kOpeningHeading =
      "Klipso to Flickr requires your authorization before it can upload images to Flickr.";
};

TEST_F(AuthDialogTest, PhaseTwoShowsItsTextsTheAddressAndStaysBold) {
  CFlickrAuthDlg dialog(*session);
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_HEADING), kOpeningHeading);
    EXPECT_EQ(d.GetDlgItem(IDC_AUTH_URL), nullptr);
    const int heightBefore = d.Window()->height();
    d.ClickDlgButton(IDC_AUTHORIZE);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_HEADING),
              "Return to this window after you have finished the authorization process on "
              "www.flickr.com");
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_EXPLANATION),
              "Once you have authorized in your web browser, click the Continue button below.  "
              "Then you can begin uploading.  You can revoke this authorization at any time on "
              "your account page on www.flickr.com.");
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_STATUS), "Authorization in progress");
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), "&Continue...");
    EXPECT_TRUE(d.GetDlgItem(IDC_AUTH_HEADING)->font().bold());
    // The page went to the browser, and the same address is there to copy.
    ASSERT_EQ(pages.urls.size(), 1u);
    EXPECT_NE(pages.urls[0].find("/services/auth/?"), std::string::npos) << pages.urls[0];
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_URL), pages.urls[0]);
    EXPECT_TRUE(d.GetDlgItemAs<QLineEdit>(IDC_AUTH_URL)->isReadOnly());
    // (More when a text needs more lines than the first one's.)
    EXPECT_GE(d.Window()->height(),
              heightBefore + MapDialogRect(d.Units(), 0, 0, 0, kAuthAddressLineHeight).height());
    EXPECT_GE(d.GetDlgItem(IDC_AUTHORIZE)->y(), d.GetDlgItem(IDC_AUTH_URL)->geometry().bottom());
    d.ClickDlgButton(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDCANCEL) << "a frob was obtained, yet the user cancelled";
  EXPECT_EQ(dialog.m_authStarted, 1);
  EXPECT_TRUE(boxes.messages.empty());
  EXPECT_TRUE(session->m_authToken.empty());
}

TEST_F(AuthDialogTest, ContinueRetriesWithTheSameFrobUntilTheUserHasAgreed) {
  CFlickrAuthDlg dialog(*session);
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    d.ClickDlgButton(IDC_AUTHORIZE);
    const std::string frob = session->m_frob;
    ASSERT_FALSE(frob.empty());
    d.ClickDlgButton(IDC_AUTHORIZE);
    d.ClickDlgButton(IDC_AUTHORIZE);
    EXPECT_FALSE(d.IsEnded());
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), "&Continue...") << "still in phase two";
    // The user agrees in the browser; the next Continue completes.
    ASSERT_TRUE(service->GrantFrob(frob));
    d.ClickDlgButton(IDC_AUTHORIZE);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(CountCalls("flickr.auth.getFrob"), 1);
  EXPECT_EQ(CountCalls("flickr.auth.getToken"), 3);
  for (const sandbox::LoggedRequest& request : service->Requests()) {
    if (request.method == "flickr.auth.getToken" || request.method == "flickr.auth.gettoken") {
      EXPECT_EQ(request.Query("frob"), session->m_frob);
    }
  }
  // Each Continue before the user agreed: one message that says to finish in the browser.
  const std::string finishFirst =
      "Please finish the authorization in your web browser first: agree there to let Klipso to "
      "Flickr upload, then click the Continue button.";
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{finishFirst, finishFirst}));
  EXPECT_EQ(boxes.messages[0].owner, &dialog);
  EXPECT_FALSE(session->m_authToken.empty());
  EXPECT_EQ(session->m_userName, service->DefaultUser().username);
}

// In phase two Enter continues: Continue is the default button and takes the focus.
TEST_F(AuthDialogTest, EnterInPhaseTwoPressesContinue) {
  CFlickrAuthDlg dialog(*session);
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    d.Window()->show();
    // The focus was elsewhere, say on Cancel, when the first phase began.
    d.GetDlgItem(IDCANCEL)->setFocus();
    d.ClickDlgButton(IDC_AUTHORIZE);
    EXPECT_TRUE(d.GetDlgItemAs<QPushButton>(IDC_AUTHORIZE)->isDefault());
    ASSERT_TRUE(service->GrantFrob(session->m_frob));
    QWidget* focus = d.Window()->focusWidget();
    ASSERT_NE(focus, nullptr);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(focus, &enter);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(boxes.messages.empty());
}

// When neither the desktop's handler nor a browser took the page, the dialog says so and offers
// the labelled address with a button that copies it.
TEST_F(AuthDialogTest, NoBrowserSaysSoAndOffersTheAddressToCopy) {
  struct Case {
    bool browserOpens;
    bool noticeShown;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.browserOpens);
    pages.opens = c.browserOpens;
    QGuiApplication::clipboard()->clear();
    CFlickrAuthDlg dialog(*session);
    ModalScript script;
    script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
      d.ClickDlgButton(IDC_AUTHORIZE);
      ASSERT_FALSE(session->m_authPageUrl.empty());
      EXPECT_EQ(d.IsDlgItemShown(IDC_AUTH_NO_BROWSER), c.noticeShown);
      if (c.noticeShown) {
        EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_NO_BROWSER),
                  session->m_strings.Load(res::IDS_AUTH_NO_BROWSER));
      }
      auto* address = d.GetDlgItemAs<QLineEdit>(IDC_AUTH_URL);
      ASSERT_NE(address, nullptr);
      EXPECT_EQ(address->text().toStdString(), session->m_authPageUrl);
      // The line has a label whose mnemonic reaches it.
      const QList<QLabel*> labels = d.Window()->findChildren<QLabel*>();
      const auto label = std::find_if(labels.begin(), labels.end(),
                                      [&](QLabel* l) { return l->buddy() == address; });
      ASSERT_NE(label, labels.end());
      EXPECT_EQ((*label)->text(), "A&ddress:");
      d.ClickDlgButton(IDC_AUTH_COPY_ADDRESS);
      EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), session->m_authPageUrl);
      d.ClickDlgButton(IDCANCEL);
    });
    dialog.SetModalHook(script.Hook());
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  }
}

TEST_F(AuthDialogTest, FailedFirstPhaseStaysInPhaseOneAndAsksForANewFrobNextTime) {
  service->SetFault("flickr.auth.getFrob", {.errorCode = 100});
  CFlickrAuthDlg dialog(*session);
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    d.ClickDlgButton(IDC_AUTHORIZE);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), kStartText);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_HEADING), kOpeningHeading);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_STATUS), "(not authorized)");
    EXPECT_EQ(d.GetDlgItem(IDC_AUTH_URL), nullptr);
    service->ClearFaults();
    d.ClickDlgButton(IDC_AUTHORIZE);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), "&Continue...");
    d.Window()->close();
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(CountCalls("flickr.auth.getFrob"), 2);
  ASSERT_EQ(boxes.messages.size(), 2u);
  EXPECT_EQ(boxes.messages[0].text.rfind("Error 100 - ", 0), 0u) << boxes.messages[0].text;
  EXPECT_EQ(boxes.messages[1].text, "Couldn't authorize with Flickr.");
  EXPECT_EQ(pages.urls.size(), 1u);
}

// A service that cannot be reached gets no message of the service's own, so the dialog's one
// message says why, in either step and under either scheme.
TEST_F(AuthDialogTest, UnreachableServiceGivesOneMessageWithItsReason) {
  struct Case {
    flickr::AuthScheme scheme;
    bool afterStart;
    std::string expectedStart;
  };
  const Case cases[] = {
      {flickr::AuthScheme::Legacy, false, "Couldn't authorize with Flickr, because "},
      {flickr::AuthScheme::Legacy, true, "Authorization did not complete properly, because "},
      {flickr::AuthScheme::OAuth, false, "Couldn't authorize with Flickr, because "},
      {flickr::AuthScheme::OAuth, true, "Authorization did not complete properly, because "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedStart + (c.scheme == flickr::AuthScheme::OAuth ? "OAuth" : "legacy"));
    StartServiceAndSession();
    boxes.messages.clear();
    session->m_authScheme = c.scheme;
    session->m_oauthOutOfBand = true;
    CFlickrAuthDlg dialog(*session);
    ModalScript script;
    script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
      if (c.afterStart) {
        d.ClickDlgButton(IDC_AUTHORIZE);
        ASSERT_EQ(dialog.m_authStarted, 1);
        if (c.scheme == flickr::AuthScheme::OAuth) d.SetDlgItemText(IDC_AUTH_CODE, "123-456-789");
      }
      service->Stop();
      d.ClickDlgButton(IDC_AUTHORIZE);
      d.ClickDlgButton(IDCANCEL);
    });
    dialog.SetModalHook(script.Hook());
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(boxes.messages.size(), 1u);
    const std::string& text = boxes.messages[0].text;
    EXPECT_EQ(text.rfind(c.expectedStart + "the connection was refused (", 0), 0u) << text;
    EXPECT_EQ(text.back(), '.');
  }
}

TEST_F(AuthDialogTest, HelpOpensTheMakersPageOrElseTheLocalOne) {
  for (const std::string helpHost : {"help.klipso.example", ""}) {
    SCOPED_TRACE(helpHost);
    pages.urls.clear();
    session->m_strings = res::StringTable("www.flickr.com", helpHost);
    CFlickrAuthDlg dialog(*session);
    ModalScript script;
    script.Then(IDD_FLICKR_AUTH, [](CDialog& d) {
      d.ClickDlgButton(IDHELP);
      d.ClickDlgButton(IDCANCEL);
    });
    dialog.SetModalHook(script.Hook());
    dialog.DoModal();
    if (helpHost.empty()) {
      EXPECT_EQ(pages.urls, std::vector<std::string>{FileUrl(LocalHelpPagePath())});
    } else {
      EXPECT_EQ(pages.urls, std::vector<std::string>{session->m_strings.Load(res::IDS_HELP_URL)});
    }
  }
}

}  // namespace
}  // namespace ui
