// --data: what the sandbox stores survives a restart.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

class PersistenceTest : public SandboxTest {
 protected:
  static std::filesystem::path DataDir() {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("sandbox-data-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    return dir;
  }
  sandbox::SandboxOptions Options() const override {
    sandbox::SandboxOptions options;  // credentials generated, then kept in the folder
    options.dataDir = DataDir();
    return options;
  }
  void TearDown() override {
    SandboxTest::TearDown();
    std::filesystem::remove_all(DataDir());
  }
};

TEST_F(PersistenceTest, UsersTokensPhotosAndSetsSurviveARestart) {
  const std::string apiKey = m_service->ApiKey();
  const std::string secret = m_service->SharedSecret();
  m_service->AddUser({.nsid = "55@N02", .username = "zoë", .fullname = "Zoë Ü", .isPro = true});
  const std::string token = m_service->IssueToken("55@N02");
  Params fields{{"api_key", apiKey},   {"auth_token", token}, {"title", "Grüße"},
                {"tags", "a \"b c\""}, {"content_type", "2"}, {"hidden", "2"},
                {"safety_level", "3"}};
  Params signedFields = fields;
  signedFields.push_back({"api_sig", flickr::SignParameters(secret, fields)});
  std::string body = ProgramForm(signedFields);
  body.resize(body.size() - std::string(kBoundary).size() - 4);
  body += std::string("--") + kBoundary +
          "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"x.jpg\"\r\n"
          "Content-Type: image/jpeg\r\n\r\n" +
          FakeJpeg(300, 200) + "\r\n--" + kBoundary + "--";
  Rsp uploaded = ParseRsp(Post("/services/upload/", body).body);
  ASSERT_EQ(uploaded.stat, "ok") << uploaded.msg;
  const std::string photo = uploaded.Child("photoid").text().as_string();
  const std::string set = m_service->AddPhotoset("55@N02", "Kept", photo);
  const sandbox::Photo before = *m_service->FindPhoto(photo);

  m_service->Stop();
  m_service = std::make_unique<sandbox::SandboxService>(Options());
  ASSERT_TRUE(m_service->Start());

  EXPECT_EQ(m_service->ApiKey(), apiKey);
  EXPECT_EQ(m_service->SharedSecret(), secret);
  auto after = m_service->FindPhoto(photo);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->bytes, before.bytes);
  EXPECT_EQ(after->title, "Grüße");
  EXPECT_EQ(after->tagList, before.tagList);
  EXPECT_EQ(after->secret, before.secret);
  EXPECT_EQ(after->width, 300);
  EXPECT_EQ(after->contentTypeCode, 2);
  EXPECT_EQ(after->hidden, 2);
  EXPECT_EQ(after->safetyLevel, 3);
  ASSERT_TRUE(m_service->FindPhotoset(set));
  EXPECT_EQ(m_service->FindPhotoset(set)->photoIds, std::vector<std::string>{photo});
  bool kept = false;
  for (const auto& user : m_service->Users()) kept |= user.nsid == "55@N02" && user.isPro;
  EXPECT_TRUE(kept);

  HttpAnswer check = Get(RestTarget(
      {{"api_key", apiKey}, {"auth_token", token}, {"method", "flickr.auth.checkToken"}}, false));
  EXPECT_EQ(ParseRsp(check.body).stat, "ok") << check.body;
  // New photos do not reuse the stored ids.
  const std::string next = m_service->IssueToken("55@N02");
  EXPECT_NE(m_service->AddPhotoset("55@N02", "Second"), set);
}

}  // namespace
}  // namespace sandbox_test
