// The whole authorization against the sandbox service: a frob, the authorization page as a
// browser shows it, the user's grant, the token, and later checks of that token.

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/session.h"
#include "support/session_setup.h"

namespace {

using flickr::CFlickrSession;

struct RecordingMessageBoxes : flickr::IMessageBoxes {
  void ShowMessage(const std::string& text, const std::string&, flickr::MessageIcon,
                   flickr::OwnerWindow) override {
    texts.push_back(text);
  }
  std::vector<std::string> texts;
};

// The user at the browser: loads the page the program opens and, when told to, presses
// Authorize on it (the page's form posts its parameters back with decision=allow).
struct UserAtBrowser : flickr::IWebPages {
  void OpenWebPage(const std::string& url) override {
    urls.push_back(url);
    if (baseUrl.empty() || !url.starts_with(baseUrl)) return;
    const std::string target = url.substr(baseUrl.size());
    httplib::Client client(baseUrl);
    const auto page = client.Get(target.c_str());
    pageStatus = page ? page->status : -1;
    pageBody = page ? page->body : std::string();
    if (!grant || pageStatus != 200) return;
    const std::string query = target.substr(target.find('?') + 1);
    const auto decision = client.Post("/services/auth/", query + "&decision=allow",
                                      "application/x-www-form-urlencoded");
    grantStatus = decision ? decision->status : -1;
    if (decision) grantBody = decision->body;
  }

  std::string baseUrl;  // the service's; pages elsewhere are only recorded
  bool grant = true;
  std::vector<std::string> urls;
  int pageStatus = 0;
  std::string pageBody;
  int grantStatus = 0;
  std::string grantBody;
};

class AuthFlowTest : public ::testing::Test {
 protected:
  AuthFlowTest() {
    EXPECT_TRUE(service.Start());
    browser.baseUrl = service.BaseUrl();
    session = std::make_unique<CFlickrSession>(service.ApiKey(), service.SharedSecret());
    testing_support::ConnectSession(*session, service.BaseUrl());
    session->m_services.messageBoxes = &boxes;
    session->m_services.webPages = &browser;
  }

  sandbox::SandboxService service;
  RecordingMessageBoxes boxes;
  UserAtBrowser browser;
  std::unique_ptr<CFlickrSession> session;
};

TEST_F(AuthFlowTest, FrobPageGrantAndTokenAuthorizeTheUser) {
  ASSERT_TRUE(session->GetFrobAndAuthorize());
  EXPECT_FALSE(session->m_frob.empty());
  // The service saw the method in small letters, signed.
  const sandbox::LoggedRequest frobCall = service.Requests().front();
  EXPECT_EQ(frobCall.method, "flickr.auth.getfrob");
  EXPECT_FALSE(frobCall.Query("api_sig").empty());
  EXPECT_EQ(frobCall.stat, "ok");
  ASSERT_EQ(browser.urls, std::vector<std::string>{session->m_authPageUrl});
  EXPECT_EQ(browser.pageStatus, 200);
  EXPECT_NE(browser.pageBody.find("Klipso to Flickr"), std::string::npos);
  EXPECT_EQ(browser.grantStatus, 200) << browser.grantBody;

  ASSERT_TRUE(session->GetToken());
  const sandbox::User user = service.DefaultUser();
  EXPECT_FALSE(session->m_authToken.empty());
  EXPECT_EQ(session->m_perms, "write");
  EXPECT_EQ(session->m_userNsid, user.nsid);
  EXPECT_EQ(session->m_userName, user.username);
  EXPECT_EQ(session->m_fullName, user.fullname);
  EXPECT_TRUE(boxes.texts.empty());

  // At the next start the stored token is checked and the user fields come back.
  session->m_userNsid = session->m_userName = session->m_fullName = "stale";
  EXPECT_TRUE(session->CheckToken());
  EXPECT_EQ(session->m_userNsid, user.nsid);
  EXPECT_EQ(session->m_userName, user.username);
  EXPECT_EQ(session->m_fullName, user.fullname);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AuthFlowTest, ContinueBeforeTheGrantFailsAndWorksWithTheSameFrobAfterIt) {
  browser.grant = false;
  ASSERT_TRUE(session->GetFrobAndAuthorize());
  const std::string frob = session->m_frob;

  EXPECT_FALSE(session->GetToken());
  // Not granted yet: the reason is kept for the dialog, which tells the user what to do.
  EXPECT_EQ(session->m_errorCode, "108");
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_TRUE(session->m_authToken.empty());

  ASSERT_TRUE(service.GrantFrob(frob));
  EXPECT_TRUE(session->GetToken());
  EXPECT_FALSE(session->m_authToken.empty());
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AuthFlowTest, CheckingAnotherUsersTokenTakesOverThatUser) {
  const sandbox::User other{.nsid = "5550001@N07", .username = "eve", .fullname = "Eve Example"};
  service.AddUser(other);
  session->m_authToken = service.IssueToken(other.nsid, "write");
  session->m_userNsid = service.DefaultUser().nsid;

  EXPECT_TRUE(session->CheckToken());
  EXPECT_EQ(session->m_userNsid, other.nsid);
  EXPECT_EQ(session->m_userName, other.username);
  EXPECT_EQ(session->m_fullName, other.fullname);
}

TEST_F(AuthFlowTest, UnknownTokenFailsSilentlyAndKeepsTheUser) {
  session->m_authToken = "72157000000000000-unknown";
  session->m_userName = "kept";

  EXPECT_FALSE(session->CheckToken());
  EXPECT_EQ(session->m_errorCode, "98");
  EXPECT_EQ(session->m_userName, "kept");
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AuthFlowTest, WrongApiKeyShowsTheServiceErrorAndOpensNothing) {
  session->m_apiKey = "ffffffffffffffffffffffffffffffff";

  EXPECT_FALSE(session->GetFrobAndAuthorize());
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0].rfind("Error 100 - Invalid API Key", 0), 0u) << boxes.texts[0];
  EXPECT_TRUE(browser.urls.empty());
}

TEST_F(AuthFlowTest, TransportFailuresShowNothing) {
  service.SetFault("*", {.httpStatus = 503});
  EXPECT_FALSE(session->GetFrobAndAuthorize());
  EXPECT_FALSE(session->GetToken());
  EXPECT_FALSE(session->CheckToken());

  service.SetFault("*", {.errorCode = 100, .noContentLength = true});
  EXPECT_FALSE(session->GetFrobAndAuthorize());
  EXPECT_FALSE(session->GetToken());

  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_TRUE(browser.urls.empty());
  EXPECT_TRUE(session->m_errorCode.empty());
}

}  // namespace
