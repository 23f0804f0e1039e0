// The OAuth authorization: request token, the user's page (callback and out-of-band), access
// token, and the service's refusals on the way.

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "oauth_test_support.h"

namespace sandbox_test {
namespace {

using OAuthFlowTest = OAuthSandboxTest;

std::string AuthorizePage(const TokenPair& requestToken) {
  return "/services/oauth/authorize?oauth_token=" + flickr::PercentEncode(requestToken.token) +
         "&perms=write";
}

TEST_F(OAuthFlowTest, RequestTokenComesFormEncodedWithTheCallbackConfirmed) {
  // The client sends GET with oauth_* in the query; POST bodies and the Authorization header
  // are the protocol's other ways and are taken as well.
  struct Case {
    const char* verb;
    OAuthCarrier carrier;
  };
  for (const Case& c : {Case{"GET", OAuthCarrier::Query}, Case{"POST", OAuthCarrier::Form},
                        Case{"POST", OAuthCarrier::Query}, Case{"GET", OAuthCarrier::Header}}) {
    SCOPED_TRACE(std::string(c.verb) + " carrier " + std::to_string(static_cast<int>(c.carrier)));
    HttpAnswer answer = Send({.verb = c.verb,
                              .path = "/services/oauth/request_token",
                              .credentials = Application(),
                              .extras = {.callback = CallbackUrl()},
                              .carrier = c.carrier});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.body.size()));
    EXPECT_EQ(answer.Header("Content-Type").rfind("text/plain", 0), 0u);
    EXPECT_EQ(answer.body.rfind("oauth_callback_confirmed=true&oauth_token=", 0), 0u)
        << answer.body;
    EXPECT_FALSE(FormValue(answer.body, "oauth_token_secret").empty());
  }
  const auto pending = m_service->OAuthRequestTokens();
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(pending.back().callback, CallbackUrl());
  EXPECT_FALSE(pending.back().granted);
}

TEST_F(OAuthFlowTest, AuthorizeButtonRedirectsToTheCallbackAndTheVerifierBuysOneAccessToken) {
  const auto requestToken = RequestToken(CallbackUrl());
  ASSERT_TRUE(requestToken);

  HttpAnswer page = Get(AuthorizePage(*requestToken));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("Klipso to Flickr"), std::string::npos);
  EXPECT_NE(page.body.find("<form method=\"post\" action=\"/services/oauth/authorize\">"),
            std::string::npos);
  EXPECT_NE(page.body.find(">Authorize</button>"), std::string::npos);
  EXPECT_FALSE(m_service->OAuthRequestTokens().back().granted);

  // Pressing the button posts the page's form back.
  HttpAnswer pressed = Post(
      "/services/oauth/authorize",
      "oauth_token=" + flickr::PercentEncode(requestToken->token) + "&perms=write&decision=allow",
      "application/x-www-form-urlencoded");
  ASSERT_EQ(pressed.status, 302) << pressed.body;
  const std::string location = pressed.Header("Location");
  const std::string prefix =
      CallbackUrl() + "?oauth_token=" + requestToken->token + "&oauth_verifier=";
  ASSERT_EQ(location.rfind(prefix, 0), 0u) << location;
  const std::string verifier = location.substr(prefix.size());
  EXPECT_TRUE(std::regex_match(verifier, std::regex("[0-9a-f]{16}"))) << verifier;

  HttpAnswer access = AccessToken(*requestToken, verifier);
  ASSERT_EQ(access.status, 200) << access.body;
  EXPECT_EQ(access.Header("Content-Length"), std::to_string(access.body.size()));
  // The service's field order, values encoded.
  EXPECT_TRUE(std::regex_match(
      access.body, std::regex("fullname=Sandbox%20User&oauth_token=[^&]+&oauth_token_secret=[0-9a-"
                              "f]+&user_nsid=12037949754%40N01&username=sandbox")))
      << access.body;
  const auto tokens = m_service->OAuthTokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].token, FormValue(access.body, "oauth_token"));
  EXPECT_EQ(tokens[0].secret, FormValue(access.body, "oauth_token_secret"));
  EXPECT_EQ(tokens[0].perms, "write");

  // The verifier counts once.
  HttpAnswer again = AccessToken(*requestToken, verifier);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, "oauth_problem=token_rejected");
  EXPECT_EQ(m_service->OAuthTokens().size(), 1u);
}

TEST_F(OAuthFlowTest, OutOfBandShowsACodeToType) {
  m_service->SetAutoAuthorize(true);
  const auto requestToken = RequestToken("oob");
  ASSERT_TRUE(requestToken);

  // Opening the page grants at once, and shows the code instead of leaving for a callback.
  HttpAnswer page = Get(AuthorizePage(*requestToken));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_FALSE(page.HasHeader("Location"));
  const std::string code = ShownVerifier(page.body);
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{3}-[0-9]{3}-[0-9]{3}"))) << page.body;
  EXPECT_EQ(m_service->OAuthRequestTokens().back().verifier, code);

  HttpAnswer access = AccessToken(*requestToken, code);
  ASSERT_EQ(access.status, 200) << access.body;
  EXPECT_EQ(FormValue(access.body, "user_nsid"), "12037949754@N01");
  EXPECT_EQ(FormValue(access.body, "username"), "sandbox");
}

TEST_F(OAuthFlowTest, AutoAuthorizeRedirectsAsSoonAsThePageOpens) {
  m_service->SetAutoAuthorize(true);
  const std::string callback = CallbackUrl() + "?session=7";
  const auto requestToken = RequestToken(callback);
  ASSERT_TRUE(requestToken);
  HttpAnswer page = Get(AuthorizePage(*requestToken));
  ASSERT_EQ(page.status, 302) << page.body;
  // A callback with a query of its own keeps it.
  EXPECT_EQ(page.Header("Location")
                .rfind(callback + "&oauth_token=" + requestToken->token + "&oauth_verifier=", 0),
            0u)
      << page.Header("Location");
}

TEST_F(OAuthFlowTest, AccessTokenNeedsTheUsersGrantAndTheRightVerifier) {
  const auto requestToken = RequestToken("oob");
  ASSERT_TRUE(requestToken);
  HttpAnswer early = AccessToken(*requestToken, "123-456-789");
  EXPECT_EQ(early.status, 401);
  EXPECT_EQ(early.body, "oauth_problem=permission_unknown");

  const auto verifier = m_service->GrantOAuthRequestToken(requestToken->token);
  ASSERT_TRUE(verifier);
  HttpAnswer wrong =
      AccessToken(*requestToken, *verifier == "000-000-000" ? "000-000-001" : "000-000-000");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, "oauth_problem=verifier_invalid");
  EXPECT_TRUE(m_service->OAuthTokens().empty());

  // Signed with the consumer secret alone, the request token's secret left out of the key.
  HttpAnswer unsignedByToken = AccessToken({requestToken->token, ""}, *verifier);
  EXPECT_EQ(unsignedByToken.status, 401);
  EXPECT_EQ(FormValue(unsignedByToken.body, "oauth_problem"), "signature_invalid");

  // A mistyped code does not spend the request token.
  EXPECT_EQ(AccessToken(*requestToken, *verifier).status, 200);
}

TEST_F(OAuthFlowTest, NoThanksDeniesTheRequestToken) {
  const auto requestToken = RequestToken(CallbackUrl());
  ASSERT_TRUE(requestToken);
  HttpAnswer denied = Post(
      "/services/oauth/authorize",
      "oauth_token=" + flickr::PercentEncode(requestToken->token) + "&perms=write&decision=deny",
      "application/x-www-form-urlencoded");
  EXPECT_EQ(denied.status, 200);
  EXPECT_FALSE(denied.HasHeader("Location"));
  EXPECT_EQ(AccessToken(*requestToken, "anything").body, "oauth_problem=permission_denied");
  // The page for a spent or unknown token says so instead of offering the button.
  for (const std::string& token : {requestToken->token, std::string("72157-unknown")}) {
    HttpAnswer page = Get(AuthorizePage({token, ""}));
    EXPECT_EQ(page.status, 400);
    EXPECT_EQ(page.body.find(">Authorize</button>"), std::string::npos);
  }
}

TEST_F(OAuthFlowTest, RefusalsComeAs401WithTheOAuthProblem) {
  const auto now = static_cast<long long>(std::time(nullptr));
  struct Case {
    const char* name;
    std::string consumerKey = kApiKey;
    std::string consumerSecret = kSecret;
    std::string callback = "oob";
    flickr::OAuthStamp stamp{"nonce-of-this-case", ""};
    const char* problem;
    const char* detail;  // the start of what follows the problem
  };
  const Case cases[] = {
      {.name = "wrong secret",
       .consumerSecret = "0000000000000000",
       .problem = "signature_invalid",
       .detail = "&debug_sbs=GET&http%3A%2F%2F127.0.0.1%3A"},
      {.name = "unknown key",
       .consumerKey = "ffffffffffffffffffffffffffffffff",
       .problem = "consumer_key_unknown",
       .detail = ""},
      {.name = "old timestamp",
       .stamp = {"n1", std::to_string(now - 3600)},
       .problem = "timestamp_refused",
       .detail = "&oauth_acceptable_timestamps="},
      {.name = "timestamp from the future",
       .stamp = {"n2", std::to_string(now + 3600)},
       .problem = "timestamp_refused",
       .detail = "&oauth_acceptable_timestamps="},
      {.name = "no callback",
       .callback = "",
       .problem = "parameter_absent",
       .detail = "&oauth_parameters_absent=oauth_callback"},
      {.name = "callback that is no address",
       .callback = "javascript:alert(1)",
       .problem = "parameter_rejected",
       .detail = "&oauth_parameters_rejected=oauth_callback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flickr::OAuthStamp stamp = c.stamp;
    if (stamp.timestamp.empty()) stamp.timestamp = std::to_string(now);
    HttpAnswer answer = Send({.path = "/services/oauth/request_token",
                              .credentials = {c.consumerKey, c.consumerSecret, {}, {}},
                              .extras = {.callback = c.callback},
                              .stamp = stamp});
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.body.size()));
    EXPECT_EQ(answer.body.rfind("oauth_problem=" + std::string(c.problem) + c.detail, 0), 0u)
        << answer.body;
    EXPECT_EQ(m_service->Requests().back().oauthProblem, c.problem);
  }
  EXPECT_TRUE(m_service->OAuthRequestTokens().empty());

  // A request without a nonce names what is missing.
  const std::string target =
      "/services/oauth/request_token?oauth_callback=oob&oauth_consumer_key=" +
      std::string(kApiKey) + "&oauth_signature_method=HMAC-SHA1&oauth_signature=x";
  HttpAnswer absent = Get(target);
  EXPECT_EQ(absent.status, 401);
  EXPECT_EQ(absent.body,
            "oauth_problem=parameter_absent&oauth_parameters_absent=oauth_nonce%26oauth_timestamp");
}

TEST_F(OAuthFlowTest, ANonceCountsOncePerTimestamp) {
  const flickr::OAuthStamp stamp = FreshStamp();
  SignedRequest request{.path = "/services/oauth/request_token",
                        .credentials = Application(),
                        .extras = {.callback = "oob"},
                        .stamp = stamp};
  EXPECT_EQ(Send(request).status, 200);
  HttpAnswer replay = Send(request);
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.body, "oauth_problem=nonce_used");

  // The same nonce with another timestamp, or another nonce, is a new request.
  request.stamp->timestamp = std::to_string(std::stoll(stamp.timestamp) - 1);
  EXPECT_EQ(Send(request).status, 200);
  request.stamp = flickr::OAuthStamp{stamp.nonce + "2", stamp.timestamp};
  EXPECT_EQ(Send(request).status, 200);
  EXPECT_EQ(m_service->OAuthRequestTokens().size(), 3u);
}

}  // namespace
}  // namespace sandbox_test
