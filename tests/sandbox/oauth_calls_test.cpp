// Calls of the OAuth scheme: signed REST GETs, the signed set form posts, the signed upload on
// the upload host's address, and flickr.auth.oauth.checkToken.

#include <gtest/gtest.h>

#include <filesystem>

#include "oauth_test_support.h"

namespace sandbox_test {
namespace {

class OAuthCallsTest : public OAuthSandboxTest {
 protected:
  void SetUp() override {
    OAuthSandboxTest::SetUp();
    if (HasFatalFailure()) return;
    m_access = Authorize();
    ASSERT_FALSE(m_access.token.empty());
  }

  // The program's multipart body: text fields, the oauth_* fields signed for path on the
  // address at port, and the photo part when there are bytes.
  std::string SignedForm(const std::string& path, const Params& fields, int port,
                         const std::string& photo = {}) const {
    Params all = fields;
    const Params protocol = ProtocolParams(
        {.verb = "POST", .path = path, .params = fields, .credentials = WithToken(m_access)}, port);
    all.insert(all.end(), protocol.begin(), protocol.end());
    return photo.empty() ? ProgramForm(all) : ProgramUploadBody(all, "shot.jpg", photo, false);
  }

  TokenPair m_access;
};

TEST_F(OAuthCallsTest, CheckTokenNamesTheTokensUserAndPermission) {
  Rsp rsp = SignedRest({{"method", "flickr.auth.oauth.checkToken"}}, m_access);
  ASSERT_EQ(rsp.stat, "ok") << rsp.msg;
  pugi::xml_node oauth = rsp.Child("oauth");
  EXPECT_EQ(std::string(oauth.child("token").text().as_string()), m_access.token);
  EXPECT_STREQ(oauth.child("perms").text().as_string(), "write");
  EXPECT_STREQ(oauth.child("user").attribute("nsid").as_string(), "12037949754@N01");
  EXPECT_STREQ(oauth.child("user").attribute("username").as_string(), "sandbox");
  EXPECT_STREQ(oauth.child("user").attribute("fullname").as_string(), "Sandbox User");

  // The same question in the old scheme's words has no OAuth token to look at.
  Rsp legacy = Rest({{"api_key", kApiKey},
                     {"method", "flickr.auth.oauth.checkToken"},
                     {"oauth_token", m_access.token}},
                    true);
  EXPECT_EQ(legacy.code, 98);
}

TEST_F(OAuthCallsTest, AnAccessTokenStandsForTheUserInEveryMethod) {
  const std::string photoId = UploadPhoto(WriteToken());  // private, of the same user
  Rsp sets = SignedRest({{"method", "flickr.photosets.getList"}}, m_access);
  EXPECT_EQ(sets.stat, "ok") << sets.msg;
  Rsp status = SignedRest({{"method", "flickr.people.getUploadStatus"}}, m_access);
  ASSERT_EQ(status.stat, "ok") << status.msg;
  EXPECT_STREQ(status.Child("user").attribute("id").as_string(), "12037949754@N01");
  Rsp sizes = SignedRest({{"method", "flickr.photos.getSizes"}, {"photo_id", photoId}}, m_access);
  EXPECT_EQ(sizes.stat, "ok") << sizes.msg;

  // Signed by the application alone, a call speaks for no user.
  const SignedRequest anonymous{
      .path = "/services/rest/",
      .params = {{"method", "flickr.photos.getSizes"}, {"photo_id", photoId}},
      .credentials = Application()};
  EXPECT_EQ(ParseRsp(Send(anonymous).body).code, 1);
  Rsp noUser = ParseRsp(Send({.path = "/services/rest/",
                              .params = {{"method", "flickr.people.getUploadStatus"}},
                              .credentials = Application()})
                            .body);
  EXPECT_EQ(noUser.code, 98);
}

TEST_F(OAuthCallsTest, RefusedRestCallsAnswerTheServicesErrorCodes) {
  const flickr::OAuthStamp used = FreshStamp();
  const Params params{{"method", "flickr.auth.oauth.checkToken"}};
  ASSERT_EQ(ParseRsp(Send({.path = "/services/rest/",
                           .params = params,
                           .credentials = WithToken(m_access),
                           .stamp = used})
                         .body)
                .stat,
            "ok");
  struct Case {
    const char* name;
    flickr::OAuthCredentials credentials;
    std::optional<flickr::OAuthStamp> stamp;
    int code;
    const char* problem;
  };
  const Case cases[] = {
      {"wrong token secret",
       {kApiKey, kSecret, m_access.token, "0000"},
       {},
       96,
       "signature_invalid"},
      {"nonce used", WithToken(m_access), used, 96, "nonce_used"},
      {"unknown token",
       {kApiKey, kSecret, "72157-unknown", m_access.secret},
       {},
       98,
       "token_rejected"},
      {"unknown key",
       {"ffffffffffffffffffffffffffffffff", kSecret, m_access.token, m_access.secret},
       {},
       100,
       "consumer_key_unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer answer = Send({.path = "/services/rest/",
                              .params = params,
                              .credentials = c.credentials,
                              .stamp = c.stamp});
    EXPECT_EQ(answer.status, 200);
    Rsp rsp = ParseRsp(answer.body);
    EXPECT_EQ(rsp.code, c.code) << answer.body;
    EXPECT_EQ(m_service->Requests().back().oauthProblem, c.problem);
  }

  // A parameter changed after signing, and a signature left out.
  std::string target =
      Target({.path = "/services/rest/", .params = params, .credentials = WithToken(m_access)},
             m_service->Port());
  target.replace(target.find("checkToken"), 10, "checktoken");
  EXPECT_EQ(ParseRsp(Get(target).body).code, 96);
  target = Target({.path = "/services/rest/", .params = params, .credentials = WithToken(m_access)},
                  m_service->Port());
  target.erase(target.find("&oauth_signature="));
  Rsp missing = ParseRsp(Get(target).body);
  EXPECT_EQ(missing.code, 97);
  EXPECT_EQ(missing.msg, "Missing signature");
}

TEST_F(OAuthCallsTest, SetFormPostsAreSignedOverTheirTextFields) {
  const std::string photoId = UploadPhoto(WriteToken());
  const int port = m_service->Port();
  // The oauth_* fields travel in the form (as the program sends them) or in the query.
  Params fields{{"method", "flickr.photosets.create"},
                {"title", "Ünïcode & more"},
                {"primary_photo_id", photoId}};
  HttpAnswer inForm = Post("/services/rest/", SignedForm("/services/rest/", fields, port));
  Rsp created = ParseRsp(inForm.body);
  ASSERT_EQ(created.stat, "ok") << inForm.body;
  const std::string setId = created.Child("photoset").attribute("id").as_string();
  ASSERT_TRUE(m_service->FindPhotoset(setId));
  EXPECT_EQ(m_service->FindPhotoset(setId)->owner, "12037949754@N01");
  EXPECT_EQ(m_service->FindPhotoset(setId)->title, "Ünïcode & more");

  const std::string otherPhoto = UploadPhoto(WriteToken());
  const Params add{
      {"method", "flickr.photosets.addPhoto"}, {"photoset_id", setId}, {"photo_id", otherPhoto}};
  const std::string target = Target({.verb = "POST",
                                     .path = "/services/rest/",
                                     .params = add,
                                     .credentials = WithToken(m_access)},
                                    port);
  HttpAnswer inQuery = Post(target, ProgramForm({}));
  EXPECT_EQ(ParseRsp(inQuery.body).stat, "ok") << inQuery.body;
  EXPECT_EQ(m_service->FindPhotoset(setId)->photoIds.size(), 2u);

  // A field the signature does not cover is refused.
  std::string body = SignedForm("/services/rest/", fields, port);
  body.replace(body.find("Ünïcode"), 3, "Un");
  EXPECT_EQ(ParseRsp(Post("/services/rest/", body).body).code, 96);
}

TEST_F(OAuthCallsTest, UploadGoesToTheUploadHostSignedForItsAddress) {
  const int uploadPort = m_service->UploadPort();
  ASSERT_GT(uploadPort, 0);
  ASSERT_NE(uploadPort, m_service->Port());
  EXPECT_EQ(m_service->UploadBaseUrl(), "http://127.0.0.1:" + std::to_string(uploadPort));

  const Params fields{{"title", "From the upload host"}, {"tags", "oauth"}, {"is_public", "0"}};
  const std::string photo = FakeJpeg(800, 600);
  HttpAnswer answer =
      HttpPost(uploadPort, "/services/upload/",
               SignedForm("/services/upload/", fields, uploadPort, photo), kMultipartType);
  Rsp rsp = ParseRsp(answer.body);
  ASSERT_EQ(rsp.stat, "ok") << answer.body;
  auto stored = m_service->FindPhoto(rsp.Child("photoid").text().as_string());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->owner, "12037949754@N01");
  EXPECT_EQ(stored->title, "From the upload host");
  EXPECT_FALSE(stored->isPublic);
  EXPECT_EQ(stored->bytes, photo);
  EXPECT_EQ(stored->width, 800);

  // Signed for the API host's address, the same body does not pass on the upload host.
  HttpAnswer misdirected =
      HttpPost(uploadPort, "/services/upload/",
               SignedForm("/services/upload/", fields, m_service->Port(), photo), kMultipartType);
  EXPECT_EQ(ParseRsp(misdirected.body).code, 96);

  // The upload host answers the upload and nothing else.
  HttpAnswer rest = HttpGet(
      uploadPort, RestTarget({{"method", "flickr.auth.getFrob"}, {"api_key", kApiKey}}, true));
  EXPECT_EQ(rest.status, 404);
  EXPECT_EQ(HttpGet(uploadPort, "/services/oauth/request_token").status, 404);
  EXPECT_EQ(m_service->Photos().size(), 1u);
}

TEST_F(OAuthCallsTest, AReadTokenCannotUpload) {
  const sandbox::OAuthToken read = m_service->IssueOAuthToken("12037949754@N01", "read");
  m_access = {read.token, read.secret};
  const int uploadPort = m_service->UploadPort();
  HttpAnswer answer =
      HttpPost(uploadPort, "/services/upload/",
               SignedForm("/services/upload/", {{"title", "x"}}, uploadPort, FakeJpeg(10, 10)),
               kMultipartType);
  EXPECT_EQ(ParseRsp(answer.body).code, 99) << answer.body;
  EXPECT_TRUE(m_service->Photos().empty());
}

TEST_F(OAuthCallsTest, FaultsHoldOnTheOAuthEndpointsAndOnTheUploadHost) {
  m_service->SetFault("/services/oauth/request_token", {.httpStatus = 429});
  HttpAnswer limited = Send({.path = "/services/oauth/request_token",
                             .credentials = Application(),
                             .extras = {.callback = "oob"}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_NE(limited.body.find("Too Many Requests"), std::string::npos);

  m_service->SetFault("/services/upload/", {.errorCode = 6});
  const int uploadPort = m_service->UploadPort();
  HttpAnswer refused =
      HttpPost(uploadPort, "/services/upload/",
               SignedForm("/services/upload/", {{"title", "x"}}, uploadPort, FakeJpeg(10, 10)),
               kMultipartType);
  EXPECT_EQ(ParseRsp(refused.body).code, 6) << refused.body;
  EXPECT_TRUE(m_service->Photos().empty());
}

TEST(OAuthPersistenceTest, AccessTokensOutliveARestartWithTheDataFolder) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("sandbox-oauth-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  sandbox::SandboxOptions options;
  options.apiKey = kApiKey;
  options.sharedSecret = kSecret;
  options.dataDir = dir;
  sandbox::OAuthToken issued;
  {
    sandbox::SandboxService first(options);
    ASSERT_TRUE(first.Start());
    issued = first.IssueOAuthToken(first.DefaultUser().nsid);
  }
  sandbox::SandboxService second(options);
  ASSERT_TRUE(second.Start());
  const auto tokens = second.OAuthTokens();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].token, issued.token);
  EXPECT_EQ(tokens[0].secret, issued.secret);
  EXPECT_EQ(tokens[0].nsid, issued.nsid);
  EXPECT_EQ(tokens[0].perms, "write");
}

}  // namespace
}  // namespace sandbox_test
