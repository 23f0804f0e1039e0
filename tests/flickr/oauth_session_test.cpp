// The session's calls under OAuth: signed REST calls, form posts and upload against the sandbox
// service (the upload on its second address), and the refusals that are not XML against a
// scripted server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/oauth_signing.h"
#include "flickr/platform.h"
#include "flickr/sandbox_session.h"
#include "flickr/session.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using testing_support::RecordingBoxes;
using testing_support::Reply;
using testing_support::TestServer;

class RecordingPages : public flickr::IWebPages {
 public:
  void OpenWebPage(const std::string& url) override { urls.push_back(url); }
  std::vector<std::string> urls;
};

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
    session = std::make_unique<flickr::CFlickrSession>(service.ApiKey(), service.SharedSecret());
    testing_support::ConnectSession(*session, service.BaseUrl());
    session->m_authScheme = flickr::AuthScheme::OAuth;
    const auto upload = flickr::ApiEndpoint::Parse(service.UploadBaseUrl());
    ASSERT_TRUE(upload);
    session->m_hUploadConnect =
        std::make_unique<flickr::HttpConnection>(*session->m_hInternet, *upload);
    session->m_services.messageBoxes = &boxes;
    session->m_services.webPages = &pages;
    session->m_services.progressDialogs = &dialogs;
  }

  void UseIssuedPair() {
    const sandbox::OAuthToken access = service.IssueOAuthToken(service.DefaultUser().nsid);
    session->m_authToken = access.token;
    session->m_authTokenSecret = access.secret;
  }

  sandbox::SandboxService service;
  std::unique_ptr<flickr::CFlickrSession> session;
  RecordingBoxes boxes;
  RecordingPages pages;
  testing_support::WorkerInPlace dialogs;
};

TEST_F(OAuthSandboxTest, OutOfBandAuthorizationEndsWithTheAccessPairAndAWorkingCheck) {
  ASSERT_TRUE(session->RequestOAuthAuthorization("oob"));
  ASSERT_EQ(pages.urls.size(), 1u);
  const std::string& page = pages.urls[0];
  EXPECT_EQ(page, service.BaseUrl() + "/services/oauth/authorize?oauth_token=" +
                      session->m_oauthRequestToken + "&perms=write");
  EXPECT_EQ(session->m_authPageUrl, page);
  EXPECT_EQ(service.OAuthRequestTokens().back().callback, "oob");

  // Before the user agrees there is no verifier to exchange.
  EXPECT_FALSE(session->CompleteOAuthAuthorization(""));
  const auto verifier = service.GrantOAuthRequestToken(session->m_oauthRequestToken);
  ASSERT_TRUE(verifier);
  // Typed or pasted codes come with spaces around them.
  ASSERT_TRUE(session->CompleteOAuthAuthorization("  " + *verifier + "\n"));

  const auto issued = service.OAuthTokens();
  ASSERT_FALSE(issued.empty());
  EXPECT_EQ(session->m_authToken, issued.back().token);
  EXPECT_EQ(session->m_authTokenSecret, issued.back().secret);
  EXPECT_EQ(session->m_userNsid, service.DefaultUser().nsid);
  EXPECT_FALSE(session->m_userName.empty());
  EXPECT_TRUE(session->m_oauthRequestToken.empty()) << "a request token serves once";

  session->m_userName.clear();
  EXPECT_TRUE(session->CheckToken());
  EXPECT_EQ(session->m_userName, service.DefaultUser().username);
  EXPECT_EQ(session->m_perms, "write");
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(OAuthSandboxTest, EveryCallIsSignedAndTheUploadGoesToTheUploadAddress) {
  UseIssuedPair();
  Capture capture;
  ASSERT_TRUE(session->CheckToken());
  session->GetUploadStatus();
  ASSERT_TRUE(session->UploadPhoto(capture.Path(), {.title = "Signed upload"}, true));
  ASSERT_FALSE(session->m_photoId.empty());
  ASSERT_FALSE(session->CreatePhotoset("Signed set", "made with OAuth").empty());
  const std::string existing = service.AddPhotoset(service.DefaultUser().nsid, "Existing");
  ASSERT_TRUE(session->AddPhotoToPhotoset(existing));
  session->GetPhotosets();
  EXPECT_EQ(session->m_photosetCount, 2);
  EXPECT_FALSE(session->GetPhotoPageUrl().empty());
  EXPECT_FALSE(session->GetPhotoImageUrl().empty());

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
  const std::string bytes = "\xFF\xD8\r\n----MULTI-PARTS-FORM-DATA-BOUNDARY--\r\nrest";
  std::ofstream(capture.Path(), std::ios::binary) << bytes;
  ASSERT_TRUE(session->UploadPhoto(capture.Path(), {.title = "Holds the boundary"}, true))
      << session->m_errorMessage;
  const auto stored = service.FindPhoto(session->m_photoId);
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
    session->m_authToken = c.token;
    session->m_authTokenSecret = c.secret;
    EXPECT_FALSE(session->CheckToken());
  }
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}

TEST_F(OAuthSandboxTest, WrongConsumerSecretIsNamedWhenTheAuthorizationStarts) {
  session->m_sharedSecret = "0000000000000000";
  EXPECT_FALSE(session->RequestOAuthAuthorization("oob"));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0],
            "Flickr did not accept the request's signature (oauth_problem=signature_invalid). "
            "Please check the application key and secret.");
  EXPECT_EQ(session->m_errorCode, "HTTP 401");
  EXPECT_TRUE(pages.urls.empty());
  EXPECT_TRUE(session->m_authPageUrl.empty());
}

// ---- Refusals that are not XML ----------------------------------------------------------------

class OAuthRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<flickr::CFlickrSession>("0123456789abcdef0123456789abcdef",
                                                       "0123456789abcdef");
    testing_support::ConnectSession(*session, server.BaseUrl());
    session->m_authScheme = flickr::AuthScheme::OAuth;
    session->m_authToken = "72157626318069415-087bfc7b5816092c";
    session->m_authTokenSecret = "a202d1f853ec69de";
    session->m_services.messageBoxes = &boxes;
    session->m_services.progressDialogs = &dialogs;
  }

  TestServer server;
  std::unique_ptr<flickr::CFlickrSession> session;
  RecordingBoxes boxes;
  testing_support::WorkerInPlace dialogs;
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
    boxes.texts.clear();
    server.OnAny(Reply{.status = c.status, .body = c.body, .contentType = c.contentType});
    EXPECT_FALSE(session->CheckToken());
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    const flickr::CallError& error = session->m_lastError;
    const bool notTheToken = flickr::IsKeyRefused(error) || flickr::IsUnreachable(error) ||
                             flickr::IsRequestRefused(error);
    EXPECT_EQ(notTheToken, !c.message.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(session->m_errorMessage, c.message);
    }
    testing_support::RecordedRequest request = server.LastRequest();
    EXPECT_EQ(request.path, "/services/rest/");
    EXPECT_EQ(request.query["method"], "flickr.auth.oauth.checkToken");
    EXPECT_EQ(request.query["oauth_token"], session->m_authToken);
    EXPECT_EQ(request.query["oauth_consumer_key"], session->m_apiKey);
    EXPECT_EQ(request.query["oauth_signature_method"], "HMAC-SHA1");
    EXPECT_EQ(request.query.count("api_key"), 0u);
    EXPECT_EQ(request.query.count("auth_token"), 0u);
  }
}

TEST_F(OAuthRefusalTest, RefusedUploadAndSetPostCarryTheReasonInTheErrorFields) {
  Capture capture;
  server.OnAny(
      Reply{.status = 401, .body = "oauth_problem=signature_invalid", .contentType = "text/plain"});
  EXPECT_FALSE(session->UploadPhoto(capture.Path(), {.title = "Refused"}, true));
  EXPECT_EQ(session->m_errorCode, "HTTP 401");
  EXPECT_EQ(session->m_errorMessage,
            "Flickr did not accept the request's signature (oauth_problem=signature_invalid). "
            "Please check the application key and secret.");
  EXPECT_EQ(server.LastRequest().path, "/services/upload/");

  session->m_errorCode.clear();
  session->m_photoId = "123";
  server.OnAny(Reply{.status = 503, .body = "<html>down</html>", .contentType = "text/html"});
  EXPECT_EQ(session->CreatePhotoset("Set", ""), "");
  EXPECT_EQ(session->m_errorCode, "HTTP 503");
  EXPECT_NE(session->m_errorMessage.find("Please try again later"), std::string::npos);
  // The set post is one signed form to the REST address, with no query of its own.
  EXPECT_EQ(server.LastRequest().target, "/services/rest/");
}

TEST_F(OAuthRefusalTest, AnswersWithoutALengthAreReadToo) {
  server.OnMethod("flickr.auth.oauth.checkToken",
                  Reply{.body = "<?xml version=\"1.0\"?><rsp stat=\"ok\"><oauth><token>" +
                                session->m_authToken +
                                "</token><perms>write</perms><user nsid=\"1@N01\" "
                                "username=\"chunky\" fullname=\"\" /></oauth></rsp>",
                        .chunked = true});
  EXPECT_TRUE(session->CheckToken());
  EXPECT_EQ(session->m_userName, "chunky");

  Capture capture;
  server.On("/services/upload/",
            Reply{.body = "<rsp stat=\"ok\">\n<photoid>4242</photoid>\n</rsp>", .chunked = true});
  EXPECT_TRUE(session->UploadPhoto(capture.Path(), {.title = "Chunked"}, true));
  EXPECT_EQ(session->m_photoId, "4242");
}

TEST_F(OAuthRefusalTest, NoTokenPairMeansNoCheckAtAll) {
  session->m_authTokenSecret.clear();
  EXPECT_FALSE(session->CheckToken());
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
