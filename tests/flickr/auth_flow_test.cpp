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

using flickr::AuthUser;
using flickr::CFlickrSession;
using flickr::ErrorKind;
using flickr::Grant;
using flickr::Outcome;

// The user at the browser: loads the page the program opens and, when told to, presses
// Authorize on it (the page's form posts its parameters back with decision=allow).
struct UserAtBrowser {
  void OpenWebPage(const std::string& url) {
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
    credentials = {.apiKey = service.ApiKey(), .sharedSecret = service.SharedSecret()};
    session = testing_support::SessionAt(service.BaseUrl(), credentials);
  }

  // The same program holding another token.
  std::unique_ptr<CFlickrSession> SessionWithToken(const std::string& token) const {
    return std::make_unique<CFlickrSession>(credentials.WithToken(token), session->Hosts());
  }

  // A frob, with its page handed to the browser as the program does.
  std::string FrobAtTheBrowser() {
    const Outcome<std::string> frob = session->GetFrob();
    EXPECT_TRUE(frob);
    if (!frob) return {};
    browser.OpenWebPage(session->AuthorizationPageUrl(*frob));
    return *frob;
  }

  sandbox::SandboxService service;
  UserAtBrowser browser;
  flickr::Credentials credentials;
  std::unique_ptr<CFlickrSession> session;
};

TEST_F(AuthFlowTest, FrobPageGrantAndTokenAuthorizeTheUser) {
  const std::string frob = FrobAtTheBrowser();
  EXPECT_FALSE(frob.empty());
  // The service saw the method in small letters, signed.
  const sandbox::LoggedRequest frobCall = service.Requests().front();
  EXPECT_EQ(frobCall.method, "flickr.auth.getfrob");
  EXPECT_FALSE(frobCall.Query("api_sig").empty());
  EXPECT_EQ(frobCall.stat, "ok");
  ASSERT_EQ(browser.urls, std::vector<std::string>{session->AuthorizationPageUrl(frob)});
  EXPECT_EQ(browser.pageStatus, 200);
  EXPECT_NE(browser.pageBody.find("Klipso to Flickr"), std::string::npos);
  EXPECT_EQ(browser.grantStatus, 200) << browser.grantBody;

  const Outcome<Grant> grant = session->GetToken(frob);
  ASSERT_TRUE(grant);
  const sandbox::User user = service.DefaultUser();
  EXPECT_FALSE(grant->token.empty());
  EXPECT_EQ(grant->user.perms, "write");
  EXPECT_EQ(grant->user.nsid, user.nsid);
  EXPECT_EQ(grant->user.userName, user.username);
  EXPECT_EQ(grant->user.fullName, user.fullname);

  // At the next start the stored token is checked and the user comes back.
  const Outcome<AuthUser> checked = SessionWithToken(grant->token)->CheckToken();
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->nsid, user.nsid);
  EXPECT_EQ(checked->userName, user.username);
  EXPECT_EQ(checked->fullName, user.fullname);
}

TEST_F(AuthFlowTest, ContinueBeforeTheGrantFailsAndWorksWithTheSameFrobAfterIt) {
  browser.grant = false;
  const std::string frob = FrobAtTheBrowser();
  ASSERT_FALSE(frob.empty());

  const Outcome<Grant> early = session->GetToken(frob);
  EXPECT_FALSE(early);
  // Not granted yet: the reason comes back for the dialog, which tells the user what to do.
  EXPECT_EQ(early.Error().kind, ErrorKind::Service);
  EXPECT_EQ(early.Error().serviceCode, "108");

  ASSERT_TRUE(service.GrantFrob(frob));
  const Outcome<Grant> granted = session->GetToken(frob);
  ASSERT_TRUE(granted);
  EXPECT_FALSE(granted->token.empty());
}

TEST_F(AuthFlowTest, CheckingAnotherUsersTokenGivesThatUser) {
  const sandbox::User other{.nsid = "5550001@N07", .username = "eve", .fullname = "Eve Example"};
  service.AddUser(other);

  const Outcome<AuthUser> checked =
      SessionWithToken(service.IssueToken(other.nsid, "write"))->CheckToken();
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->nsid, other.nsid);
  EXPECT_EQ(checked->userName, other.username);
  EXPECT_EQ(checked->fullName, other.fullname);
}

TEST_F(AuthFlowTest, UnknownTokenFailsWithTheServicesRefusal) {
  const Outcome<AuthUser> checked = SessionWithToken("72157000000000000-unknown")->CheckToken();
  EXPECT_FALSE(checked);
  EXPECT_EQ(checked.Error().kind, ErrorKind::Service);
  EXPECT_EQ(checked.Error().serviceCode, "98");
}

TEST_F(AuthFlowTest, WrongApiKeyGivesTheServiceErrorAndNoFrob) {
  credentials.apiKey = "ffffffffffffffffffffffffffffffff";
  session = testing_support::SessionAt(service.BaseUrl(), credentials);

  const Outcome<std::string> frob = session->GetFrob();
  EXPECT_FALSE(frob);
  EXPECT_EQ(frob.Error().kind, ErrorKind::Service);
  EXPECT_EQ(frob.Error().serviceCode, "100");
  EXPECT_EQ(frob.Error().serviceMessage.rfind("Invalid API Key", 0), 0u)
      << frob.Error().serviceMessage;
}

// A service that could not be reached, or whose answer could not be read, has refused nothing:
// no failure here carries a code of the service's.
TEST_F(AuthFlowTest, TransportFailuresAreNotTheServicesRefusals) {
  service.SetFault("*", {.httpStatus = 503});
  const Outcome<std::string> frob = session->GetFrob();
  const Outcome<Grant> grant = session->GetToken("72157000000000000-frob");
  const Outcome<AuthUser> checked = SessionWithToken("72157000000000000-token")->CheckToken();
  for (const flickr::CallError* error : {&frob.Error(), &grant.Error(), &checked.Error()}) {
    EXPECT_EQ(error->kind, ErrorKind::HttpStatus);
    EXPECT_EQ(error->httpStatus, 503u);
    EXPECT_EQ(error->serviceCode, "");
  }
  EXPECT_FALSE(frob);
  EXPECT_FALSE(grant);
  EXPECT_FALSE(checked);

  service.SetFault("*", {.errorCode = 100, .noContentLength = true});
  const Outcome<std::string> unmeasuredFrob = session->GetFrob();
  const Outcome<Grant> unmeasuredGrant = session->GetToken("72157000000000000-frob");
  EXPECT_FALSE(unmeasuredFrob);
  EXPECT_FALSE(unmeasuredGrant);
  for (const flickr::CallError* error : {&unmeasuredFrob.Error(), &unmeasuredGrant.Error()}) {
    EXPECT_EQ(error->kind, ErrorKind::NoLength);
    EXPECT_EQ(error->serviceCode, "");
  }
}

}  // namespace
