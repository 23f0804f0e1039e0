// How the upload tells the service what the photo is and who may find it: the content type on
// every upload, the search and safety choices only when the user made one, each signed in both
// schemes. The service checks every text field of the form against the signature, so a choice
// sent but not signed is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/sandbox_session.h"
#include "flickr/session.h"
#include "flickr/upload.h"
#include "support/session_setup.h"

namespace {

using flickr::AuthScheme;
using flickr::Outcome;
using flickr::PhotoDetails;

// A small capture on disk, gone with the object.
class Capture {
 public:
  Capture() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "klipso-listing-XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_folder = pattern;
    std::ofstream(Path(), std::ios::binary) << "\x89PNG\r\n\x1a\n not really a PNG";
  }
  ~Capture() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string Path() const { return (m_folder / "capture.png").string(); }

 private:
  std::filesystem::path m_folder;
};

class ListingUploadTest : public ::testing::TestWithParam<AuthScheme> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    flickr::ServiceHosts hosts = testing_support::HostsAt(service.BaseUrl());
    flickr::Credentials credentials{.apiKey = service.ApiKey(),
                                    .sharedSecret = service.SharedSecret()};
    if (GetParam() == AuthScheme::OAuth) {
      // Under OAuth the upload goes to the upload host's own address.
      hosts.upload = flickr::ApiEndpoint::Parse(service.UploadBaseUrl());
      ASSERT_TRUE(hosts.upload);
      const sandbox::OAuthToken access = service.IssueOAuthToken(service.DefaultUser().nsid);
      credentials.scheme = AuthScheme::OAuth;
      credentials = credentials.WithToken(access.token, access.secret);
    } else {
      credentials.token = service.IssueToken(service.DefaultUser().nsid);
    }
    session = std::make_unique<flickr::CFlickrSession>(std::move(credentials), hosts);
  }

  Outcome<std::string> Upload(const PhotoDetails& details) const {
    return session->UploadPhoto(capture.Path(), details, flickr::kDocumentedPhotoLimitBytes,
                                testing_support::RunUploadInPlace);
  }

  // The form field as the service received it with the last request; nothing when absent.
  std::optional<std::string> SentField(const std::string& name) const {
    const sandbox::LoggedRequest last = service.Requests().back();
    if (const sandbox::LoggedRequest::Part* part = last.FindPart(name)) return part->value;
    return std::nullopt;
  }

  sandbox::SandboxService service;
  std::unique_ptr<flickr::CFlickrSession> session;
  Capture capture;
};

TEST_P(ListingUploadTest, ChoicesAreSentSignedAndAccountDefaultsSendNothing) {
  struct Case {
    const char* what;
    std::int32_t contentType, hidden, safetyLevel;  // as PhotoDetails holds them
    std::optional<std::string> sentHidden, sentSafety;
    int storedHidden, storedSafety;  // the sandbox's account default is 1 for both
  };
  const Case cases[] = {
      {"a screenshot, the account's defaults", 2, 0, 0, std::nullopt, std::nullopt, 1, 1},
      {"a photo, hidden, restricted", 1, 2, 3, "2", "3", 2, 3},
      {"other, shown, moderate", 3, 1, 2, "1", "2", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PhotoDetails details{.title = "Listed", .isPublic = 1};
    details.contentType = c.contentType;
    details.hidden = c.hidden;
    details.safetyLevel = c.safetyLevel;
    const Outcome<std::string> uploaded = Upload(details);
    // The service refuses any field the signature does not cover.
    ASSERT_TRUE(uploaded) << uploaded.Error().serviceCode << " " << uploaded.Error().serviceMessage
                          << " " << service.Requests().back().oauthProblem;
    EXPECT_EQ(SentField("content_type"), std::to_string(c.contentType));
    EXPECT_EQ(SentField("hidden"), c.sentHidden);
    EXPECT_EQ(SentField("safety_level"), c.sentSafety);
    const std::optional<sandbox::Photo> stored = service.FindPhoto(*uploaded);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->contentTypeCode, c.contentType);
    EXPECT_EQ(stored->hidden, c.storedHidden);
    EXPECT_EQ(stored->safetyLevel, c.storedSafety);
  }
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, ListingUploadTest,
                         ::testing::Values(AuthScheme::Legacy, AuthScheme::OAuth),
                         [](const ::testing::TestParamInfo<AuthScheme>& scheme) {
                           return scheme.param == AuthScheme::OAuth ? std::string("OAuth")
                                                                    : std::string("Legacy");
                         });

}  // namespace
