// The session's calls under OAuth: signed REST calls, form posts and upload against the sandbox
// service (the upload on its second address), and the refusals that are not XML against a
// scripted server.

#include <gtest/gtest.h>
#include <algorithm>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/oauth_signing.h"
#include "flickr/sandbox_session.h"
#include "flickr/session.h"
#include "flickr/upload.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using flickr::AuthUser;
using flickr::CallError;
using flickr::Outcome;
using testing_support::Reply;
using testing_support::RunUploadInPlace;
using testing_support::TestServer;

// Uploads the capture at path the way the program does, the worker run in place.
Outcome<std::string> UploadFrom(const flickr::CFlickrSession& session, const std::string& path,
                                const std::string& title) {
  return session.UploadPhoto(path, {.title = title}, flickr::kDocumentedPhotoLimitBytes,
                             RunUploadInPlace);
}

// A small capture on disk, gone with the object.
class Capture {
 public:
  Capture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "klipso-oauth-XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_folder = pattern;
    std::ofstream(Path(), std::ios::binary) << "\xFF\xD8\xFF\xE0 not really a JPEG";
  }
  ~Capture() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  std::string Path() const { return (m_folder / "capture.jpg").string(); }

 private:
  std::filesystem::path m_folder;
};

bool HasParam(const std::vector<std::pair<std::string, std::string>>& params,
              const std::string& name) {
  for (const auto& [key, value] : params) {
    if (key == name) return true;
  }
  return false;
}

// ---- Against the sandbox ----------------------------------------------------------------------

class OAuthSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    ASSERT_FALSE(service.UploadBaseUrl().empty());
    hosts = testing_support::HostsAt(service.BaseUrl());
    hosts.upload = flickr::ApiEndpoint::Parse(service.UploadBaseUrl());
    ASSERT_TRUE(hosts.upload);
    application = {.apiKey = service.ApiKey(),
                   .sharedSecret = service.SharedSecret(),
                   .scheme = flickr::AuthScheme::OAuth};
    session = SessionWith(application);
  }

  std::unique_ptr<flickr::CFlickrSession> SessionWith(flickr::Credentials credentials) const {
    return std::make_unique<flickr::CFlickrSession>(std::move(credentials), hosts);
  }

  void UseIssuedPair() {
    const sandbox::OAuthToken access = service.IssueOAuthToken(service.DefaultUser().nsid);
    session = SessionWith(application.WithToken(access.token, access.secret));
  }

  sandbox::SandboxService service;
  flickr::ServiceHosts hosts;
  flickr::Credentials application;
  std::unique_ptr<flickr::CFlickrSession> session;
};

TEST_F(OAuthSandboxTest, OutOfBandAuthorizationEndsWithTheAccessPairAndAWorkingCheck) {
  const Outcome<flickr::OAuthRequest> request = session->RequestOAuthAuthorization("oob");
  ASSERT_TRUE(request) << request.Error().detail;
  EXPECT_EQ(request->pageUrl, service.BaseUrl() + "/services/oauth/authorize?oauth_token=" +
                                  request->token + "&perms=write");
  EXPECT_EQ(service.OAuthRequestTokens().back().callback, "oob");

  // Before the user agrees there is no verifier to exchange.
  EXPECT_FALSE(session->CompleteOAuthAuthorization(*request, ""));
  const auto verifier = service.GrantOAuthRequestToken(request->token);
  ASSERT_TRUE(verifier);
  // Typed or pasted codes come with spaces around them.
  const Outcome<flickr::Grant> grant =
      session->CompleteOAuthAuthorization(*request, "  " + *verifier + "\n");
  ASSERT_TRUE(grant) << grant.Error().detail;

  const auto issued = service.OAuthTokens();
  ASSERT_FALSE(issued.empty());
  EXPECT_EQ(grant->token, issued.back().token);
  EXPECT_EQ(grant->tokenSecret, issued.back().secret);
  EXPECT_EQ(grant->user.nsid, service.DefaultUser().nsid);
  EXPECT_FALSE(grant->user.userName.empty());

  const Outcome<AuthUser> checked =
      SessionWith(application.WithToken(grant->token, grant->tokenSecret))->CheckToken();
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->userName, service.DefaultUser().username);
  EXPECT_EQ(checked->perms, "write");
}

TEST_F(OAuthSandboxTest, EveryCallIsSignedAndTheUploadGoesToTheUploadAddress) {
  UseIssuedPair();
  Capture capture;
  ASSERT_TRUE(session->CheckToken());
  EXPECT_TRUE(session->GetUploadStatus());
  const Outcome<std::string> photoId = UploadFrom(*session, capture.Path(), "Signed upload");
  ASSERT_TRUE(photoId);
  ASSERT_FALSE(photoId->empty());
  ASSERT_TRUE(session->CreatePhotoset("Signed set", "made with OAuth", *photoId));
  const std::string existing = service.AddPhotoset(service.DefaultUser().nsid, "Existing");
  ASSERT_TRUE(session->AddPhotoToPhotoset(existing, *photoId));
  const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets();
  ASSERT_TRUE(sets);
  EXPECT_EQ(sets->size(), 2u);
  EXPECT_TRUE(session->GetPhotoPageUrl(*photoId));
  EXPECT_TRUE(session->GetPhotoImageUrl(*photoId));

  const std::string uploadHost = "127.0.0.1:" + std::to_string(service.UploadPort());
  int uploads = 0;
  for (const sandbox::LoggedRequest& request : service.Requests()) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.status, 200);
    EXPECT_EQ(request.stat, "ok");
    EXPECT_EQ(request.oauthProblem, "");
    // The old scheme's credentials never travel beside the OAuth ones.
    for (const char* legacy : {"api_key", "api_sig", "auth_token"}) {
      EXPECT_FALSE(HasParam(request.query, legacy)) << legacy;
      EXPECT_EQ(request.FindPart(legacy), nullptr) << legacy;
    }
    const bool signedInQuery = HasParam(request.query, "oauth_signature");
    const bool signedInForm = request.FindPart("oauth_signature") != nullptr;
    EXPECT_TRUE(signedInQuery != signedInForm);
    if (request.path == "/services/upload/") {
      ++uploads;
      EXPECT_TRUE(signedInForm);
      for (const auto& [name, value] : request.headers) {
        if (name == "Host") {
          EXPECT_EQ(value, uploadHost);
        }
      }
    }
  }
  EXPECT_EQ(uploads, 1);
}

// A capture that holds the form's fixed boundary is sent again with another boundary, signed
// afresh, and arrives whole.
TEST_F(OAuthSandboxTest, ACaptureHoldingTheBoundaryArrivesWhole) {
  UseIssuedPair();
  Capture capture;
  const std::string bytes = "\xFF\xD8\xFF\r\n----MULTI-PARTS-FORM-DATA-BOUNDARY--\r\nrest";
  std::ofstream(capture.Path(), std::ios::binary) << bytes;
  const Outcome<std::string> photoId = UploadFrom(*session, capture.Path(), "Holds the boundary");
  ASSERT_TRUE(photoId) << photoId.Error().detail;
  const auto stored = service.FindPhoto(*photoId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, bytes);
  EXPECT_EQ(stored->title, "Holds the boundary");
}

TEST_F(OAuthSandboxTest, RefusedTokensFailTheCheckQuietly) {
  struct Case {
    const char* name;
    std::string token;
    std::string secret;
  };
  const sandbox::OAuthToken access = service.IssueOAuthToken(service.DefaultUser().nsid);
  const Case cases[] = {
      {"unknown token", "72157600000000000-0000000000000000", access.secret},
      {"no token at all", "", ""},
      {"legacy token without a secret", service.IssueToken(service.DefaultUser().nsid), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome<AuthUser> checked =
        SessionWith(application.WithToken(c.token, c.secret))->CheckToken();
    EXPECT_FALSE(checked);
    // Quietly: the refusal is the token's, so the caller sends the user to authorization.
    const CallError& error = checked.Error();
    EXPECT_FALSE(flickr::IsKeyRefused(error) || flickr::IsUnreachable(error) ||
                 flickr::IsRequestRefused(error));
  }
}

TEST_F(OAuthSandboxTest, WrongConsumerSecretIsNamedWhenTheAuthorizationStarts) {
  flickr::Credentials wrongSecret = application;
  wrongSecret.sharedSecret = "0000000000000000";
  const Outcome<flickr::OAuthRequest> request =
      SessionWith(wrongSecret)->RequestOAuthAuthorization("oob");
  EXPECT_FALSE(request);
  EXPECT_EQ(request.Error().detail,
            "Flickr did not accept the request's signature (oauth_problem=signature_invalid). "
            "Please check the application key and secret.");
  EXPECT_EQ(request.Error().httpStatus, 401u);
}

// ---- Refusals that are not XML ----------------------------------------------------------------

class OAuthRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override { session = testing_support::SessionAt(server.BaseUrl(), credentials); }

  const flickr::Credentials credentials{.apiKey = "0123456789abcdef0123456789abcdef",
                                        .sharedSecret = "0123456789abcdef",
                                        .scheme = flickr::AuthScheme::OAuth,
                                        .token = "72157626318069415-087bfc7b5816092c",
                                        .tokenSecret = "a202d1f853ec69de"};
  TestServer server;
  std::unique_ptr<flickr::CFlickrSession> session;
};

// The check itself shows nothing: it leaves the reason for its caller, which sends the user to
// authorization only when the token is what was refused.
TEST_F(OAuthRefusalTest, TokenCheckSendsBackToAuthorizationOrExplainsTheRefusal) {
  struct Case {
    int status;
    std::string body;
    std::string contentType;
    std::string message;  // empty: the token was refused, so the user authorizes again
  };
  const Case cases[] = {
      {401, "oauth_problem=token_rejected", "text/plain", ""},
      {401, "oauth_problem=token_expired&oauth_problem_advice=x", "text/plain", ""},
      {200,
       "<?xml version=\"1.0\"?><rsp stat=\"fail\"><err code=\"98\" msg=\"Invalid auth token\" "
       "/></rsp>",
       "text/xml", ""},
      {401, "oauth_problem=signature_invalid", "text/plain",
       "Flickr did not accept the request's signature (oauth_problem=signature_invalid). Please "
       "check the application key and secret."},
      {429, "<html><body>Too Many Requests</body></html>", "text/html",
       "Flickr is receiving too many requests from this program (HTTP 429). Please wait a few "
       "minutes and try again."},
      {403, "<!DOCTYPE html><html><body>Forbidden</body></html>", "text/html",
       "Flickr refused the request (HTTP 403)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.OnAny(Reply{.status = c.status, .body = c.body, .contentType = c.contentType});
    const Outcome<AuthUser> checked = session->CheckToken();
    EXPECT_FALSE(checked);
    const CallError& error = checked.Error();
    const bool notTheToken = flickr::IsKeyRefused(error) || flickr::IsUnreachable(error) ||
                             flickr::IsRequestRefused(error);
    EXPECT_EQ(notTheToken, !c.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(error.detail, c.message);
    }
    testing_support::RecordedRequest request = server.LastRequest();
    EXPECT_EQ(request.path, "/services/rest/");
    EXPECT_EQ(request.query["method"], "flickr.auth.oauth.checkToken");
    EXPECT_EQ(request.query["oauth_token"], credentials.token);
    EXPECT_EQ(request.query["oauth_consumer_key"], credentials.apiKey);
    EXPECT_EQ(request.query["oauth_signature_method"], "HMAC-SHA1");
    EXPECT_EQ(request.query.count("api_key"), 0u);
    EXPECT_EQ(request.query.count("auth_token"), 0u);
  }
}

TEST_F(OAuthRefusalTest, RefusedUploadAndSetPostCarryTheReasonInTheErrorFields) {
  Capture capture;
  server.OnAny(
      Reply{.status = 401, .body = "oauth_problem=signature_invalid", .contentType = "text/plain"});
  const Outcome<std::string> uploaded = UploadFrom(*session, capture.Path(), "Refused");
  EXPECT_FALSE(uploaded);
  EXPECT_EQ(uploaded.Error().httpStatus, 401u);
  EXPECT_EQ(uploaded.Error().detail,
            "Flickr did not accept the request's signature (oauth_problem=signature_invalid). "
            "Please check the application key and secret.");
  EXPECT_EQ(server.LastRequest().path, "/services/upload/");

  server.OnAny(Reply{.status = 503, .body = "<html>down</html>", .contentType = "text/html"});
  const Outcome<std::string> created = session->CreatePhotoset("Set", "", "123");
  EXPECT_FALSE(created);
  EXPECT_EQ(created.Error().httpStatus, 503u);
  EXPECT_NE(created.Error().detail.find("Please try again later"), std::string::npos);
  // The set post is one signed form to the REST address, with no query of its own (the requests
  // after it list the sets before it is tried again).
  const std::vector<testing_support::RecordedRequest> requests = server.Requests();
  const auto post =
      std::find_if(requests.rbegin(), requests.rend(),
                   [](const testing_support::RecordedRequest& r) { return r.method == "POST"; });
  ASSERT_NE(post, requests.rend());
  EXPECT_EQ(post->target, "/services/rest/");
}

TEST_F(OAuthRefusalTest, AnswersWithoutALengthAreReadToo) {
  server.OnMethod(
      "flickr.auth.oauth.checkToken",
      Reply{.body = "<?xml version=\"1.0\"?><rsp stat=\"ok\"><oauth><token>" + credentials.token +
                    "</token><perms>write</perms><user nsid=\"1@N01\" "
                    "username=\"chunky\" fullname=\"\" /></oauth></rsp>",
            .chunked = true});
  const Outcome<AuthUser> checked = session->CheckToken();
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->userName, "chunky");

  Capture capture;
  server.On("/services/upload/",
            Reply{.body = "<rsp stat=\"ok\">\n<photoid>4242</photoid>\n</rsp>", .chunked = true});
  const Outcome<std::string> uploaded = UploadFrom(*session, capture.Path(), "Chunked");
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(*uploaded, "4242");
}

TEST_F(OAuthRefusalTest, NoTokenPairMeansNoCheckAtAll) {
  const Outcome<AuthUser> checked =
      testing_support::SessionAt(server.BaseUrl(), credentials.WithToken(credentials.token))
          ->CheckToken();
  EXPECT_FALSE(checked);
  EXPECT_EQ(checked.Error().kind, flickr::ErrorKind::NotAuthorized);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
