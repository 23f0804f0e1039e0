#pragma once

// A session connected to the sandbox service running in-process, with recording message boxes
// and web pages: the network side of the dialog tests.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/session.h"
#include "support/session_setup.h"
#include "ui/dialog_test_support.h"

namespace ui::testing {

class SandboxSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    StartServiceAndSession();
  }

  // A fresh service and a session connected to it, as every test starts.
  void StartServiceAndSession() {
    service = std::make_unique<sandbox::SandboxService>(options);
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    session = std::make_unique<flickr::CFlickrSession>(service->ApiKey(), service->SharedSecret());
    testing_support::ConnectSession(*session, service->BaseUrl());
    session->m_strings = res::StringTable("www.flickr.com", "help.klipso.example");
    session->m_services.messageBoxes = &boxes;
    session->m_services.webPages = &pages;
  }

  // How many requests asked for a REST method (names compare without regard to case, as the
  // service compares them).
  int CountCalls(const std::string& method) const {
    int count = 0;
    for (const sandbox::LoggedRequest& request : service->Requests()) {
      if (QString::fromStdString(request.method)
              .compare(QString::fromStdString(method), Qt::CaseInsensitive) == 0)
        ++count;
    }
    return count;
  }

  // A token the service accepts, for the default user.
  std::string ValidToken() { return service->IssueToken(service->DefaultUser().nsid, "write"); }

  sandbox::SandboxOptions options;
  std::unique_ptr<sandbox::SandboxService> service;
  std::unique_ptr<flickr::CFlickrSession> session;
  RecordingMessageBoxes boxes;
  RecordingWebPages pages;
};

}  // namespace ui::testing
