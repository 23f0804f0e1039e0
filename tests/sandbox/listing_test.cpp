// The upload's listing fields (content_type, hidden, safety_level) and the size limit for one
// photo.

#include <gtest/gtest.h>

#include <string>

#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

class ListingTest : public SandboxTest {
 protected:
  Rsp UploadWith(const Params& extra) const {
    Params fields{{"api_key", kApiKey}, {"auth_token", WriteToken()}, {"title", "Listed"}};
    fields.insert(fields.end(), extra.begin(), extra.end());
    return ParseRsp(
        Post("/services/upload/", ProgramUploadBody(fields, "a.png", FakeJpeg(8, 8))).body);
  }
};

// Like the service, a value that is none of the documented ones is no refusal: the account's
// default applies, as when nothing was sent (the sandbox's account: a photo, shown, safe).
TEST_F(ListingTest, ChoicesAreStoredAndAnyOtherValueGivesTheAccountsDefault) {
  struct Case {
    const char* what;
    Params extra;
    int contentType, hidden, safetyLevel;
  };
  const Case cases[] = {
      {"nothing sent", {}, 1, 1, 1},
      {"screenshot, hidden, restricted",
       {{"content_type", "2"}, {"hidden", "2"}, {"safety_level", "3"}},
       2,
       2,
       3},
      {"other, shown, moderate",
       {{"content_type", "3"}, {"hidden", "1"}, {"safety_level", "2"}},
       3,
       1,
       2},
      {"past the last", {{"content_type", "4"}, {"hidden", "3"}, {"safety_level", "4"}}, 1, 1, 1},
      {"before the first",
       {{"content_type", "0"}, {"hidden", "0"}, {"safety_level", "0"}},
       1,
       1,
       1},
      {"not one digit",
       {{"content_type", "02"}, {"hidden", " 2"}, {"safety_level", "3x"}},
       1,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Rsp rsp = UploadWith(c.extra);
    ASSERT_EQ(rsp.stat, "ok") << rsp.msg;
    const std::string id = rsp.Child("photoid").text().as_string();
    const auto photo = m_service->FindPhoto(id);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->contentTypeCode, c.contentType);
    EXPECT_EQ(photo->hidden, c.hidden);
    EXPECT_EQ(photo->safetyLevel, c.safetyLevel);
    // The state page shows them as well.
    const std::string state = Get("/sandbox/state").body;
    const std::string shown = "\"content_type\":" + std::to_string(c.contentType) +
                              ",\"hidden\":" + std::to_string(c.hidden) +
                              ",\"safety_level\":" + std::to_string(c.safetyLevel);
    EXPECT_NE(state.find("{\"id\":\"" + id + "\""), std::string::npos) << state;
    EXPECT_NE(state.find(shown, state.find("{\"id\":\"" + id + "\"")), std::string::npos) << state;
  }
}

class SizeLimitTest : public SandboxTest {
 protected:
  sandbox::SandboxOptions Options() const override {
    sandbox::SandboxOptions options = SandboxTest::Options();
    options.fileSizeMax = 1000;
    return options;
  }

  Rsp UploadOfSize(std::size_t size) const {
    std::string bytes = FakeJpeg(8, 8);
    bytes.resize(size, '\0');
    const Params fields{{"api_key", kApiKey}, {"auth_token", WriteToken()}, {"title", "Sized"}};
    return ParseRsp(Post("/services/upload/", ProgramUploadBody(fields, "a.jpg", bytes)).body);
  }
};

// The limit the account's upload status names is the one the upload keeps to, to the byte, and
// a photo over it is refused with the service's code for it.
TEST_F(SizeLimitTest, APhotoOverTheLimitIsRefusedWithCode8) {
  const Rsp atTheLimit = UploadOfSize(1000);
  EXPECT_EQ(atTheLimit.stat, "ok") << atTheLimit.msg;
  const Rsp over = UploadOfSize(1001);
  EXPECT_EQ(over.stat, "fail");
  EXPECT_EQ(over.code, 8);
  EXPECT_EQ(over.msg, "Filesize was too large");
  EXPECT_EQ(m_service->Photos().size(), 1u);

  const Rsp status = Rest({{"api_key", kApiKey},
                           {"auth_token", WriteToken()},
                           {"method", "flickr.people.getUploadStatus"}},
                          true);
  ASSERT_EQ(status.stat, "ok") << status.msg;
  EXPECT_EQ(status.Child("user").child("filesize").attribute("maxbytes").as_ullong(), 1000u);
}

}  // namespace
}  // namespace sandbox_test
