#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "flickr/oauth.h"
#include "flickr/rest.h"
#include "flickr/session.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using namespace flickr;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::TestServer;

const OAuthCredentials kApplication{"app-key", "app secret&more", "", ""};

Reply FormReply(std::string body, int status = 200) {
  return Reply{.status = status, .body = std::move(body), .contentType = "text/plain"};
}

std::vector<RequestParam> QueryOf(const RecordedRequest& request) {
  std::vector<RequestParam> params;
  for (const auto& [name, value] : request.query) params.push_back({name, value});
  return params;
}

class OAuthFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpLimits limits;
    limits.stallTimeout = std::chrono::seconds(1);
    session = testing_support::SessionAt(
        server.BaseUrl(),
        {.apiKey = kApplication.consumerKey, .sharedSecret = kApplication.consumerSecret}, limits);
  }

  const HttpConnection& Host() const { return *session->ApiConnection(); }

  // The server's side of the check: the signature over what actually arrived.
  bool ArrivedSigned(const RecordedRequest& request, const std::string& tokenSecret) const {
    return VerifyOAuthSignature(request.method, OAuthBaseStringUri(Host().Endpoint(), request.path),
                                QueryOf(request), kApplication.consumerSecret, tokenSecret);
  }

  TestServer server;
  std::unique_ptr<CFlickrSession> session;
};

TEST_F(OAuthFlowTest, RequestTokenSendsTheCallbackSignedWithTheApplicationSecretOnly) {
  server.On("/services/oauth/request_token",
            FormReply("oauth_callback_confirmed=true&oauth_token=72157-abc"
                      "&oauth_token_secret=req%2Fsecret"));
  OAuthCredentials withStaleToken = kApplication;
  withStaleToken.token = "old";
  withStaleToken.tokenSecret = "old secret";
  const std::string callback = "http://127.0.0.1:4711/klipso2flickr/authorized";

  const auto reply = RequestOAuthRequestToken(Host(), withStaleToken, callback);
  ASSERT_TRUE(reply.ok) << reply.error.text;
  EXPECT_EQ(reply.token, "72157-abc");
  EXPECT_EQ(reply.tokenSecret, "req/secret");
  EXPECT_TRUE(reply.callbackConfirmed);

  const auto request = server.LastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/services/oauth/request_token");
  EXPECT_EQ(request.query.at("oauth_callback"), callback);
  EXPECT_EQ(request.query.at("oauth_consumer_key"), "app-key");
  EXPECT_EQ(request.query.at("oauth_signature_method"), "HMAC-SHA1");
  EXPECT_EQ(request.query.at("oauth_version"), "1.0");
  EXPECT_EQ(request.query.count("oauth_token"), 0u);
  EXPECT_TRUE(ArrivedSigned(request, ""));
  // The nonce changes from one request to the next.
  RequestOAuthRequestToken(Host(), kApplication, "oob");
  EXPECT_NE(server.LastRequest().query.at("oauth_nonce"), request.query.at("oauth_nonce"));
  EXPECT_EQ(server.LastRequest().query.at("oauth_callback"), "oob");
}

TEST_F(OAuthFlowTest, AccessTokenSendsTheVerifierAndReadsTheUser) {
  server.On("/services/oauth/access_token",
            FormReply("fullname=Ada%20Example&oauth_token=72157-access"
                      "&oauth_token_secret=acc3ss&user_nsid=12345678%40N00&username=ada+example"));
  const OAuthCredentials requestToken{kApplication.consumerKey, kApplication.consumerSecret,
                                      "72157-abc", "req/secret"};

  const auto reply = RequestOAuthAccessToken(Host(), requestToken, "5d1b96a26b494074");
  ASSERT_TRUE(reply.ok) << reply.error.text;
  EXPECT_EQ(reply.token, "72157-access");
  EXPECT_EQ(reply.tokenSecret, "acc3ss");
  EXPECT_EQ(reply.userNsid, "12345678@N00");
  EXPECT_EQ(reply.userName, "ada example");
  EXPECT_EQ(reply.fullName, "Ada Example");

  const auto request = server.LastRequest();
  EXPECT_EQ(request.path, "/services/oauth/access_token");
  EXPECT_EQ(request.query.at("oauth_token"), "72157-abc");
  EXPECT_EQ(request.query.at("oauth_verifier"), "5d1b96a26b494074");
  EXPECT_EQ(request.query.count("oauth_callback"), 0u);
  EXPECT_TRUE(ArrivedSigned(request, "req/secret"));
  EXPECT_FALSE(ArrivedSigned(request, ""));
}

TEST_F(OAuthFlowTest, RefusalsAndUnreadableAnswersGiveClearErrors) {
  struct Case {
    const char* what;
    Reply reply;
    OAuthFailure failure;
    std::uint32_t status;
    const char* problem;
    const char* textPart;
  };
  const Case cases[] = {
      {"bad signature", FormReply("oauth_problem=signature_invalid", 401), OAuthFailure::Refused,
       401, "signature_invalid", "signature"},
      {"unknown key", FormReply("oauth_problem=consumer_key_unknown", 401), OAuthFailure::Refused,
       401, "consumer_key_unknown", "application key"},
      {"wrong verifier", FormReply("oauth_problem=verifier_invalid&x=1", 401),
       OAuthFailure::Refused, 401, "verifier_invalid", "verification code"},
      {"problem with status 200", FormReply("oauth_problem=timestamp_refused"),
       OAuthFailure::Refused, 200, "timestamp_refused", "clock"},
      {"markup in the problem", FormReply("oauth_problem=%3Cb%3Ehi%3C%2Fb%3E", 400),
       OAuthFailure::Refused, 400, "unknown", "oauth_problem=unknown"},
      {"HTML error page",
       Reply{
           .status = 404, .body = "<html><body>Not here</body></html>", .contentType = "text/html"},
       OAuthFailure::HttpStatus, 404, "", "HTTP 404"},
      {"too many requests", FormReply("slow down", 429), OAuthFailure::RateLimited, 429, "",
       "too many requests"},
      {"server failure", FormReply("", 503), OAuthFailure::HttpStatus, 503, "", "HTTP 503"},
      {"HTML with status 200",
       Reply{.body = "<html>oauth_token=a&oauth_token_secret=b</html>", .contentType = "text/html"},
       OAuthFailure::Malformed, 200, "", "could not be read"},
      {"secret missing", FormReply("oauth_token=a&oauth_callback_confirmed=true"),
       OAuthFailure::Malformed, 200, "", "could not be read"},
      {"callback not confirmed", FormReply("oauth_token=a&oauth_token_secret=b"),
       OAuthFailure::Unconfirmed, 200, "", "return address"},
      {"stalled server", Reply{.stall = true}, OAuthFailure::Transport, 0, "", "reached"},
  };
  for (const Case& c : cases) {
    server.On("/services/oauth/request_token", c.reply);
    const auto reply = RequestOAuthRequestToken(Host(), kApplication, "oob");
    EXPECT_FALSE(reply.ok) << c.what;
    EXPECT_EQ(reply.error.failure, c.failure) << c.what;
    EXPECT_EQ(reply.error.httpStatus, c.status) << c.what;
    EXPECT_EQ(reply.error.problem, c.problem) << c.what;
    EXPECT_NE(reply.error.text.find(c.textPart), std::string::npos)
        << c.what << ": " << reply.error.text;
  }
}

TEST_F(OAuthFlowTest, RefusedTokenAtAccessStepAndUnreachableHost) {
  server.On("/services/oauth/access_token", FormReply("oauth_problem=token_rejected", 401));
  const OAuthCredentials requestToken{"app-key", "s", "t", "ts"};
  const auto refused = RequestOAuthAccessToken(Host(), requestToken, "v");
  EXPECT_EQ(refused.error.failure, OAuthFailure::Refused);
  EXPECT_TRUE(OAuthProblemNeedsAuthorization(refused.error.problem));
  EXPECT_NE(refused.error.text.find("authorize the program again"), std::string::npos);
  EXPECT_FALSE(OAuthProblemNeedsAuthorization("signature_invalid"));

  const auto nowhere = testing_support::SessionAt(
      "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()),
      {.apiKey = "k", .sharedSecret = "s"});
  const auto unreachable = RequestOAuthAccessToken(*nowhere->ApiConnection(), requestToken, "v");
  EXPECT_EQ(unreachable.error.failure, OAuthFailure::Transport);
  EXPECT_EQ(unreachable.error.httpStatus, 0u);
}

TEST(OAuthAddresses, AuthorizationPageIsOnTheAuthorizationHostWithWritePermission) {
  EXPECT_EQ(OAuthAuthorizationPageUrl(*ApiEndpoint::Parse("www.flickr.com"), "72157-a/b"),
            "https://www.flickr.com/services/oauth/authorize?oauth_token=72157-a%2Fb&perms=write");
  EXPECT_EQ(OAuthAuthorizationPageUrl(*ApiEndpoint::Parse("http://127.0.0.1:8080"), "t", "read"),
            "http://127.0.0.1:8080/services/oauth/authorize?oauth_token=t&perms=read");
}

TEST(OAuthAddresses, SignedRestUrlKeepsTheCallersOrderAndEndsWithTheSignature) {
  const OAuthStamp stamp{"n0nce", "1700000000"};
  const OAuthCredentials credentials{"key", "secret", "token", "tsecret"};
  const std::vector<RequestParam> params = {{"method", "flickr.photos.getInfo"},
                                            {"photo_id", "42"}};
  const std::string url =
      BuildOAuthRestUrl(*ApiEndpoint::Parse("api.flickr.com"), params, credentials, &stamp);
  const std::string signature =
      OAuthSignature("GET", "https://api.flickr.com/services/rest/",
                     std::vector<RequestParam>{{"method", "flickr.photos.getInfo"},
                                               {"photo_id", "42"},
                                               {"oauth_consumer_key", "key"},
                                               {"oauth_nonce", "n0nce"},
                                               {"oauth_signature_method", "HMAC-SHA1"},
                                               {"oauth_timestamp", "1700000000"},
                                               {"oauth_token", "token"},
                                               {"oauth_version", "1.0"}},
                     "secret", "tsecret");
  EXPECT_EQ(url,
            "/services/rest/?method=flickr.photos.getInfo&photo_id=42&oauth_consumer_key=key"
            "&oauth_nonce=n0nce&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1700000000"
            "&oauth_token=token&oauth_version=1.0&oauth_signature=" +
                PercentEncode(signature));
}

TEST_F(OAuthFlowTest, SignedRestGetArrivesVerifiableWithNonAsciiValues) {
  server.On("/services/rest/",
            Reply{.body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\"></rsp>"});
  const OAuthCredentials access{kApplication.consumerKey, kApplication.consumerSecret,
                                "72157-access", "acc3ss"};
  const std::string title =
      "Gr\xC3\xBC\xC3\x9F"
      "e & \xE6\x9D\xB1\xE4\xBA\xAC +1";
  const std::vector<RequestParam> params = {{"method", "flickr.photosets.create"},
                                            {"title", title}};

  const Outcome<XmlElement> root =
      session->RestGet(BuildOAuthRestUrl(Host().Endpoint(), params, access));
  ASSERT_TRUE(root);
  EXPECT_TRUE(IsAnswerOk(*root));
  const auto request = server.LastRequest();
  EXPECT_EQ(request.query.at("title"), title);
  EXPECT_TRUE(ArrivedSigned(request, "acc3ss"));
  const std::string last = "&oauth_signature=" + PercentEncode(request.query.at("oauth_signature"));
  EXPECT_TRUE(request.target.ends_with(last)) << request.target;
}

TEST(OAuthAddresses, FormPostsAreSignedForTheirOwnHostWithTheTextFieldsOnly) {
  const auto upload = *ApiEndpoint::Parse("up.flickr.com");
  const OAuthCredentials credentials{"key", "secret", "token", "tsecret"};
  const std::vector<RequestParam> fields = {{"title", "Caf\xC3\xA9"}, {"is_public", "0"}};
  const auto protocol = SignOAuthForm(upload, "/services/upload/", fields, credentials);
  ASSERT_FALSE(protocol.empty());
  EXPECT_EQ(protocol.back().name, "oauth_signature");
  EXPECT_EQ(FindParam(protocol, "oauth_token"), "token");

  std::vector<RequestParam> sent = fields;
  sent.insert(sent.end(), protocol.begin(), protocol.end());
  EXPECT_TRUE(VerifyOAuthSignature("POST", "https://up.flickr.com/services/upload/", sent, "secret",
                                   "tsecret"));
  EXPECT_FALSE(VerifyOAuthSignature("POST", "https://api.flickr.com/services/upload/", sent,
                                    "secret", "tsecret"));
  sent.push_back({"photo", "file bytes"});
  EXPECT_FALSE(VerifyOAuthSignature("POST", "https://up.flickr.com/services/upload/", sent,
                                    "secret", "tsecret"));
}

TEST(OAuthRefusal, ReadsNonXmlAnswersOfRestCalls) {
  EXPECT_EQ(ReadOAuthRefusal(200, "<rsp stat=\"ok\"/>").failure, OAuthFailure::None);
  const auto expired = ReadOAuthRefusal(401, "oauth_problem=token_expired");
  EXPECT_EQ(expired.failure, OAuthFailure::Refused);
  EXPECT_TRUE(OAuthProblemNeedsAuthorization(expired.problem));
  EXPECT_EQ(ReadOAuthRefusal(401, "").failure, OAuthFailure::HttpStatus);
  EXPECT_EQ(ReadOAuthRefusal(429, "<html>busy</html>").failure, OAuthFailure::RateLimited);
}

}  // namespace
