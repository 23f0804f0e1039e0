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
#include "support/session_setup.h"

namespace testing_support {

// Keeps the texts of the messages the session shows.
class RecordingBoxes : public flickr::IMessageBoxes {
 public:
  void ShowMessage(const std::string& text, const std::string&, flickr::MessageIcon,
                   flickr::OwnerWindow) override {
    texts.push_back(text);
  }
  std::vector<std::string> texts;
};

// Runs the worker on the calling thread, with no window to report to.
class WorkerInPlace : public flickr::IProgressDialogs {
 public:
  int RunProgressDialog(flickr::OwnerWindow, std::shared_ptr<void> userData, const std::string&,
                        flickr::WorkerFunction worker) override {
    flickr::WorkerContext context;
    context.userData = std::move(userData);
    context.running = true;
    return worker(context) ? flickr::kProgressOk : flickr::kProgressFailed;
  }
};

class SandboxSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    session = std::make_unique<flickr::CFlickrSession>(service.ApiKey(), service.SharedSecret());
    ConnectSession(*session, service.BaseUrl());
    session->m_authToken = service.IssueToken(service.DefaultUser().nsid);
    session->m_services.progressDialogs = &dialogs;
  }

  void TearDown() override {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  // Uploads a small capture; afterwards m_photoId names the new photo.
  void Upload() {
    if (folder.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "klipso-sets-XXXXXX").string();
      ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
      folder = pattern;
      std::ofstream(folder / "capture.jpg", std::ios::binary)
          << "\xFF\xD8\xFF\xE0 not really a JPEG";
    }
    session->m_photoId.clear();
    ASSERT_TRUE(
        session->UploadPhoto((folder / "capture.jpg").string(), {.title = "Capture"}, true));
    ASSERT_FALSE(session->m_photoId.empty());
  }

  sandbox::SandboxService service;
  WorkerInPlace dialogs;
  std::unique_ptr<flickr::CFlickrSession> session;
  std::filesystem::path folder;
};

}  // namespace testing_support
