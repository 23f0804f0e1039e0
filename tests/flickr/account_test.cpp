// The account load: the token check, the upload limits and the sets, run on a session of the
// load's own made on another thread, as the windows run it.

#include "flickr/account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flickr/sandbox_session.h"
#include "support/service_answers.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using flickr::Account;
using flickr::AccountAnswer;
using flickr::AccountCalls;
using flickr::AccountSteps;
using flickr::ErrorKind;
using namespace std::chrono_literals;

// Runs the load on a thread of its own, on a session made there from the credentials and hosts,
// calling it off once whileRunning (if given) returns; nothing when it does not end long after it
// should have (the thread is then left behind with everything it uses).
std::optional<Account> RunOnAThread(const flickr::Credentials& credentials,
                                    const flickr::ServiceHosts& hosts, AccountSteps steps,
                                    const std::function<void()>& whileRunning = {}) {
  struct Shared {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    Account account;
  };
  auto shared = std::make_shared<Shared>();
  std::thread thread([credentials, hosts, steps, shared] {
    const flickr::CFlickrSession own(credentials, hosts, res::StringTable(), &shared->cancel);
    shared->account = flickr::LoadAccount(own, steps, &shared->cancel);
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
  return shared->account;
}

class AccountLoadTest : public testing_support::SandboxSessionTest {
 protected:
  bool Answered(const std::string& method) const {
    for (const sandbox::LoggedRequest& request : service.Requests()) {
      if (request.method == method) return true;
    }
    return false;
  }

  // The sandbox's user signed in under the scheme: a token, or an OAuth token pair.
  flickr::Credentials SignedIn(flickr::AuthScheme scheme) {
    flickr::Credentials signedIn = credentials;
    signedIn.scheme = scheme;
    if (scheme == flickr::AuthScheme::OAuth) {
      const sandbox::OAuthToken access = service.IssueOAuthToken(service.DefaultUser().nsid);
      signedIn = signedIn.WithToken(access.token, access.secret);
    }
    return signedIn;
  }

  // Whether what holds within a generous while.
  static bool WaitFor(const std::function<bool()>& what) {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!what()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

TEST_F(AccountLoadTest, TheLoadGivesWhatTheCallsFound) {
  service.AddPhotoset(service.DefaultUser().nsid, "Holidays");
  struct Case {
    const char* name;
    std::function<void(flickr::Credentials&, flickr::ServiceHosts&)> arrange;
    AccountSteps steps;
    AccountCalls calls;
    bool knowsTheUser;
    ErrorKind tokenErrorKind;
    std::string errorCode;  // the service's, for a refused token
  };
  const AccountCalls everything{.tokenChecked = true,
                                .tokenAccepted = true,
                                .limitsAsked = true,
                                .limitsLoaded = true,
                                .setsAsked = true,
                                .setsLoaded = true};
  const Case cases[] = {
      {"accepted token", {}, AccountSteps::CheckTokenFirst, everything, true, ErrorKind::None, ""},
      {"refused token",
       [](flickr::Credentials& arranged, flickr::ServiceHosts&) {
         arranged.token = "72157600000000000-0000000000000000";
       },
       AccountSteps::CheckTokenFirst,
       {.tokenChecked = true, .limitsAsked = true, .setsAsked = true},
       false,
       ErrorKind::Service,
       "98"},
      {"token just granted",
       {},
       AccountSteps::LimitsAndSets,
       {.limitsAsked = true, .limitsLoaded = true, .setsAsked = true, .setsLoaded = true},
       false,
       ErrorKind::None,
       ""},
      {"nobody listening",
       [](flickr::Credentials&, flickr::ServiceHosts& hosts) {
         hosts = testing_support::HostsAt("http://127.0.0.1:" +
                                          std::to_string(testing_support::UnusedPort()));
       },
       AccountSteps::CheckTokenFirst,
       {.tokenChecked = true, .limitsAsked = true, .setsAsked = true},
       false,
       ErrorKind::Refused,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flickr::Credentials caseCredentials = credentials;
    flickr::ServiceHosts hosts = session->Hosts();
    if (c.arrange) c.arrange(caseCredentials, hosts);

    const std::optional<Account> account = RunOnAThread(caseCredentials, hosts, c.steps);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->calls, c.calls);
    EXPECT_EQ(account->user.userName, c.knowsTheUser ? service.DefaultUser().username : "");
    EXPECT_EQ(account->photosets.size(), c.calls.setsLoaded ? 1u : 0u);
    EXPECT_EQ(account->status.bandwidthMax.empty(), !c.calls.limitsLoaded);
    EXPECT_EQ(account->tokenError.kind, c.tokenErrorKind);
    EXPECT_EQ(account->tokenError.serviceCode, c.errorCode);
    // Asked beside a token that was refused, the other calls leave nothing behind.
    if (c.calls.tokenChecked && !c.calls.tokenAccepted) {
      EXPECT_EQ(account->photosetsError.kind, ErrorKind::None);
    }
  }
}

// The three calls go out together: the limits and the sets are answered while the token check
// still waits. Their answers are told only once the token is accepted, the user first; under
// either scheme.
TEST_F(AccountLoadTest, TheCallsGoOutTogetherAndTheUserIsToldFirst) {
  service.AddPhotoset(service.DefaultUser().nsid, "Holidays");
  for (const flickr::AuthScheme scheme : {flickr::AuthScheme::Legacy, flickr::AuthScheme::OAuth}) {
    const bool oauth = scheme == flickr::AuthScheme::OAuth;
    SCOPED_TRACE(oauth ? "OAuth" : "legacy");
    const flickr::Credentials signedIn = SignedIn(scheme);
    const std::string check = oauth ? "flickr.auth.oauth.checkToken" : "flickr.auth.checkToken";
    service.ClearRequests();
    service.SetFault(check, {.stall = true});

    std::mutex mutex;
    std::vector<AccountAnswer> told;
    std::vector<std::size_t> setsTold;
    const flickr::CFlickrSession own(signedIn, session->Hosts());
    std::thread load([&] {
      flickr::LoadAccount(own, AccountSteps::CheckTokenFirst, nullptr,
                          [&](AccountAnswer answer, const Account& soFar) {
                            const std::lock_guard lock(mutex);
                            told.push_back(answer);
                            setsTold.push_back(soFar.photosets.size());
                          });
    });
    // Never true while the calls go one after another: the check waits until the fault clears.
    const bool othersAnswered = WaitFor([&] {
      return Answered("flickr.people.getUploadStatus") && Answered("flickr.photosets.getList");
    });
    {
      const std::lock_guard lock(mutex);
      EXPECT_TRUE(told.empty()) << "told before the token was known to be good";
    }
    service.ClearFault(check);
    load.join();
    EXPECT_TRUE(othersAnswered) << "the limits and the sets waited for the token check";
    // The user first; the other two as the client takes them in, which may be either way round.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], AccountAnswer::User);
    const auto sets = std::find(told.begin(), told.end(), AccountAnswer::Sets);
    ASSERT_NE(sets, told.end());
    EXPECT_NE(std::find(told.begin(), told.end(), AccountAnswer::Limits), told.end());
    EXPECT_EQ(setsTold[static_cast<std::size_t>(sets - told.begin())], 1u);
  }
}

// Each call that fails says why in its own words, beside what the others found, under either
// scheme.
TEST_F(AccountLoadTest, EachFailedCallKeepsItsOwnReason) {
  service.SetFault("flickr.photosets.getList", {.errorCode = 1, .errorMessage = "User not found"});
  for (const flickr::AuthScheme scheme : {flickr::AuthScheme::Legacy, flickr::AuthScheme::OAuth}) {
    const bool oauth = scheme == flickr::AuthScheme::OAuth;
    SCOPED_TRACE(oauth ? "OAuth" : "legacy");
    const flickr::Credentials signedIn = SignedIn(scheme);
    flickr::ServiceHosts hosts = session->Hosts();
    hosts.limits.retries.firstPause = 1ms;
    service.SetFault("flickr.people.getUploadStatus", {.httpStatus = 503, .times = 3});

    const std::optional<Account> account =
        RunOnAThread(signedIn, hosts, AccountSteps::CheckTokenFirst);
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->calls.tokenAccepted);
    EXPECT_EQ(account->user.userName, service.DefaultUser().username);
    EXPECT_FALSE(account->calls.limitsLoaded);
    EXPECT_TRUE(account->status.fileSizeMax.empty());
    EXPECT_FALSE(account->calls.setsLoaded);
    EXPECT_EQ(account->photosetsError.kind, ErrorKind::Service);
    EXPECT_EQ(account->photosetsError.call, "flickr.photosets.getList");
    EXPECT_EQ(account->photosetsError.serviceCode, "1");
    EXPECT_EQ(account->photosetsError.serviceMessage, "User not found");
  }
}

// A set list that could not be read comes back as its reason beside what the other calls found,
// so the window can still show the user and the limits.
TEST_F(AccountLoadTest, AFailedSetListingGivesItsReasonBesideTheRest) {
  service.SetFault("flickr.photosets.getList", {.httpStatus = 500});
  const std::optional<Account> account =
      RunOnAThread(credentials, session->Hosts(), AccountSteps::CheckTokenFirst);
  ASSERT_TRUE(account);
  EXPECT_TRUE(account->calls.setsAsked);
  EXPECT_FALSE(account->calls.setsLoaded);
  EXPECT_TRUE(account->photosets.empty());
  EXPECT_EQ(account->photosetsError.kind, ErrorKind::HttpStatus);
  EXPECT_EQ(account->photosetsError.httpStatus, 500u);
  EXPECT_EQ(account->user.userName, service.DefaultUser().username);
  EXPECT_TRUE(account->calls.limitsLoaded);
}

// A service that never answers: once the load is called off, every call under way ends at once
// (the session's own limits would wait an hour).
TEST(AccountLoadCancelTest, CallOffEndsTheCallsTheServiceNeverAnswers) {
  testing_support::TestServer server;
  server.OnAny({.stall = true});
  const flickr::ServiceHosts hosts =
      testing_support::HostsAt(server.BaseUrl(), {.connectTimeout = 3600s, .stallTimeout = 3600s});
  const flickr::Credentials credentials{.apiKey = testing_support::kApiKey,
                                        .sharedSecret = testing_support::kSecret,
                                        .token = testing_support::kToken};

  const std::optional<Account> account =
      RunOnAThread(credentials, hosts, AccountSteps::CheckTokenFirst, [&] {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (server.Requests().size() < 3 && std::chrono::steady_clock::now() < giveUp)
          std::this_thread::sleep_for(2ms);
      });
  ASSERT_TRUE(account) << "the called-off load went on waiting for the service";
  EXPECT_TRUE(account->calls.cancelled);
  EXPECT_FALSE(account->calls.tokenAccepted);
  EXPECT_FALSE(account->calls.limitsLoaded);
  EXPECT_FALSE(account->calls.setsLoaded);
  EXPECT_EQ(server.Requests().size(), 3u);
}

// Why the check failed travels with the account, so the window can tell a refused token from a
// service that is busy.
TEST(AccountLoadRefusalTest, ARefusalsReasonTravelsWithTheAccount) {
  testing_support::TestServer server;
  server.OnAny({.status = 429,
                .body = "<html><body>Too Many Requests</body></html>",
                .contentType = "text/html"});
  const flickr::Credentials credentials{.apiKey = testing_support::kApiKey,
                                        .sharedSecret = testing_support::kSecret,
                                        .scheme = flickr::AuthScheme::OAuth,
                                        .token = "72157626318069415-087bfc7b5816092c",
                                        .tokenSecret = "a202d1f853ec69de"};

  const std::optional<Account> account = RunOnAThread(
      credentials, testing_support::HostsAt(server.BaseUrl()), AccountSteps::CheckTokenFirst);
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->calls.tokenAccepted);
  EXPECT_EQ(account->tokenError.httpStatus, 429u);
  EXPECT_TRUE(flickr::IsUnreachable(account->tokenError)) << "not the token's fault";
}

}  // namespace
