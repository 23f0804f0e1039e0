// Uploads with dedup_check, deleted photos, and the faults that make a client try again: a lost
// answer, a status asked for a number of times, a Retry-After.

#include <gtest/gtest.h>

#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

class DedupTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    m_token = WriteToken();
  }

  // Uploads the bytes with dedup_check set to check (none when empty).
  Rsp Upload(const std::string& bytes, const std::string& check,
             const std::string& token = {}) const {
    Params fields{{"api_key", kApiKey}, {"auth_token", token.empty() ? m_token : token}};
    if (!check.empty()) fields.push_back({"dedup_check", check});
    fields.push_back({"title", "Capture"});
    const HttpAnswer answer = Post("/services/upload/", ProgramUploadBody(fields, "a.jpg", bytes));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return ParseRsp(answer.body);
  }

  static std::string DuplicateId(const Rsp& rsp) {
    return rsp.Child("duplicate_photo_id").text().as_string();
  }
  static std::string DuplicateStatus(const Rsp& rsp) {
    return rsp.Child("duplicate_photo_status").text().as_string();
  }

  std::string m_token;
};

TEST_F(DedupTest, ACheckedUploadOfBytesTheAccountHoldsNamesThePhoto) {
  const std::string bytes = FakeJpeg(800, 600);
  const std::string first = Upload(bytes, "").Child("photoid").text().as_string();
  ASSERT_FALSE(first.empty());
  for (const char* check : {"1", "2"}) {
    SCOPED_TRACE(check);
    const Rsp rsp = Upload(bytes, check);
    EXPECT_EQ(rsp.stat, "fail");
    EXPECT_EQ(rsp.code, 9);
    EXPECT_EQ(rsp.msg, "Duplicate photo/video detected");
    EXPECT_EQ(DuplicateId(rsp), first);
    EXPECT_EQ(DuplicateStatus(rsp), "ACTIVE");
  }
  EXPECT_EQ(m_service->Photos().size(), 1u);
  // Without the check, or with other bytes, or for another user, the photo is stored.
  EXPECT_EQ(Upload(bytes, "").stat, "ok");
  EXPECT_EQ(Upload(bytes, "0").stat, "ok");
  EXPECT_EQ(Upload(FakeJpeg(801, 600), "1").stat, "ok");
  m_service->AddUser({.nsid = "99@N01", .username = "other"});
  EXPECT_EQ(Upload(bytes, "1", m_service->IssueToken("99@N01")).stat, "ok");
  EXPECT_EQ(m_service->Photos().size(), 5u);
}

TEST_F(DedupTest, ADeletedPhotoIsADuplicateOnlyForCheckOne) {
  const std::string bytes = FakeJpeg(640, 480);
  const std::string photo = Upload(bytes, "").Child("photoid").text().as_string();
  const std::string set = m_service->AddPhotoset(m_service->DefaultUser().nsid, "Trips", photo);
  // Deleted as the operator or a script would, through the control endpoint.
  EXPECT_EQ(Get("/sandbox/control?delete_photo=" + photo).status, 200);
  EXPECT_EQ(Get("/sandbox/control?delete_photo=" + photo).status, 400) << "gone already";
  EXPECT_TRUE(m_service->Photos().empty());
  EXPECT_FALSE(m_service->FindPhotoset(set)) << "a set left empty goes with its last photo";

  const Rsp deleted = Upload(bytes, "1");
  EXPECT_EQ(deleted.code, 9);
  EXPECT_EQ(DuplicateId(deleted), photo);
  EXPECT_EQ(DuplicateStatus(deleted), "DELETED");
  EXPECT_TRUE(m_service->Photos().empty());

  const Rsp stored = Upload(bytes, "2");
  EXPECT_EQ(stored.stat, "ok");
  // A live copy now comes before the deleted one.
  const Rsp live = Upload(bytes, "1");
  EXPECT_EQ(DuplicateId(live), stored.Child("photoid").text().as_string());
  EXPECT_EQ(DuplicateStatus(live), "ACTIVE");
}

TEST_F(DedupTest, ALostAnswerLeavesTheUploadStored) {
  ASSERT_EQ(Get("/sandbox/control?fault=%2Fservices%2Fupload%2F%3Dlose-answer%2Ctimes%3A1").status,
            200);
  const HttpAnswer lost =
      Post("/services/upload/", ProgramUploadBody({{"api_key", kApiKey}, {"auth_token", m_token}},
                                                  "a.jpg", FakeJpeg(320, 200)));
  EXPECT_FALSE(lost.received && lost.status == 200 && !lost.body.empty()) << lost.body;
  ASSERT_EQ(m_service->Photos().size(), 1u) << "stored, though its answer never came";
  EXPECT_EQ(m_service->Requests().back().status, 0);
  // Once only: the next upload is answered.
  EXPECT_EQ(Upload(FakeJpeg(321, 200), "").stat, "ok");
}

TEST_F(DedupTest, AFaultForANumberOfRequestsClearsItselfAndRetryAfterIsSent) {
  std::string error;
  const auto fault = sandbox::ParseFaultSpec("*=status:429,retry-after:7,times:2", &error);
  ASSERT_TRUE(fault) << error;
  m_service->SetFault(fault->first, fault->second);
  const std::string target =
      RestTarget({{"method", "flickr.auth.getFrob"}, {"api_key", kApiKey}}, true);
  for (int i = 0; i < 2; ++i) {
    const HttpAnswer busy = Get(target);
    EXPECT_EQ(busy.status, 429);
    EXPECT_EQ(busy.Header("Retry-After"), "7");
  }
  const HttpAnswer answered = Get(target);
  EXPECT_EQ(answered.status, 200);
  EXPECT_FALSE(answered.HasHeader("Retry-After"));

  for (const char* spec : {"*=times:0", "*=retry-after", "*=times:x"}) {
    EXPECT_FALSE(sandbox::ParseFaultSpec(spec, &error)) << spec;
  }
}

}  // namespace
}  // namespace sandbox_test
