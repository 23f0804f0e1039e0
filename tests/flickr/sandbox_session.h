#pragma once

// A session signed in to an in-process sandbox service, able to upload a photo the way the
// program does, with the progress dialog replaced by a worker run in place.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/progress.h"
#include "flickr/session.h"
#include "flickr/upload.h"
#include "support/session_setup.h"

namespace testing_support {

// Runs the upload worker on the calling thread, with no window to report to.
inline int RunUploadInPlace(std::shared_ptr<flickr::UploadJob> job) {
  flickr::WorkerContext context;
  context.userData = std::move(job);
  context.running = true;
  return flickr::UploadWorker(context) ? flickr::kProgressOk : flickr::kProgressFailed;
}

class SandboxSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    credentials = {.apiKey = service.ApiKey(),
                   .sharedSecret = service.SharedSecret(),
                   .token = service.IssueToken(service.DefaultUser().nsid)};
    session = SessionAt(service.BaseUrl(), credentials);
  }

  void TearDown() override {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  // Uploads a small capture; afterwards photoId names the new photo.
  void Upload() {
    if (folder.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "klipso-sets-XXXXXX").string();
      ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
      folder = pattern;
      std::ofstream(folder / "capture.jpg", std::ios::binary)
          << "\xFF\xD8\xFF\xE0 not really a JPEG";
    }
    photoId.clear();
    const flickr::Outcome<std::string> uploaded =
        session->UploadPhoto((folder / "capture.jpg").string(), {.title = "Capture"},
                             flickr::kDocumentedPhotoLimitBytes, RunUploadInPlace);
    ASSERT_TRUE(uploaded);
    photoId = *uploaded;
    ASSERT_FALSE(photoId.empty());
  }

  sandbox::SandboxService service;
  flickr::Credentials credentials;
  std::unique_ptr<flickr::CFlickrSession> session;
  std::string photoId;
  std::filesystem::path folder;
};

}  // namespace testing_support
