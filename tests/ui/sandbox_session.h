#pragma once

// A run's state pointing at the sandbox service running in-process, with recording message boxes
// and web pages: the network side of the dialog tests.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/session.h"
#include "support/session_setup.h"
#include "ui/auth_dialog.h"
#include "ui/dialog_test_support.h"
#include "ui/run_state.h"

namespace ui::testing {

class SandboxSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    StartServiceAndSession();
  }

  // A fresh service and a run pointing at it, as every test starts.
  void StartServiceAndSession() {
    service = std::make_unique<sandbox::SandboxService>(options);
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    run = ui::RunState();
    run.credentials = {.apiKey = service->ApiKey(), .sharedSecret = service->SharedSecret()};
    run.hosts = testing_support::HostsAt(service->BaseUrl());
    run.strings = res::StringTable("www.flickr.com", "help.klipso.example");
  }

  // A client for the run as it stands, for checks made beside the dialogs.
  std::unique_ptr<flickr::CFlickrSession> Client() const { return run.Client(); }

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

  // What the authorization dialog reaches: the recording boxes and pages.
  AuthDialogServices AuthServices() { return {&boxes, &pages}; }

  // A token the service accepts, for the default user.
  std::string ValidToken() { return service->IssueToken(service->DefaultUser().nsid, "write"); }

  sandbox::SandboxOptions options;
  std::unique_ptr<sandbox::SandboxService> service;
  ui::RunState run;
  RecordingMessageBoxes boxes;
  RecordingWebPages pages;
};

}  // namespace ui::testing
