// POST /services/upload/ with the program's own multipart bytes.

#include <gtest/gtest.h>

#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

class UploadTest : public SandboxTest {
 protected:
  Params Fields(const std::string& token) {
    return {{"api_key", kApiKey},
            {"auth_token", token},
            {"description", "Zweite Zeile\r\nmit Umlauten: äöü"},
            {"is_family", "1"},
            {"is_friend", "0"},
            {"is_public", "0"},
            {"tags", "klipso \"screen shot\" capture"},
            {"title", "Bildschirmfoto – Grüße"}};
  }
};

TEST_F(UploadTest, TheProgramsBodyIsStoredWithItsFields) {
  const std::string token = WriteToken();
  const std::string bytes = FakeJpeg(1600, 1200);
  const std::string body = ProgramUploadBody(Fields(token), "C:\\Users\\Zoë\\shot 1.jpg", bytes);
  ASSERT_TRUE(body.ends_with("\r\n--" + std::string(kBoundary) + "--")) << "a bare close delimiter";

  HttpAnswer answer = Post("/services/upload/", body);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.body.size()));
  Rsp rsp = ParseRsp(answer.body);
  ASSERT_EQ(rsp.stat, "ok") << answer.body;
  const std::string id = rsp.Child("photoid").text().as_string();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);

  auto photo = m_service->FindPhoto(id);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->owner, m_service->DefaultUser().nsid);
  EXPECT_EQ(photo->title, "Bildschirmfoto – Grüße");
  EXPECT_EQ(photo->description, "Zweite Zeile\r\nmit Umlauten: äöü");
  EXPECT_EQ(photo->tags, "klipso \"screen shot\" capture");
  EXPECT_EQ(photo->tagList, (std::vector<std::string>{"klipso", "screen shot", "capture"}));
  EXPECT_FALSE(photo->isPublic);
  EXPECT_FALSE(photo->isFriend);
  EXPECT_TRUE(photo->isFamily);
  EXPECT_EQ(photo->fileName, "C:\\Users\\Zoë\\shot 1.jpg");
  EXPECT_EQ(photo->contentType, "image/jpeg");
  EXPECT_EQ(photo->bytes, bytes);
  EXPECT_EQ(photo->width, 1600);
  EXPECT_EQ(photo->height, 1200);

  const sandbox::LoggedRequest logged = m_service->Requests().back();
  EXPECT_EQ(logged.path, "/services/upload/");
  EXPECT_EQ(logged.body, body);
  EXPECT_EQ(logged.Field("is_family"), "1");
  ASSERT_TRUE(logged.FindPart("photo"));
  EXPECT_EQ(logged.FindPart("photo")->value, bytes);
  EXPECT_EQ(logged.stat, "ok");
}

TEST_F(UploadTest, RefusalsCarryTheUploadErrorCodes) {
  const std::string token = WriteToken();
  const std::string readToken = m_service->IssueToken(m_service->DefaultUser().nsid, "read");
  const std::string jpeg = FakeJpeg(10, 10);
  Params otherKey = Fields(token);
  otherKey[0].value = "ffffffffffffffffffffffffffffffff";
  Params withRead = Fields(readToken);
  Params withUnknown = Fields("123-abc");
  struct Case {
    const char* what;
    std::string body;
    int code;
  } cases[] = {
      {"empty file", ProgramUploadBody(Fields(token), "a.jpg", ""), 4},
      {"no photo part", ProgramForm([&] {
         Params p = Fields(token);
         p.push_back({"api_sig", flickr::SignParameters(kSecret, Fields(token))});
         return p;
       }()),
       2},
      {"unsigned", ProgramUploadBody(Fields(token), "a.jpg", jpeg, false), 97},
      {"signed with another title",
       [&] {
         std::string body = ProgramUploadBody(Fields(token), "a.jpg", jpeg);
         return body.replace(body.find("Grüße"), 7, "Gruesse");
       }(),
       96},
      {"read permission only", ProgramUploadBody(withRead, "a.jpg", jpeg), 99},
      {"unknown token", ProgramUploadBody(withUnknown, "a.jpg", jpeg), 98},
      {"other key", ProgramUploadBody(otherKey, "a.jpg", jpeg), 100},
  };
  for (const auto& c : cases) {
    HttpAnswer answer = Post("/services/upload/", c.body);
    Rsp rsp = ParseRsp(answer.body);
    EXPECT_EQ(rsp.stat, "fail") << c.what << ": " << answer.body;
    EXPECT_EQ(rsp.code, c.code) << c.what;
  }
  EXPECT_TRUE(m_service->Photos().empty());
}

TEST_F(UploadTest, APostWithoutContentLengthIsRefusedWith411) {
  std::string body = ProgramUploadBody(Fields(WriteToken()), "a.jpg", FakeJpeg(4, 4));
  std::string chunk = std::to_string(body.size());
  char hex[32];
  std::snprintf(hex, sizeof hex, "%zx", body.size());
  std::string request =
      "POST /services/upload/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: " +
      std::string(kMultipartType) + "\r\nTransfer-Encoding: chunked\r\n\r\n" + hex + "\r\n" + body +
      "\r\n0\r\n\r\n";
  std::string reply = RawExchange(m_service->Port(), request);
  EXPECT_EQ(reply.rfind("HTTP/1.1 411", 0), 0u) << reply;
  EXPECT_TRUE(m_service->Photos().empty());
}

TEST_F(UploadTest, AMalformedFormIsABadRequest) {
  std::string body = ProgramUploadBody(Fields(WriteToken()), "a.jpg", FakeJpeg(4, 4));
  body.resize(body.size() - std::string(kBoundary).size() - 6);  // no closing delimiter
  HttpAnswer answer = Post("/services/upload/", body);
  EXPECT_EQ(answer.status, 400);
  EXPECT_TRUE(m_service->Photos().empty());
}

}  // namespace
}  // namespace sandbox_test
