#include "ui/auth_dialog.h"

#include <QDialog>
#include <QFont>
#include <QLineEdit>

#include "ui/sandbox_session.h"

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
    EXPECT_EQ(d.Window()->height(),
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
  // Each refusal: the service's error first, then the dialog's own message.
  ASSERT_EQ(boxes.messages.size(), 4u);
  EXPECT_EQ(boxes.messages[0].text.rfind("Error 108 - ", 0), 0u) << boxes.messages[0].text;
  EXPECT_EQ(boxes.messages[1].text, "Authorization did not complete properly.");
  EXPECT_EQ(boxes.messages[1].owner, &dialog);
  EXPECT_EQ(boxes.messages[3].text, "Authorization did not complete properly.");
  EXPECT_FALSE(session->m_authToken.empty());
  EXPECT_EQ(session->m_userName, service->DefaultUser().username);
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

TEST_F(AuthDialogTest, UnreachableServiceGivesOnlyTheDialogsMessage) {
  service->Stop();
  CFlickrAuthDlg dialog(*session);
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [](CDialog& d) {
    d.ClickDlgButton(IDC_AUTHORIZE);
    d.ClickDlgButton(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Couldn't authorize with Flickr."});
}

TEST_F(AuthDialogTest, HelpOpensTheHelpPageOnlyWhenOneIsConfigured) {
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
      EXPECT_TRUE(pages.urls.empty());
    } else {
      EXPECT_EQ(pages.urls, std::vector<std::string>{session->m_strings.Load(res::IDS_HELP_URL)});
    }
  }
}

}  // namespace
}  // namespace ui
