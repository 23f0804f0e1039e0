// The program's own OAuth client against the sandbox: both ends were written from the same
// description, so this is where a disagreement between them shows.

#include <gtest/gtest.h>

#include <memory>

#include "flickr/oauth.h"
#include "flickr/rest.h"
#include "flickr/session.h"
#include "flickr/xml.h"
#include "oauth_test_support.h"
#include "support/session_setup.h"

namespace sandbox_test {
namespace {

class OAuthClientTest : public OAuthSandboxTest {
 protected:
  void SetUp() override {
    OAuthSandboxTest::SetUp();
    if (HasFatalFailure()) return;
    m_session = testing_support::SessionAt(m_service->BaseUrl(),
                                           {.apiKey = kApiKey, .sharedSecret = kSecret});
  }

  const flickr::HttpConnection& Host() const { return *m_session->ApiConnection(); }

  // Opens the authorization page the program would hand to the browser, with the sandbox
  // granting at once; the verifier from the redirect or from the page.
  std::string VerifierFromThePage(const std::string& requestToken) const {
    const std::string url = flickr::OAuthAuthorizationPageUrl(Host().Endpoint(), requestToken);
    const std::string base = m_service->BaseUrl();
    EXPECT_EQ(url.rfind(base, 0), 0u) << url;
    HttpAnswer page = Get(url.substr(base.size()));
    if (page.status == 302) {
      const std::string location = page.Header("Location");
      return location.substr(location.find("oauth_verifier=") + 15);
    }
    return ShownVerifier(page.body);
  }

  std::unique_ptr<flickr::CFlickrSession> m_session;
};

TEST_F(OAuthClientTest, BothWaysOfReturningEndWithAWorkingAccessToken) {
  m_service->SetAutoAuthorize(true);
  for (const std::string& callback : {CallbackUrl(), std::string("oob")}) {
    SCOPED_TRACE(callback);
    const auto request = flickr::RequestOAuthRequestToken(Host(), Application(), callback);
    ASSERT_TRUE(request.ok) << request.error.text;
    EXPECT_TRUE(request.callbackConfirmed);

    const std::string verifier = VerifierFromThePage(request.token);
    ASSERT_FALSE(verifier.empty());
    const auto access = flickr::RequestOAuthAccessToken(
        Host(), {kApiKey, kSecret, request.token, request.tokenSecret}, verifier);
    ASSERT_TRUE(access.ok) << access.error.text;
    EXPECT_EQ(access.userNsid, "12037949754@N01");
    EXPECT_EQ(access.userName, "sandbox");
    EXPECT_EQ(access.fullName, "Sandbox User");

    const std::string url =
        flickr::BuildOAuthRestUrl(Host().Endpoint(), {{{"method", "flickr.auth.oauth.checkToken"}}},
                                  {kApiKey, kSecret, access.token, access.tokenSecret});
    const flickr::Outcome<flickr::XmlElement> root = m_session->RestGet(url);
    ASSERT_TRUE(root);
    ASSERT_TRUE(flickr::IsAnswerOk(*root));
    std::string token;
    flickr::GetElementText(
        flickr::GetChildElement(flickr::GetChildElement(*root, "oauth", 0), "token", 0), token);
    EXPECT_EQ(token, access.token);
  }
}

TEST_F(OAuthClientTest, RefusalsReachTheProgramAsOAuthProblems) {
  const auto badKey = flickr::RequestOAuthRequestToken(Host(), {kApiKey, "wrong", {}, {}}, "oob");
  EXPECT_FALSE(badKey.ok);
  EXPECT_EQ(badKey.error.failure, flickr::OAuthFailure::Refused);
  EXPECT_EQ(badKey.error.httpStatus, 401u);
  EXPECT_EQ(badKey.error.problem, "signature_invalid");

  const auto request = flickr::RequestOAuthRequestToken(Host(), Application(), "oob");
  ASSERT_TRUE(request.ok) << request.error.text;
  ASSERT_TRUE(m_service->GrantOAuthRequestToken(request.token));
  const auto mistyped = flickr::RequestOAuthAccessToken(
      Host(), {kApiKey, kSecret, request.token, request.tokenSecret}, "999-999-999x");
  EXPECT_FALSE(mistyped.ok);
  EXPECT_EQ(mistyped.error.problem, "verifier_invalid");
}

}  // namespace
}  // namespace sandbox_test
