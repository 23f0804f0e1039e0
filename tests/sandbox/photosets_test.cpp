// flickr.photosets.getList (signed GET) and the two form posts create and addPhoto.

#include <gtest/gtest.h>

#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

class PhotosetsTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    m_token = WriteToken();
    m_photo = UploadPhoto(m_token, "first");
  }
  Rsp Create(const std::string& title, const std::string& primary) {
    return PostSetMethod("flickr.photosets.create", {{"api_key", kApiKey},
                                                     {"auth_token", m_token},
                                                     {"title", title},
                                                     {"description", "Größe & <Maß>"},
                                                     {"primary_photo_id", primary}});
  }
  Rsp Add(const std::string& set, const std::string& photo) {
    return PostSetMethod(
        "flickr.photosets.addPhoto",
        {{"api_key", kApiKey}, {"auth_token", m_token}, {"photoset_id", set}, {"photo_id", photo}});
  }
  Rsp List() {
    return Rest(
        {{"api_key", kApiKey}, {"auth_token", m_token}, {"method", "flickr.photosets.getList"}},
        true);
  }
  std::string m_token;
  std::string m_photo;
};

TEST_F(PhotosetsTest, CreateAddAndList) {
  Rsp empty = List();
  ASSERT_EQ(empty.stat, "ok");
  EXPECT_TRUE(empty.Child("photosets"));
  EXPECT_FALSE(empty.Child("photosets").child("photoset"));

  Rsp created = Create("Screenshots – Bildschirm", m_photo);
  ASSERT_EQ(created.stat, "ok") << created.msg;
  const std::string setId = created.Child("photoset").attribute("id").as_string();
  EXPECT_FALSE(setId.empty());
  EXPECT_EQ(std::string(created.Child("photoset").attribute("url").as_string()),
            m_service->BaseUrl() + "/photos/12037949754@N01/sets/" + setId + "/");

  const std::string second = UploadPhoto(m_token, "second");
  Rsp added = Add(setId, second);
  ASSERT_EQ(added.stat, "ok") << added.msg;
  EXPECT_FALSE(added.root.first_child());

  Rsp list = List();
  pugi::xml_node set = list.Child("photosets").child("photoset");
  ASSERT_TRUE(set);
  EXPECT_EQ(set.attribute("id").as_string(), setId);
  EXPECT_EQ(set.attribute("primary").as_string(), m_photo);
  EXPECT_EQ(set.attribute("secret").as_string(), m_service->FindPhoto(m_photo)->secret);
  EXPECT_EQ(set.attribute("server").as_string(), m_service->FindPhoto(m_photo)->server);
  EXPECT_STREQ(set.attribute("photos").as_string(), "2");
  EXPECT_STREQ(set.child("title").text().as_string(), "Screenshots – Bildschirm");
  EXPECT_STREQ(set.child("description").text().as_string(), "Größe & <Maß>");
  EXPECT_EQ(m_service->FindPhotoset(setId)->photoIds, (std::vector<std::string>{m_photo, second}));
}

TEST_F(PhotosetsTest, CreateRefusals) {
  const std::string otherToken = m_service->IssueToken("999@N01");
  const std::string othersPhoto = UploadPhoto(otherToken);
  struct Case {
    const char* what;
    std::string title;
    std::string primary;
    int code;
    const char* msg;
  } cases[] = {
      {"no title", "", m_photo, 1, "No title specified"},
      {"unknown photo", "t", "42", 2, "Photo not found"},
      {"someone else's photo", "t", othersPhoto, 2, "Photo not found"},
  };
  for (const auto& c : cases) {
    Rsp rsp = Create(c.title, c.primary);
    EXPECT_EQ(rsp.code, c.code) << c.what;
    EXPECT_EQ(rsp.msg, c.msg) << c.what;
  }
  EXPECT_TRUE(m_service->Photosets().empty());
}

TEST_F(PhotosetsTest, SetLimitRefusesCreationWithCode3) {
  m_service->SetSetLimit(1);
  ASSERT_EQ(Create("one", m_photo).stat, "ok");
  Rsp refused = Create("two", m_photo);
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.msg, "Can't create any more sets");
  EXPECT_STREQ(List().Child("photosets").attribute("cancreate").as_string(), "0");
  Rsp status = Rest(
      {{"api_key", kApiKey}, {"auth_token", m_token}, {"method", "flickr.people.getUploadStatus"}},
      false);
  EXPECT_STREQ(status.Child("user").child("sets").attribute("created").as_string(), "1");
  EXPECT_STREQ(status.Child("user").child("sets").attribute("remaining").as_string(), "0");

  m_service->SetSetLimit(-1);
  EXPECT_EQ(Create("two", m_photo).stat, "ok");
}

TEST_F(PhotosetsTest, AddPhotoRefusals) {
  const std::string setId = Create("one", m_photo).Child("photoset").attribute("id").as_string();
  struct Case {
    const char* what;
    std::string set;
    std::string photo;
    int code;
    const char* msg;
  } cases[] = {
      {"unknown set", "1", m_photo, 1, "Photoset not found"},
      {"unknown photo", setId, "1", 2, "Photo not found"},
      {"already in the set", setId, m_photo, 3, "Photo already in set"},
  };
  for (const auto& c : cases) {
    Rsp rsp = Add(c.set, c.photo);
    EXPECT_EQ(rsp.code, c.code) << c.what;
    EXPECT_EQ(rsp.msg, c.msg) << c.what;
  }
}

TEST_F(PhotosetsTest, SetMethodsNeedAWriteToken) {
  m_token = "unknown";
  EXPECT_EQ(Create("t", m_photo).code, 98);
  EXPECT_EQ(List().code, 98);
  m_token = m_service->IssueToken(m_service->DefaultUser().nsid, "read");
  EXPECT_EQ(Create("t", m_photo).code, 99);
  EXPECT_EQ(List().stat, "ok");
}

}  // namespace
}  // namespace sandbox_test
