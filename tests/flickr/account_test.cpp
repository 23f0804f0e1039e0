// The account job: the token check, the upload limits and the sets loaded on a session of the
// job's own (on another thread, as the windows run it), and written into the program's session
// only when the snapshot is applied.

#include "flickr/account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "flickr/sandbox_session.h"
#include "support/service_answers.h"
#include "support/test_server.h"

namespace {

using flickr::AccountCalls;
using flickr::AccountJob;
using flickr::AccountSnapshot;
using testing_support::RecordingBoxes;
using namespace std::chrono_literals;

// Runs the job on a thread of its own, calling it off once whileRunning (if given) returns;
// nothing when it does not end long after it should have (the thread is then left behind with
// everything it uses).
std::optional<AccountSnapshot> RunOnAThread(const AccountJob& job,
                                            const std::function<void()>& whileRunning = {}) {
  struct Shared {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    AccountSnapshot snapshot;
  };
  auto shared = std::make_shared<Shared>();
  std::thread thread([job, shared] {
    shared->snapshot = job.Run(shared->cancel);
    shared->done = true;
  });
  if (whileRunning) {
    whileRunning();
    shared->cancel = true;
  }
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  while (!shared->done && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(2ms);
  if (!shared->done) {
    thread.detach();
    return std::nullopt;
  }
  thread.join();
  return shared->snapshot;
}

class AccountJobTest : public testing_support::SandboxSessionTest {};

TEST_F(AccountJobTest, RunLeavesTheSessionAloneAndApplyWritesWhatTheCallsFound) {
  service.AddPhotoset(service.DefaultUser().nsid, "Holidays");
  struct Case {
    const char* name;
    std::function<void(flickr::CFlickrSession&)> arrange;
    AccountJob::Steps steps;
    AccountCalls calls;
    bool knowsTheUser;
    std::string errorCode;
  };
  const AccountCalls everything{.tokenChecked = true,
                                .tokenAccepted = true,
                                .limitsAsked = true,
                                .limitsLoaded = true,
                                .setsAsked = true,
                                .setsLoaded = true};
  const Case cases[] = {
      {"accepted token", {}, AccountJob::Steps::CheckTokenFirst, everything, true, ""},
      {"refused token",
       [](flickr::CFlickrSession& s) { s.m_authToken = "72157600000000000-0000000000000000"; },
       AccountJob::Steps::CheckTokenFirst,
       {.tokenChecked = true},
       false,
       "98"},
      {"token just granted",
       {},
       AccountJob::Steps::LimitsAndSets,
       {.limitsAsked = true, .limitsLoaded = true, .setsAsked = true, .setsLoaded = true},
       false,
       ""},
      {"nobody listening",
       [](flickr::CFlickrSession& s) {
         testing_support::ConnectSession(
             s, "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
       },
       AccountJob::Steps::CheckTokenFirst,
       {.tokenChecked = true},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flickr::CFlickrSession fresh(service.ApiKey(), service.SharedSecret());
    testing_support::ConnectSession(fresh, service.BaseUrl());
    fresh.m_authToken = session->m_authToken;
    if (c.arrange) c.arrange(fresh);

    const std::optional<AccountSnapshot> snapshot = RunOnAThread(AccountJob(fresh, c.steps));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->calls, c.calls);
    EXPECT_TRUE(fresh.m_userName.empty() && fresh.m_photosets.empty() &&
                fresh.m_bandwidthMax.empty() && fresh.m_errorCode.empty())
        << "the job wrote into the program's session";

    flickr::ApplyAccountSnapshot(fresh, *snapshot);
    EXPECT_EQ(fresh.m_userName, c.knowsTheUser ? service.DefaultUser().username : "");
    EXPECT_EQ(fresh.m_photosets.size(), c.calls.setsLoaded ? 1u : 0u);
    EXPECT_EQ(fresh.m_photosetCount, c.calls.setsLoaded ? 1 : 0);
    EXPECT_EQ(fresh.m_bandwidthMax.empty(), !c.calls.limitsLoaded);
    EXPECT_EQ(fresh.m_errorCode, c.errorCode);
  }
}

// Fields that no call of the job writes come back as they were, so applying a snapshot never
// loses what the session knew (here a set list that the failed call did not replace).
TEST_F(AccountJobTest, FieldsTheCallsDoNotTouchKeepTheirValues) {
  session->m_photosets = {{.id = "1", .title = "Known"}};
  session->m_photosetCount = 1;
  service.SetFault("flickr.photosets.getList", {.httpStatus = 500});
  const std::optional<AccountSnapshot> snapshot =
      RunOnAThread(AccountJob(*session, AccountJob::Steps::CheckTokenFirst));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->calls.setsAsked);
  EXPECT_FALSE(snapshot->calls.setsLoaded);
  flickr::ApplyAccountSnapshot(*session, *snapshot);
  ASSERT_EQ(session->m_photosets.size(), 1u);
  EXPECT_EQ(session->m_photosets[0].title, "Known");
  EXPECT_EQ(session->m_userName, service.DefaultUser().username);
}

// A service that never answers: once the job is called off, the call under way ends at once
// (the session's own limits would wait an hour) and no further call starts.
TEST(AccountJobCancelTest, CallOffEndsACallTheServiceNeverAnswers) {
  testing_support::TestServer server;
  server.OnMethod("flickr.auth.checkToken", {.stall = true});
  flickr::CFlickrSession session(testing_support::kApiKey, testing_support::kSecret);
  testing_support::ConnectSession(session, server.BaseUrl(),
                                  {.connectTimeout = 3600s, .stallTimeout = 3600s});
  session.m_authToken = testing_support::kToken;

  const std::optional<AccountSnapshot> snapshot =
      RunOnAThread(AccountJob(session, AccountJob::Steps::CheckTokenFirst), [&] {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (server.Requests().empty() && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::sleep_for(2ms);
      });
  ASSERT_TRUE(snapshot) << "the called-off job went on waiting for the service";
  EXPECT_TRUE(snapshot->calls.cancelled);
  EXPECT_FALSE(snapshot->calls.tokenAccepted);
  EXPECT_FALSE(snapshot->calls.limitsAsked);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Message boxes belong to the window's thread: the job shows nothing, and why a call failed
// travels in the snapshot, so the window can tell a refused token from a service that is busy.
TEST(AccountJobMessagesTest, ARefusalsReasonTravelsInTheSnapshotAndNothingIsShownFromTheJob) {
  testing_support::TestServer server;
  server.OnAny({.status = 429,
                .body = "<html><body>Too Many Requests</body></html>",
                .contentType = "text/html"});
  flickr::CFlickrSession session(testing_support::kApiKey, testing_support::kSecret);
  testing_support::ConnectSession(session, server.BaseUrl());
  session.m_authScheme = flickr::AuthScheme::OAuth;
  session.m_authToken = "72157626318069415-087bfc7b5816092c";
  session.m_authTokenSecret = "a202d1f853ec69de";
  RecordingBoxes boxes;
  session.m_services.messageBoxes = &boxes;

  const std::optional<AccountSnapshot> snapshot =
      RunOnAThread(AccountJob(session, AccountJob::Steps::CheckTokenFirst));
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(boxes.texts.empty()) << "shown from the job's thread";
  EXPECT_FALSE(snapshot->calls.tokenAccepted);
  EXPECT_EQ(snapshot->lastError.httpStatus, 429u);
  flickr::ApplyAccountSnapshot(session, *snapshot);
  EXPECT_EQ(session.m_lastError.httpStatus, 429u);
  EXPECT_TRUE(flickr::IsUnreachable(session.m_lastError)) << "not the token's fault";
}

// The silent run's load: behind the progress dialog when there is one; nothing when the user
// cancelled it; on the calling thread when no dialog can show the wait.
TEST_F(AccountJobTest, LoadWithProgressRunsBehindTheDialogOrHere) {
  class Answering : public flickr::IProgressDialogs {
   public:
    explicit Answering(int result) : m_result(result) {}
    int RunProgressDialog(flickr::OwnerWindow owner, std::shared_ptr<void> userData,
                          const std::string& caption, flickr::WorkerFunction worker) override {
      ++runs;
      EXPECT_EQ(owner, nullptr);
      EXPECT_EQ(caption, "Klipso to Flickr Upload Progress");
      if (m_result != flickr::kProgressOk) return m_result;
      return inPlace.RunProgressDialog(owner, std::move(userData), caption, std::move(worker));
    }
    int runs = 0;

   private:
    int m_result;
    testing_support::WorkerInPlace inPlace;
  };
  struct Case {
    const char* name;
    int dialogResult;  // 0: no progress dialog service
    bool loaded;
  };
  const Case cases[] = {
      {"worker finished", flickr::kProgressOk, true},
      {"cancelled", flickr::kProgressCancelled, false},
      {"no dialog could be made", flickr::kProgressNoDialog, true},
      {"no dialog service", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answering answering(c.dialogResult);
    session->m_services.progressDialogs = c.dialogResult != 0 ? &answering : nullptr;
    const std::optional<AccountSnapshot> snapshot =
        flickr::LoadAccountWithProgress(*session, AccountJob::Steps::CheckTokenFirst);
    EXPECT_EQ(snapshot.has_value(), c.loaded);
    if (snapshot) {
      EXPECT_TRUE(snapshot->calls.tokenAccepted);
    }
    EXPECT_EQ(answering.runs, c.dialogResult != 0 ? 1 : 0);
  }
}

}  // namespace
