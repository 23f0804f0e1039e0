/*
 * Runs the authorization dialog modally against a sandboxed service and checks what the user sees,
 * which calls go out and what stays in the session. Each test gives a ModalScript to the dialog as
 * its hook; the script then presses buttons from inside DoModal(), and the test reads the outcome
 * once DoModal() returns. The first press fetches a frob or request token and hands the page to an
 * opener, and the second trades it for the token. Service, session, message boxes and opened pages
 * come from the fixture, so tests that loop over cases reset what an earlier case left behind.
 */
#include "ui/auth_dialog.h"

#include <unistd.h>

#include <QClipboard>
#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "desktop/web_pages.h"
#include "ui/help_page.h"
#include "ui/sandbox_session.h"

namespace ui {
namespace {

using testing::ModalScript;

class AuthDialogTest : public testing::SandboxSessionTest {
 protected:
  // The ampersand marks the button's mnemonic and is part of the text the dialog returns, so
  // comparisons have to include it.
  const std::string kStartText = "Start A&uthorization...";
  const std::string kOpeningHeading =
      "Klipso to Flickr requires your authorization before it can upload images to Flickr.";
};

// Takes the first phase to its end and cancels there. The frob alone must not count as success:
// m_authStarted is 1, yet the result is IDCANCEL and the token stays empty.
TEST_F(AuthDialogTest, PhaseTwoShowsItsTextsTheAddressAndStaysBold) {
  CFlickrAuthDlg dialog(run, AuthServices());
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_HEADING), kOpeningHeading);
    EXPECT_EQ(d.GetDlgItem(IDC_AUTH_URL), nullptr);
    // Taken before the press, because the address line that comes with phase two has to make the
    // window at least kAuthAddressLineHeight dialog units taller.
    const int heightBefore = d.Window()->height();
    testing::PressAuthorize(d);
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
    // The button has to start no higher than the address line's bottom edge, so the added line
    // cannot cover it.
    EXPECT_GE(d.GetDlgItem(IDC_AUTHORIZE)->y(), d.GetDlgItem(IDC_AUTH_URL)->geometry().bottom());
    d.ClickDlgButton(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDCANCEL) << "a frob was obtained, yet the user cancelled";
  EXPECT_EQ(dialog.m_authStarted, 1);
  EXPECT_TRUE(boxes.messages.empty());
  EXPECT_TRUE(run.credentials.token.empty());
}

// Four presses in all: the first fetches the frob and the other three ask for a token. Two of
// those come before the grant and give one message each; the third completes. Hence one getFrob,
// three getToken and two messages.
TEST_F(AuthDialogTest, ContinueRetriesWithTheSameFrobUntilTheUserHasAgreed) {
  CFlickrAuthDlg dialog(run, AuthServices());
  std::string frob;
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    testing::PressAuthorize(d);
    ASSERT_EQ(service->Frobs().size(), 1u);
    // Kept outside the script, because the logged requests are compared with it after the dialog
    // has closed.
    frob = service->Frobs()[0].frob;
    testing::PressAuthorize(d);
    testing::PressAuthorize(d);
    EXPECT_FALSE(d.IsEnded());
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), "&Continue...") << "still in phase two";
    // The user agrees in the browser; the next Continue completes.
    ASSERT_TRUE(service->GrantFrob(frob));
    testing::PressAuthorize(d);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(CountCalls("flickr.auth.getFrob"), 1);
  EXPECT_EQ(CountCalls("flickr.auth.getToken"), 3);
  for (const sandbox::LoggedRequest& request : service->Requests()) {
    // The comparison is case sensitive, so both spellings of the method are matched; a request
    // logged under the other one would otherwise go unchecked.
    if (request.method == "flickr.auth.getToken" || request.method == "flickr.auth.gettoken") {
      EXPECT_EQ(request.Query("frob"), frob);
    }
  }
  // Each Continue before the user agreed: one message that says to finish in the browser.
  const std::string finishFirst =
      "Please finish the authorization in your web browser first: agree there to let Klipso to "
      "Flickr upload, then click the Continue button.";
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{finishFirst, finishFirst}));
  // The message must belong to this dialog and not to some other window or to none.
  EXPECT_EQ(boxes.messages[0].owner, &dialog);
  EXPECT_FALSE(run.credentials.token.empty());
  EXPECT_EQ(run.account.user.userName, service->DefaultUser().username);
}

// In phase two Enter continues: Continue is the default button and takes the focus.
TEST_F(AuthDialogTest, EnterInPhaseTwoPressesContinue) {
  CFlickrAuthDlg dialog(run, AuthServices());
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    d.Window()->show();
    // The focus was elsewhere, say on Cancel, when the first phase began.
    d.GetDlgItem(IDCANCEL)->setFocus();
    testing::PressAuthorize(d);
    EXPECT_TRUE(d.GetDlgItemAs<QPushButton>(IDC_AUTHORIZE)->isDefault());
    ASSERT_EQ(service->Frobs().size(), 1u);
    ASSERT_TRUE(service->GrantFrob(service->Frobs()[0].frob));
    // The key goes to whichever widget holds the focus, not straight to the button. If the focus
    // had stayed on Cancel, Enter would land there and DoModal() would not return IDOK.
    QWidget* focus = d.Window()->focusWidget();
    ASSERT_NE(focus, nullptr);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(focus, &enter);
    // sendEvent() returns once the key is handled, while the token request it started may still be
    // running, so the script waits for the answer before it ends.
    testing::WaitUntil([&] { return !dialog.IsWaitingForService(); });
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
    // The clipboard outlives the dialog, so an address copied in the first case could otherwise
    // satisfy the check in the second.
    QGuiApplication::clipboard()->clear();
    CFlickrAuthDlg dialog(run, AuthServices());
    // A failed ASSERT inside the script leaves only the lambda, and a script that is not run
    // checks nothing. The flag is set near the script's end, so it shows that the checks before it
    // were reached.
    bool ran = false;
    ModalScript script;
    script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
      testing::PressAuthorize(d);
      ASSERT_FALSE(dialog.AuthorizationPageUrl().empty());
      EXPECT_EQ(d.IsDlgItemShown(IDC_AUTH_NO_BROWSER), c.noticeShown);
      if (c.noticeShown) {
        EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_NO_BROWSER),
                  run.strings.Load(res::IDS_AUTH_NO_BROWSER));
      }
      auto* address = d.GetDlgItemAs<QLineEdit>(IDC_AUTH_URL);
      ASSERT_NE(address, nullptr);
      EXPECT_EQ(address->text().toStdString(), dialog.AuthorizationPageUrl());
      // The line has a label whose mnemonic reaches it.
      const QList<QLabel*> labels = d.Window()->findChildren<QLabel*>();
      // A label's mnemonic moves the focus to its buddy, so the label is looked up by that link
      // rather than by its text or position. With "A&ddress:" Alt+D reaches the line.
      const auto label = std::find_if(labels.begin(), labels.end(),
                                      [&](QLabel* l) { return l->buddy() == address; });
      ASSERT_NE(label, labels.end());
      EXPECT_EQ((*label)->text(), "A&ddress:");
      d.ClickDlgButton(IDC_AUTH_COPY_ADDRESS);
      EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), dialog.AuthorizationPageUrl());
      ran = true;
      d.ClickDlgButton(IDCANCEL);
    });
    dialog.SetModalHook(script.Hook());
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(ran);
  }
}

// The program's own page opener on a machine whose only browser fails at once (BROWSER=false,
// no desktop handler): nothing took the page, and the dialog says so.
TEST_F(AuthDialogTest, BrowserThatFailsAtOnceLeavesTheNoBrowserNotice) {
  // mkdtemp() writes the directory's real name over the X's, so this has to be a writable array,
  // and the copy into a string has to come after the call.
  char pattern[] = "/tmp/klipso-no-browser-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string empty = pattern;
  desktop::HostSystem system;
  // Every search path names the new, empty directory, so a browser or desktop handler installed on
  // the test machine cannot take the page and change the result.
  system.environment =
      std::vector<std::string>{"PATH=" + empty, "HOME=" + empty, "XDG_DATA_HOME=" + empty,
                               "XDG_DATA_DIRS=" + empty, "BROWSER=/bin/false"};
  desktop::DesktopWebPages webPages(system);
  // Only the page opener is replaced by the real one; messages still go to the fixture's boxes.
  CFlickrAuthDlg dialog(run, {&boxes, &webPages});
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    testing::PressAuthorize(d);
    // The phase counts as started although nothing opened the page, since the user can still copy
    // the address.
    EXPECT_EQ(dialog.m_authStarted, 1);
    EXPECT_TRUE(d.IsDlgItemShown(IDC_AUTH_NO_BROWSER));
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_URL), dialog.AuthorizationPageUrl());
    d.ClickDlgButton(IDCANCEL);
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  ::rmdir(pattern);
}

// The first press fails with error 100 and must leave the opening texts as they were, with no
// address line. The second press, with the fault gone, asks for another frob and reaches phase
// two. So there are two getFrob calls, but only one page is opened.
TEST_F(AuthDialogTest, FailedFirstPhaseStaysInPhaseOneAndAsksForANewFrobNextTime) {
  service->SetFault("flickr.auth.getFrob", {.errorCode = 100});
  CFlickrAuthDlg dialog(run, AuthServices());
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
    testing::PressAuthorize(d);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), kStartText);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_HEADING), kOpeningHeading);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_STATUS), "(not authorized)");
    EXPECT_EQ(d.GetDlgItem(IDC_AUTH_URL), nullptr);
    service->ClearFaults();
    testing::PressAuthorize(d);
    EXPECT_EQ(d.GetDlgItemText(IDC_AUTHORIZE), "&Continue...");
    // Closes through the window itself rather than a button; this must give IDCANCEL as well.
    d.Window()->close();
  });
  dialog.SetModalHook(script.Hook());
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(CountCalls("flickr.auth.getFrob"), 2);
  ASSERT_EQ(boxes.messages.size(), 2u);
  // rfind() with position 0 can match only at the start, so this tests the prefix. The service's
  // own error comes first and the dialog's general message second.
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
    // The case before stopped its service, so each case needs a new one. The recorded messages are
    // cleared as well, since the count below expects exactly one.
    StartServiceAndSession();
    boxes.messages.clear();
    run.credentials.scheme = c.scheme;
    run.hosts.oauthOutOfBand = true;
    CFlickrAuthDlg dialog(run, AuthServices());
    ModalScript script;
    script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
      if (c.afterStart) {
        testing::PressAuthorize(d);
        ASSERT_EQ(dialog.m_authStarted, 1);
        // Any code will do here: the service is stopped before the next press, so nothing is left
        // to compare it with.
        if (c.scheme == flickr::AuthScheme::OAuth) d.SetDlgItemText(IDC_AUTH_CODE, "123-456-789");
      }
      // Where this falls decides which step fails: the first when afterStart is false, otherwise
      // the second, because the first was completed above.
      service->Stop();
      testing::PressAuthorize(d);
      d.ClickDlgButton(IDCANCEL);
    });
    dialog.SetModalHook(script.Hook());
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(boxes.messages.size(), 1u);
    const std::string& text = boxes.messages[0].text;
    // The check ends at the opening bracket, so the detail inside the brackets is left free to
    // vary.
    EXPECT_EQ(text.rfind(c.expectedStart + "the connection was refused (", 0), 0u) << text;
    EXPECT_EQ(text.back(), '.');
  }
}

// The service may take its time over any step. The window goes on handling its events meanwhile
// (a timer queued after the press fires), the step cannot be started twice, and Cancel ends the
// dialog at once, while the call still waits; its late answer reaches nothing.
TEST_F(AuthDialogTest, WindowStaysResponsiveWhileTheServiceHoldsItsAnswer) {
  struct Case {
    const char* name;
    flickr::AuthScheme scheme;
    // Either a method name or a request path: the legacy steps are told apart by method, the OAuth
    // steps by path.
    std::string heldTarget;
    bool afterStart;
  };
  const Case cases[] = {
      {"frob", flickr::AuthScheme::Legacy, "flickr.auth.getFrob", false},
      {"token", flickr::AuthScheme::Legacy, "flickr.auth.getToken", true},
      {"request token", flickr::AuthScheme::OAuth, "/services/oauth/request_token", false},
      {"access token", flickr::AuthScheme::OAuth, "/services/oauth/access_token", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartServiceAndSession();
    boxes.messages.clear();
    pages.urls.clear();
    run.credentials.scheme = c.scheme;
    run.hosts.oauthOutOfBand = true;
    CFlickrAuthDlg dialog(run, AuthServices());
    bool ran = false;
    ModalScript script;
    script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
      // Completes the first step and grants access, so the press further down starts the second
      // step with nothing but the held answer in its way.
      if (c.afterStart) {
        testing::PressAuthorize(d);
        ASSERT_EQ(dialog.m_authStarted, 1);
        if (c.scheme == flickr::AuthScheme::OAuth) {
          const auto verifier =
              service->GrantOAuthRequestToken(service->OAuthRequestTokens().back().token);
          ASSERT_TRUE(verifier);
          d.SetDlgItemText(IDC_AUTH_CODE, *verifier);
        } else {
          ASSERT_TRUE(service->GrantFrob(service->Frobs().back().frob));
        }
      }
      // This is 0 when the first step is held and 1 when the second is, because the first step has
      // then opened its page. Cancelling must not add another.
      const std::size_t pagesBefore = pages.urls.size();
      service->SetFault(c.heldTarget, {.stall = true});
      // A plain click, because the checks that follow need the step to be still in progress.
      d.ClickDlgButton(IDC_AUTHORIZE);
      EXPECT_TRUE(dialog.IsWaitingForService());
      EXPECT_FALSE(d.IsDlgItemEnabled(IDC_AUTHORIZE)) << "one step at a time";
      bool fired = false;
      // A zero timer fires only when the event loop runs, so it proves that the window's thread is
      // not blocked in the call.
      QTimer::singleShot(0, d.Window(), [&fired] { fired = true; });
      EXPECT_TRUE(testing::WaitUntil([&] { return fired; }));
      EXPECT_TRUE(dialog.IsWaitingForService()) << "the service still holds its answer";
      d.ClickDlgButton(IDCANCEL);
      EXPECT_TRUE(d.IsEnded());
      EXPECT_EQ(pages.urls.size(), pagesBefore);
      ran = true;
    });
    dialog.SetModalHook(script.Hook());
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(ran);
    // Released now, the held answer finds the dialog ended.
    service->ClearFaults();
    // Handles whatever is queued for this thread, so a late result that did reach the dialog would
    // show in the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.messages.empty()) << ::testing::PrintToString(boxes.Texts());
    EXPECT_TRUE(run.credentials.token.empty());
  }
}

// A page opener that holds on until the test lets it go, as xdg-open does while it waits for
// the browser it started. Asked off the window's thread.
class HeldWebPages : public desktop::IWebPages {
 public:
  // Goes through the other method, so either way of opening a page is counted and held; the answer
  // is dropped.
  void OpenWebPage(const std::string& url) override { TryOpenWebPage(url); }
  bool TryOpenWebPage(const std::string&) override {
    std::unique_lock lock(m_mutex);
    ++m_asked;
    // The wait gives up the mutex, so Asked() and Release() can run meanwhile. The predicate
    // covers stray wakeups and a Release() that came first: once released, later calls return at
    // once.
    m_changed.wait(lock, [this] { return m_released; });
    return m_opens;
  }
  void Release(bool opens) {
    {
      // Both fields change under one lock, so a woken opener cannot see the release without its
      // answer. The lock ends before the notify, so the woken thread need not wait for it.
      const std::lock_guard lock(m_mutex);
      m_released = true;
      m_opens = opens;
    }
    m_changed.notify_all();
  }
  int Asked() const {
    const std::lock_guard lock(m_mutex);
    return m_asked;
  }

 private:
  // Mutable so that the const Asked() can lock it; it guards the three fields below.
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_asked = 0;
  bool m_released = false;
  bool m_opens = false;
};

// The window goes on while the page opener holds on: a timer queued meanwhile fires, the step
// cannot be started twice, and Cancel ends the dialog at once. Once the opener answers, whether
// it took the page decides the line that says no browser could be started.
TEST_F(AuthDialogTest, WindowStaysResponsiveWhileThePageOpenerHoldsOn) {
  enum class Then { OpenerTookThePage, OpenerFailed, UserCancels };
  for (const Then then : {Then::OpenerTookThePage, Then::OpenerFailed, Then::UserCancels}) {
    SCOPED_TRACE(static_cast<int>(then));
    for (const flickr::AuthScheme scheme :
         {flickr::AuthScheme::Legacy, flickr::AuthScheme::OAuth}) {
      SCOPED_TRACE(scheme == flickr::AuthScheme::OAuth ? "OAuth" : "legacy");
      StartServiceAndSession();
      run.credentials.scheme = scheme;
      run.hosts.oauthOutOfBand = true;
      // Declared outside the dialog's block, so it outlives the dialog, which holds a pointer to
      // it.
      HeldWebPages held;
      {
        CFlickrAuthDlg dialog(run, {&boxes, &held});
        bool ran = false;
        ModalScript script;
        script.Then(IDD_FLICKR_AUTH, [&](CDialog& d) {
          d.ClickDlgButton(IDC_AUTHORIZE);
          // The page is opened only after the service has answered, so the script waits until the
          // opener has been entered before it checks anything.
          ASSERT_TRUE(testing::WaitUntil([&] { return held.Asked() == 1; }));
          bool fired = false;
          QTimer::singleShot(0, d.Window(), [&fired] { fired = true; });
          EXPECT_TRUE(testing::WaitUntil([&] { return fired; }));
          EXPECT_TRUE(dialog.IsWaitingForService());
          EXPECT_FALSE(d.IsDlgItemEnabled(IDC_AUTHORIZE)) << "one step at a time";
          // The service has answered, but the phase does not count as started until the opener
          // returns.
          EXPECT_EQ(dialog.m_authStarted, 0);
          ran = true;
          if (then == Then::UserCancels) {
            d.ClickDlgButton(IDCANCEL);
            EXPECT_TRUE(d.IsEnded());
            return;
          }
          held.Release(then == Then::OpenerTookThePage);
          ASSERT_TRUE(testing::WaitUntil([&] { return !dialog.IsWaitingForService(); }));
          EXPECT_EQ(dialog.m_authStarted, 1);
          EXPECT_EQ(d.GetDlgItemText(IDC_AUTH_URL), dialog.AuthorizationPageUrl());
          EXPECT_EQ(d.IsDlgItemShown(IDC_AUTH_NO_BROWSER), then == Then::OpenerFailed);
          EXPECT_TRUE(d.IsDlgItemEnabled(IDC_AUTHORIZE));
          d.ClickDlgButton(IDCANCEL);
        });
        dialog.SetModalHook(script.Hook());
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_TRUE(ran);
        // Let go only now, the opener's late answer finds the dialog ended.
        held.Release(true);
        QCoreApplication::processEvents();
        // After a cancel the count must stay 0 even though the opener now reports success; in the
        // other cases the script had already seen it reach 1.
        EXPECT_EQ(dialog.m_authStarted, then == Then::UserCancels ? 0 : 1);
      }
      EXPECT_TRUE(boxes.messages.empty()) << ::testing::PrintToString(boxes.Texts());
    }
  }
}

// Help must leave the dialog open, as the script still has to press Cancel afterwards. Comparing
// the whole list of pages also proves that one press opens exactly one page.
TEST_F(AuthDialogTest, HelpOpensTheMakersPageOrElseTheLocalOne) {
  for (const std::string helpHost : {"help.klipso.example", ""}) {
    SCOPED_TRACE(helpHost);
    pages.urls.clear();
    // The help address comes from the string table, so the table is rebuilt for each host before
    // the dialog is made.
    run.strings = res::StringTable("www.flickr.com", helpHost);
    CFlickrAuthDlg dialog(run, AuthServices());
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
      EXPECT_EQ(pages.urls, std::vector<std::string>{run.strings.Load(res::IDS_HELP_URL)});
    }
  }
}

}  // namespace
}  // namespace ui
