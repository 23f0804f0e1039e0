// flickr.people.getUploadStatus, flickr.photos.getSizes, flickr.urls.getUserPhotos, and the
// photo pages and image files their addresses lead to.

#include <gtest/gtest.h>

#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

class LinksTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    m_token = WriteToken();
    m_photo = UploadPhoto(m_token, "Über <Capture>");
  }
  Rsp Sizes(const std::string& photo, const std::string& token) {
    return Rest({{"method", "flickr.photos.getSizes"},
                 {"api_key", kApiKey},
                 {"photo_id", photo},
                 {"auth_token", token}},
                true);
  }
  std::string m_token;
  std::string m_photo;
};

TEST_F(LinksTest, SizesListSixLabelsInOrderAndTheirSourcesServeThePhoto) {
  Rsp rsp = Sizes(m_photo, m_token);
  ASSERT_EQ(rsp.stat, "ok") << rsp.msg;
  struct Expected {
    const char* label;
    int width;
    int height;
  } expected[] = {{"Square", 75, 75},   {"Thumbnail", 100, 75}, {"Small", 240, 180},
                  {"Medium", 500, 375}, {"Large", 1024, 768},   {"Original", 1600, 1200}};
  const std::string bytes = m_service->FindPhoto(m_photo)->bytes;
  std::size_t i = 0;
  for (pugi::xml_node size : rsp.Child("sizes").children("size")) {
    ASSERT_LT(i, std::size(expected));
    EXPECT_STREQ(size.attribute("label").as_string(), expected[i].label);
    EXPECT_EQ(size.attribute("width").as_int(), expected[i].width) << expected[i].label;
    EXPECT_EQ(size.attribute("height").as_int(), expected[i].height) << expected[i].label;
    EXPECT_STREQ(size.attribute("media").as_string(), "photo");
    const std::string source = size.attribute("source").as_string();
    ASSERT_EQ(source.rfind(m_service->BaseUrl(), 0), 0u) << source;
    HttpAnswer image = Get(source.substr(m_service->BaseUrl().size()));
    EXPECT_EQ(image.status, 200) << source;
    EXPECT_EQ(image.body, bytes) << source;
    ++i;
  }
  EXPECT_EQ(i, std::size(expected));
}

TEST_F(LinksTest, UserPhotosUrlFollowedByThePhotoIdIsItsPage) {
  Rsp rsp =
      Rest({{"method", "flickr.urls.getUserPhotos"}, {"api_key", kApiKey}, {"auth_token", m_token}},
           true);
  ASSERT_EQ(rsp.stat, "ok") << rsp.msg;
  const std::string url = rsp.Child("user").attribute("url").as_string();
  EXPECT_EQ(url, m_service->BaseUrl() + "/photos/12037949754@N01/");
  EXPECT_STREQ(rsp.Child("user").attribute("nsid").as_string(), "12037949754@N01");

  const std::string path = url.substr(m_service->BaseUrl().size()) + m_photo;
  for (const std::string& page : {path, path + "/"}) {
    HttpAnswer answer = Get(page);
    EXPECT_EQ(answer.status, 200) << page;
    EXPECT_NE(answer.body.find("Über &lt;Capture&gt;"), std::string::npos) << page;
  }
  EXPECT_EQ(Get(url.substr(m_service->BaseUrl().size()) + "123").status, 404);
}

TEST_F(LinksTest, PhotosThatCannotBeSeenAreNotFound) {
  const std::string stranger = m_service->IssueToken("999@N01");
  // Uploaded private (is_public 0) by the default user.
  EXPECT_EQ(Sizes(m_photo, stranger).code, 1);
  EXPECT_EQ(Sizes("1", m_token).msg, "Photo not found");
  EXPECT_EQ(Sizes(m_photo, "bad-token").code, 98);
}

TEST_F(LinksTest, UploadStatusReportsLimitsAndUse) {
  Rsp rsp = Rest(
      {{"api_key", kApiKey}, {"auth_token", m_token}, {"method", "flickr.people.getUploadStatus"}},
      false);
  ASSERT_EQ(rsp.stat, "ok") << rsp.msg;
  pugi::xml_node user = rsp.Child("user");
  EXPECT_STREQ(user.attribute("id").as_string(), "12037949754@N01");
  EXPECT_STREQ(user.child("username").text().as_string(), "sandbox");
  const auto used = m_service->FindPhoto(m_photo)->bytes.size();
  // The attributes the service documents, and none it does not.
  const pugi::xml_node bandwidth = user.child("bandwidth");
  EXPECT_EQ(bandwidth.attribute("usedbytes").as_ullong(), used);
  EXPECT_EQ(bandwidth.attribute("usedkb").as_ullong(), used / 1024);
  EXPECT_EQ(bandwidth.attribute("maxbytes").as_ullong(), 100ull * 1024 * 1024);
  EXPECT_EQ(bandwidth.attribute("remainingbytes").as_ullong(), 100ull * 1024 * 1024 - used);
  const pugi::xml_node fileSize = user.child("filesize");
  // Today's service takes photos of up to 200 MB; so does the sandbox unless told otherwise.
  EXPECT_EQ(fileSize.attribute("maxbytes").as_ullong(), 200ull * 1024 * 1024);
  EXPECT_EQ(fileSize.attribute("maxkb").as_ullong(), 200ull * 1024);
  for (const pugi::xml_node element : {bandwidth, fileSize}) {
    EXPECT_FALSE(element.attribute("max")) << element.name();
    EXPECT_FALSE(element.attribute("used")) << element.name();
  }
  EXPECT_STREQ(user.child("sets").attribute("remaining").as_string(), "lots");
}

}  // namespace
}  // namespace sandbox_test
