// Calls tried again after failures that pass by themselves, against the sandbox service: which
// failures are tried again and how often, what each upload attempt sends, and the set step after
// a lost answer. Pauses are a few milliseconds here; the program's own are seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/sandbox_session.h"
#include "flickr/session.h"
#include "flickr/upload.h"
#include "support/session_setup.h"

namespace {

using flickr::AuthScheme;
using flickr::ErrorKind;
using flickr::Outcome;
using namespace std::chrono_literals;

const char* SchemeName(AuthScheme scheme) {
  return scheme == AuthScheme::OAuth ? "OAuth" : "frob and token";
}

// Runs a session against a sandbox service of its own for each test. The members are public
// because the arrange functions of the upload table reach them through a RetryTest reference,
// which a derived test class may not do with protected members.
class RetryTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    // mkdtemp overwrites the six X characters in place, so the folder name can be taken from the
    // pattern only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "klipso-retry-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    capture = (folder / "capture.jpg").string();
    // The space after \xE0 ends the escape; without it the following "a" would be read as another
    // hex digit. The temporary stream closes at the end of the statement, so the file is complete
    // before any upload reads it.
    std::ofstream(capture, std::ios::binary) << "\xFF\xD8\xFF\xE0 a capture";
    // This has to be set before SignIn, which hands the limits to the session it creates.
    limits.retries.firstPause = 5ms;
    SignIn(AuthScheme::Legacy);
  }
  void TearDown() override {
    // Cleanup runs even when SetUp failed half way, and the error code keeps a failed removal from
    // throwing.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Issues a new token for the default user and replaces the session. OAuth needs a token and its
  // secret, the older scheme a token only. Photos and sets already in the service stay.
  void SignIn(AuthScheme scheme) {
    flickr::Credentials credentials{
        .apiKey = service.ApiKey(), .sharedSecret = service.SharedSecret(), .scheme = scheme};
    if (scheme == AuthScheme::OAuth) {
      const sandbox::OAuthToken access = service.IssueOAuthToken(service.DefaultUser().nsid);
      credentials = credentials.WithToken(access.token, access.secret);
    } else {
      credentials.token = service.IssueToken(service.DefaultUser().nsid);
    }
    session = testing_support::SessionAt(service.BaseUrl(), credentials, limits);
  }

  // Every call sends the same file and title, so two calls are two uploads of one capture.
  Outcome<std::string> Upload() {
    return session->UploadPhoto(capture, {.title = "Capture"}, flickr::kDocumentedPhotoLimitBytes,
                                testing_support::RunUploadInPlace);
  }

  // Finds logged requests by API method name, or by path for those that name no method, such as
  // uploads. A request that has a method is not found by its path.
  std::vector<sandbox::LoggedRequest> RequestsTo(const std::string& what) const {
    std::vector<sandbox::LoggedRequest> found;
    for (const sandbox::LoggedRequest& request : service.Requests()) {
      if (request.method == what || (request.method.empty() && request.path == what))
        found.push_back(request);
    }
    return found;
  }

  // The dedup_check field of every upload request, in order ("" where none was sent).
  std::vector<std::string> DedupChecksSent() const {
    std::vector<std::string> checks;
    for (const sandbox::LoggedRequest& request : RequestsTo("/services/upload/"))
      checks.push_back(request.Field("dedup_check"));
    return checks;
  }

  // Faults without a count go on until they are cleared, so each case starts here. Stored photos,
  // sets and tokens are kept, and tests that count photos must allow for that.
  void Reset() {
    service.ClearFaults();
    service.ClearRequests();
  }

  sandbox::SandboxService service;
  flickr::HttpLimits limits;
  std::unique_ptr<flickr::CFlickrSession> session;
  std::filesystem::path folder;
  std::string capture;
};

TEST_F(RetryTest, ReadsAreTriedAgainOnlyAfterFailuresThatPass) {
  struct Case {
    const char* what;
    sandbox::Fault fault;
    // Counts all requests the service logs, the first attempt included: 2 means one retry, 3 that
    // the attempts ran out.
    std::size_t requests;
    bool answered;
  };
  const Case cases[] = {
      {"a 502 once", {.httpStatus = 502, .times = 1}, 2, true},
      {"an answer lost once", {.loseAnswer = true, .times = 1}, 2, true},
      {"service unavailable (105) once", {.errorCode = 105, .times = 1}, 2, true},
      {"too many requests, a short wait asked",
       {.httpStatus = 429, .retryAfterSeconds = 1, .times = 1},
       2,
       true},
      {"a 503 that lasts", {.httpStatus = 503}, 3, false},
      {"too many requests, a wait beyond 30 s asked",
       {.httpStatus = 429, .retryAfterSeconds = 31},
       1,
       false},
      {"not found (404)", {.httpStatus = 404}, 1, false},
      {"invalid token (98)", {.errorCode = 98}, 1, false},
      {"invalid key (100)", {.errorCode = 100}, 1, false},
      {"invalid signature (96)", {.errorCode = 96}, 1, false},
  };
  for (const AuthScheme scheme : {AuthScheme::Legacy, AuthScheme::OAuth}) {
    // The cases are repeated for each scheme because both must reach the same decisions on
    // retrying.
    SignIn(scheme);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(SchemeName(scheme)) + ", " + c.what);
      Reset();
      service.SetFault("flickr.people.getUploadStatus", c.fault);
      const Outcome<flickr::UploadStatus> status = session->GetUploadStatus();
      EXPECT_EQ(static_cast<bool>(status), c.answered);
      EXPECT_EQ(RequestsTo("flickr.people.getUploadStatus").size(), c.requests);
      if (!status) {
        // The error names a number of attempts only when there was more than one: the lasting 503
        // gives 3, while a 404 gives 0 and not 1.
        EXPECT_EQ(status.Error().attempts, c.requests > 1 ? static_cast<int>(c.requests) : 0);
      }
    }
  }
}

TEST_F(RetryTest, EveryReadOfTheAccountAndTheLinksIsTriedAgain) {
  // Two of the reads below need the id of a stored photo. The upload comes before any fault is
  // set.
  const Outcome<std::string> photo = Upload();
  ASSERT_TRUE(photo);
  // Wrapping each call in a function that returns bool lets results of different types share one
  // table.
  const std::pair<const char*, std::function<bool()>> reads[] = {
      {"flickr.auth.checkToken", [&] { return static_cast<bool>(session->CheckToken()); }},
      {"flickr.photosets.getList", [&] { return static_cast<bool>(session->GetPhotosets()); }},
      {"flickr.urls.getUserPhotos",
       [&] { return static_cast<bool>(session->GetPhotoPageUrl(*photo)); }},
      {"flickr.photos.getSizes",
       [&] { return static_cast<bool>(session->GetPhotoImageUrl(*photo)); }},
  };
  for (const auto& [method, read] : reads) {
    SCOPED_TRACE(method);
    Reset();
    service.SetFault(method, {.httpStatus = 502, .times = 1});
    EXPECT_TRUE(read());
    EXPECT_EQ(RequestsTo(method).size(), 2u);
  }
}

TEST_F(RetryTest, AConnectionThatIsNeverMadeIsTriedThreeTimes) {
  // The port is read while the service runs; once it has stopped, a connection to that port is
  // refused.
  const int port = service.Port();
  service.Stop();
  // The new session is complete before the assignment frees the old one, whose credentials it
  // takes over.
  session = testing_support::SessionAt("http://127.0.0.1:" + std::to_string(port),
                                       session->GetCredentials(), limits);
  const Outcome<flickr::AuthUser> user = session->CheckToken();
  ASSERT_FALSE(user);
  EXPECT_EQ(user.Error().kind, ErrorKind::Refused);
  // A stopped service logs nothing, so the count in the error is the only evidence of the three
  // attempts.
  EXPECT_EQ(user.Error().attempts, 3);
}

// The first attempt sends the form as it always has; an attempt after one the service may have
// taken asks for the duplicate check, signed like every field (the service checks it).
TEST_F(RetryTest, AnUploadWhoseAnswerWasLostEndsWithThePhotoItStored) {
  for (const AuthScheme scheme : {AuthScheme::Legacy, AuthScheme::OAuth}) {
    SCOPED_TRACE(SchemeName(scheme));
    SignIn(scheme);
    Reset();
    // The photos of the first scheme are still there in the second round, so the counts are
    // relative.
    const std::size_t before = service.Photos().size();
    service.SetFault("/services/upload/", {.loseAnswer = true, .times = 1});
    const Outcome<std::string> photo = Upload();
    ASSERT_TRUE(photo) << photo.Error().detail;
    ASSERT_EQ(service.Photos().size(), before + 1) << "no second copy";
    EXPECT_TRUE(service.FindPhoto(*photo));
    EXPECT_EQ(DedupChecksSent(), (std::vector<std::string>{"", "1"}));
    // The retry itself was answered with error 9, yet the upload succeeded: after a lost answer,
    // that reply leads to the photo the first attempt stored, and the caller gets its id.
    EXPECT_EQ(RequestsTo("/services/upload/").back().errorCode, 9);
    // The next upload of the same capture is a new photo again: nothing was lost to retry.
    ASSERT_TRUE(Upload());
    EXPECT_EQ(service.Photos().size(), before + 2);
  }
}

TEST_F(RetryTest, UploadAttemptsSendWhatTheAttemptsBeforeThemCallFor) {
  struct Case {
    const char* what;
    std::function<void(RetryTest&)> arrange;
    // One entry for each expected attempt, so the length of the list is also the number of
    // attempts.
    std::vector<std::string> checks;
    bool uploaded;
    ErrorKind kind;  // of the failure, when it failed
  };
  // A 502 leaves open whether the photo was stored, so the next attempt asks for the check; a 429
  // does not, and the next attempt is sent plain. The first case must stay first: the service
  // remembers deleted captures, as the third case shows, so after any case that stored one the
  // check would find it and a third attempt would follow.
  const Case cases[] = {
      {"a 502 once: checked, nothing found, stored",
       [](RetryTest& t) {
         t.service.SetFault("/services/upload/", {.httpStatus = 502, .times = 1});
       },
       {"", "1"},
       true,
       ErrorKind::None},
      {"refused before it was taken (429): sent again unchecked",
       [](RetryTest& t) {
         t.service.SetFault("/services/upload/",
                            {.httpStatus = 429, .retryAfterSeconds = 1, .times = 1});
       },
       {"", ""},
       true,
       ErrorKind::None},
      {"the same capture deleted before: checked, found deleted, stored without the check",
       [](RetryTest& t) {
         const Outcome<std::string> earlier = t.Upload();
         ASSERT_TRUE(earlier);
         ASSERT_TRUE(t.service.DeletePhoto(*earlier));
         // Drops the earlier upload from the log; otherwise its empty check would stand in front
         // of the three expected ones.
         t.service.ClearRequests();
         t.service.SetFault("/services/upload/", {.httpStatus = 502, .times = 1});
       },
       {"", "1", ""},
       true,
       ErrorKind::None},
      {"every answer lost: the first attempt's photo stays the only one",
       [](RetryTest& t) { t.service.SetFault("/services/upload/", {.loseAnswer = true}); },
       {"", "1", "1"},
       false,
       ErrorKind::Truncated},
      {"not a photo (5): a refusal is never sent again",
       [](RetryTest& t) { t.service.SetFault("/services/upload/", {.errorCode = 5}); },
       {""},
       false,
       ErrorKind::Service},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // Reset keeps stored photos, so they are deleted here and the count below starts from zero.
    for (const sandbox::Photo& photo : service.Photos()) service.DeletePhoto(photo.id);
    c.arrange(*this);
    const Outcome<std::string> photo = Upload();
    EXPECT_EQ(DedupChecksSent(), c.checks);
    // When every answer is lost the upload fails, yet one photo remains, because the first attempt
    // did store it. A refused photo leaves none.
    EXPECT_EQ(service.Photos().size(), c.uploaded || c.kind == ErrorKind::Truncated ? 1u : 0u);
    if (c.uploaded) {
      ASSERT_TRUE(photo) << photo.Error().detail;
      EXPECT_TRUE(service.FindPhoto(*photo)) << "a photo the account holds";
    } else {
      ASSERT_FALSE(photo);
      EXPECT_EQ(photo.Error().kind, c.kind);
      // Three attempts are reported as 3, a single one as 0.
      EXPECT_EQ(photo.Error().attempts,
                c.checks.size() > 1 ? static_cast<int>(c.checks.size()) : 0);
    }
  }
}

// A lost answer of the set step: the photo goes into the set once, and no second set is made.
TEST_F(RetryTest, TheSetStepAfterALostAnswerFilesOnceAndMakesOneSet) {
  const Outcome<std::string> photo = Upload();
  ASSERT_TRUE(photo);
  const std::string nsid = service.DefaultUser().nsid;

  const std::string trips = service.AddPhotoset(nsid, "Trips");
  service.SetFault("flickr.photosets.addPhoto", {.loseAnswer = true, .times = 1});
  EXPECT_TRUE(session->AddPhotoToPhotoset(trips, *photo));
  // The second request meets a set that already holds the photo. The session has to count that as
  // success, and the id must appear in the set once.
  EXPECT_EQ(service.FindPhotoset(trips)->photoIds, std::vector<std::string>{*photo});
  EXPECT_EQ(RequestsTo("flickr.photosets.addPhoto").size(), 2u);

  // The caller sees a failed create in both rounds, but only the lost answer leaves a set behind.
  // The session must tell the two apart by looking.
  for (const sandbox::Fault& fault : {sandbox::Fault{.loseAnswer = true, .times = 1},
                                      sandbox::Fault{.httpStatus = 502, .times = 1}}) {
    SCOPED_TRACE(fault.loseAnswer ? "answer lost: the set was made" : "502: no set was made");
    Reset();
    // Each round has its own title, so the set from the first does not disturb the count in the
    // second.
    const std::string title = fault.loseAnswer ? "Lost" : "Gateway";
    service.SetFault("flickr.photosets.create", fault);
    const Outcome<std::string> created = session->CreatePhotoset(title, "", *photo);
    ASSERT_TRUE(created) << created.Error().detail;
    int named = 0;
    for (const sandbox::Photoset& set : service.Photosets()) named += set.title == title ? 1 : 0;
    EXPECT_EQ(named, 1);
    EXPECT_EQ(service.FindPhotoset(*created)->primary, *photo);
    EXPECT_EQ(RequestsTo("flickr.photosets.getList").size(), 1u) << "checked before trying again";
    // After a lost answer the list already shows the new set, so create is not sent again; after
    // the 502 it shows none, and a second create makes it.
    EXPECT_EQ(RequestsTo("flickr.photosets.create").size(), fault.loseAnswer ? 1u : 2u);
  }
}

}  // namespace
