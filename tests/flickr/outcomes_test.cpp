// Every call of a run, given a hostile answer by a scripted server, in both schemes: each fails,
// and its recorded error says why (and belongs to that call). Values the service sends are
// checked before anything uses them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flickr/call_error.h"
#include "flickr/oauth_signing.h"
#include "flickr/progress.h"
#include "flickr/service_values.h"
#include "flickr/session.h"
#include "flickr/upload.h"
#include "support/service_answers.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using namespace flickr;
using namespace std::chrono_literals;
using testing_support::FailAnswer;
using testing_support::OkAnswer;
using testing_support::Reply;
using testing_support::TestServer;

// Runs the worker on a thread of its own, as the progress dialog does; can cancel first.
class ThreadedRunner {
 public:
  int Run(std::shared_ptr<UploadJob> job) const {
    auto context = std::make_shared<WorkerContext>();
    context->userData = std::move(job);
    context->cancel = cancel;
    bool result = false;
    std::thread thread([&] {
      context->running = true;
      result = UploadWorker(*context);
      context->running = false;
    });
    thread.join();
    if (cancel) return kProgressCancelled;
    return result ? kProgressOk : kProgressFailed;
  }

  // The runner the session is given.
  UploadRunner Runner() const {
    return [this](std::shared_ptr<UploadJob> job) { return Run(std::move(job)); };
  }

  bool cancel = false;
};

// The photo the calls that need one name.
constexpr char kPhotoId[] = "1234";

// Whether a call gave its value, and why not.
struct Result {
  bool ok;
  CallError error;
};

template <typename T>
Result ResultOf(const Outcome<T>& outcome) {
  return {static_cast<bool>(outcome), outcome.Error()};
}

// Short limits, so a stalled or trickling server costs a second, not a minute. Each call is made
// once: the reasons are what these tests are about, and retries have tests of their own.
HttpLimits ShortLimits() {
  HttpLimits limits;
  limits.retries.attempts = 1;
  limits.stallTimeout = 1s;
  limits.callDeadline = 1500ms;
  limits.maxAnswerBytes = 64 * 1024;
  return limits;
}

// The scripted service's key pair and a grant in that scheme.
Credentials SignedIn(AuthScheme scheme) {
  return {.apiKey = testing_support::kApiKey,
          .sharedSecret = testing_support::kSecret,
          .scheme = scheme,
          .token = testing_support::kToken,
          .tokenSecret = "0123456789abcdef"};
}

class OutcomeTest : public ::testing::TestWithParam<AuthScheme> {
 protected:
  void SetUp() override {
    capture = std::filesystem::temp_directory_path() /
              ("klipso-outcomes-" + std::to_string(::getpid()) + ".png");
    std::ofstream(capture, std::ios::binary) << std::string(1000, '\x89');
  }
  void TearDown() override { std::filesystem::remove(capture); }

  // A fresh session signed in to baseUrl in the scheme under test.
  std::unique_ptr<CFlickrSession> SessionFor(const std::string& baseUrl) const {
    return testing_support::SessionAt(baseUrl, SignedIn(GetParam()), ShortLimits());
  }

  Outcome<std::string> Upload(const CFlickrSession& session) const {
    return session.UploadPhoto(capture.string(), {.title = "T"}, kDocumentedPhotoLimitBytes,
                               runner.Runner());
  }

  std::filesystem::path capture;
  ThreadedRunner runner;
};

struct Call {
  const char* name;  // as the session records it
  std::function<Result(const CFlickrSession&, const std::string& capture, const UploadRunner&)> run;
};

std::vector<Call> EveryCall(AuthScheme scheme) {
  return {
      {scheme == AuthScheme::OAuth ? "flickr.auth.oauth.checkToken" : "flickr.auth.checkToken",
       [](const CFlickrSession& s, const std::string&, const UploadRunner&) {
         return ResultOf(s.CheckToken());
       }},
      {"flickr.people.getUploadStatus",
       [](const CFlickrSession& s, const std::string&, const UploadRunner&) {
         return ResultOf(s.GetUploadStatus());
       }},
      {"flickr.photosets.getList", [](const CFlickrSession& s, const std::string&,
                                      const UploadRunner&) { return ResultOf(s.GetPhotosets()); }},
      {"flickr.photosets.create",
       [](const CFlickrSession& s, const std::string&, const UploadRunner&) {
         return ResultOf(s.CreatePhotoset("T", "D", kPhotoId));
       }},
      {"flickr.photosets.addPhoto",
       [](const CFlickrSession& s, const std::string&, const UploadRunner&) {
         return ResultOf(s.AddPhotoToPhotoset("72157", kPhotoId));
       }},
      {"flickr.urls.getUserPhotos",
       [](const CFlickrSession& s, const std::string&, const UploadRunner&) {
         return ResultOf(s.GetPhotoPageUrl(kPhotoId));
       }},
      {"flickr.photos.getSizes",
       [](const CFlickrSession& s, const std::string&, const UploadRunner&) {
         return ResultOf(s.GetPhotoImageUrl(kPhotoId));
       }},
      {"upload",
       [](const CFlickrSession& s, const std::string& path, const UploadRunner& run) {
         return ResultOf(s.UploadPhoto(path, {.title = "T"}, kDocumentedPhotoLimitBytes, run));
       }},
  };
}

const std::string kLongAnswer = OkAnswer("<user id=\"1\">" + std::string(2000, ' ') + "</user>");

TEST_P(OutcomeTest, HostileAnswersFailEveryCallWithTheirReason) {
  // Where the session connects instead of the scripted server.
  enum class Elsewhere { No, NothingListening, UnknownName, TlsToPlainServer };
  struct Case {
    const char* what;
    Reply reply;
    ErrorKind kind;
    Elsewhere elsewhere = Elsewhere::No;
  };
  const Case cases[] = {
      {"503 page", Reply{.status = 503, .body = "<html>busy</html>", .contentType = "text/html"},
       ErrorKind::HttpStatus},
      {"HTML page, well-formed",
       Reply{.body = "<html><body>Sign in</body></html>", .contentType = "text/html"},
       ErrorKind::NotXml},
      {"HTML page, not XML",
       Reply{.body = "<!DOCTYPE html><p>Sign in<br></html>", .contentType = "text/html"},
       ErrorKind::NotXml},
      {"empty answer", Reply{.body = ""}, ErrorKind::NotXml},
      {"stat neither ok nor fail", Reply{.body = "<rsp stat=\"OK\"><photoid>5</photoid></rsp>"},
       ErrorKind::Malformed},
      {"service error", Reply{.body = FailAnswer("105", "Service currently unavailable")},
       ErrorKind::Service},
      {"cut off", Reply{.body = kLongAnswer, .dropMidway = true}, ErrorKind::Truncated},
      {"too large", Reply{.hugeBytes = 1024 * 1024}, ErrorKind::TooLarge},
      {"stalled", Reply{.stall = true}, ErrorKind::Timeout},
      {"trickling", Reply{.body = kLongAnswer, .trickle = 40ms}, ErrorKind::Timeout},
      {"connection refused", Reply{}, ErrorKind::Refused, Elsewhere::NothingListening},
      // ".invalid" never resolves (RFC 6761).
      {"name not resolved", Reply{}, ErrorKind::Resolve, Elsewhere::UnknownName},
      {"TLS handshake with a plain server", Reply{}, ErrorKind::Tls, Elsewhere::TlsToPlainServer},
  };
  for (const Call& call : EveryCall(GetParam())) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(call.name) + ": " + c.what);
      TestServer server;
      server.OnAny(c.reply);
      std::string base = server.BaseUrl();
      if (c.elsewhere == Elsewhere::NothingListening)
        base = "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort());
      if (c.elsewhere == Elsewhere::UnknownName) base = "http://klipso-test.invalid";
      if (c.elsewhere == Elsewhere::TlsToPlainServer)
        base = "https://127.0.0.1:" + std::to_string(server.Port());
      auto session = SessionFor(base);

      const auto started = std::chrono::steady_clock::now();
      const Result result = call.run(*session, capture.string(), runner.Runner());
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error.kind, c.kind);
      EXPECT_EQ(result.error.call, call.name);
      // Not a timing assertion: a guard so a hang shows as a failure of this case.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
      if (c.kind == ErrorKind::HttpStatus) {
        EXPECT_EQ(result.error.httpStatus, 503u);
        EXPECT_EQ(result.error.reasonPhrase, "Service Unavailable");
      }
      if (c.kind == ErrorKind::Service) {
        EXPECT_EQ(result.error.serviceCode, "105");
        EXPECT_EQ(result.error.serviceMessage, "Service currently unavailable");
      }
    }
  }
}

TEST_P(OutcomeTest, UploadSucceedsOnlyWithAPhotoIdWhateverTheEncoding) {
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
  };
  const std::string named = OkAnswer("<photoid>5551</photoid>");
  const Case cases[] = {
      {"with a length", Reply{.body = named}, true},
      {"chunked", Reply{.body = named, .chunked = true}, true},
      {"chunked, ok without photoid", Reply{.body = OkAnswer("<x/>"), .chunked = true}, false},
      {"ok without photoid", Reply{.body = OkAnswer("<other>1</other>")}, false},
      {"empty photoid", Reply{.body = OkAnswer("<photoid></photoid>")}, false},
      {"photoid with a line break", Reply{.body = OkAnswer("<photoid>55\n51</photoid>")}, false},
      {"negative photoid", Reply{.body = OkAnswer("<photoid>-5551</photoid>")}, false},
      {"path as photoid", Reply{.body = OkAnswer("<photoid>../../../etc/passwd</photoid>")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server;
    server.On("/services/upload/", c.reply);
    auto session = SessionFor(server.BaseUrl());
    const Outcome<std::string> uploaded = Upload(*session);
    EXPECT_EQ(static_cast<bool>(uploaded), c.ok);
    if (uploaded) {
      EXPECT_EQ(*uploaded, "5551");
    }
    EXPECT_EQ(uploaded.Error().kind, c.ok ? ErrorKind::None : ErrorKind::Malformed);
  }
}

TEST_P(OutcomeTest, CancelIsRecordedAsTheUsersOwnChoice) {
  TestServer server;
  server.On("/services/upload/", Reply{.body = OkAnswer("<photoid>5551</photoid>")});
  auto session = SessionFor(server.BaseUrl());
  runner.cancel = true;
  const Outcome<std::string> uploaded = Upload(*session);
  EXPECT_FALSE(uploaded);
  EXPECT_EQ(uploaded.Error().kind, ErrorKind::Cancelled);
}

TEST_P(OutcomeTest, LinksAndSetIdsFromTheServiceAreChecked) {
  struct Case {
    const char* what;
    std::string method;
    std::string answer;
    std::function<Result(const CFlickrSession&)> run;
  };
  const auto pageUrl = [](const CFlickrSession& s) {
    return ResultOf(s.GetPhotoPageUrl(kPhotoId));
  };
  const auto imageUrl = [](const CFlickrSession& s) {
    return ResultOf(s.GetPhotoImageUrl(kPhotoId));
  };
  const auto html = [](const CFlickrSession& s) { return ResultOf(s.GetPhotoHtml(kPhotoId)); };
  const auto create = [](const CFlickrSession& s) {
    return ResultOf(s.CreatePhotoset("T", "D", kPhotoId));
  };
  const auto userUrl = [](const std::string& url) {
    return OkAnswer("<user nsid=\"1@N01\" url=\"" + url + "\" />");
  };
  const auto sizes = [](const std::string& source) {
    return OkAnswer("<sizes><size label=\"Medium\" width=\"5\" height=\"5\" source=\"" + source +
                    "\" /></sizes>");
  };
  const Case cases[] = {
      {"script address", "flickr.urls.getUserPhotos", userUrl("javascript:alert(1)//"), pageUrl},
      {"ftp address", "flickr.urls.getUserPhotos", userUrl("ftp://example.com/"), pageUrl},
      {"no address", "flickr.urls.getUserPhotos", OkAnswer("<user nsid=\"1@N01\" />"), pageUrl},
      {"address with a space", "flickr.urls.getUserPhotos", userUrl("http://a.example/b c/"),
       pageUrl},
      {"image: script address", "flickr.photos.getSizes", sizes("javascript:alert(1)//5551"),
       imageUrl},
      {"image: no host", "flickr.photos.getSizes", sizes("https:///x.jpg"), imageUrl},
      {"image: no sizes", "flickr.photos.getSizes", OkAnswer("<sizes />"), imageUrl},
      {"HTML: no labelled size", "flickr.photos.getSizes",
       OkAnswer("<sizes><size label=\"Odd\" source=\"http://a.example/x.jpg\" /></sizes>"), html},
      {"set id with letters", "flickr.photosets.create",
       OkAnswer("<photoset id=\"12a\" url=\"http://a.example/\" />"), create},
      {"no set id", "flickr.photosets.create", OkAnswer("<photoset />"), create},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server;
    server.OnAny(Reply{.body = userUrl("https://www.flickr.com/photos/1@N01/")});
    server.OnMethod(c.method, Reply{.body = c.answer});
    // Under OAuth the set methods post their method in the body, not the query.
    if (c.method == "flickr.photosets.create") server.OnAny(Reply{.body = c.answer});
    auto session = SessionFor(server.BaseUrl());
    const Result result = c.run(*session);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.kind, ErrorKind::Malformed);
    EXPECT_EQ(result.error.call, c.method);
  }
}

TEST_P(OutcomeTest, SetsWithIdsThatAreNotNumbersAreNoChoice) {
  TestServer server;
  server.OnAny(Reply{.body = OkAnswer("<photosets>"
                                      "<photoset id=\"1\"><title>A</title></photoset>"
                                      "<photoset id=\"2&amp;x=1\"><title>B</title></photoset>"
                                      "<photoset id=\"\"><title>C</title></photoset>"
                                      "<photoset id=\"3\"><title>D</title></photoset>"
                                      "</photosets>")});
  auto session = SessionFor(server.BaseUrl());
  const Outcome<std::vector<CPhotoset>> sets = session->GetPhotosets();
  ASSERT_TRUE(sets);
  ASSERT_EQ(sets->size(), 2u);
  EXPECT_EQ((*sets)[0].title, "A");
  EXPECT_EQ((*sets)[1].title, "D");
  EXPECT_FALSE(sets.Error());
}

TEST_P(OutcomeTest, TokenCheckTellsAnUnreachableServiceFromARefusedTokenOrKey) {
  struct Case {
    const char* what;
    Reply reply;
    bool unreachable;
    bool keyRefused;
  };
  const bool oauth = GetParam() == AuthScheme::OAuth;
  const auto problem = [](const char* name) {
    return Reply{.status = 401,
                 .body = std::string("oauth_problem=") + name,
                 .contentType = "application/x-www-form-urlencoded"};
  };
  std::vector<Case> cases = {
      {"502 page", Reply{.status = 502, .body = "<html>bad gateway</html>"}, true, false},
      {"HTML page", Reply{.body = "<html><body>portal</body></html>"}, true, false},
      {"stalled", Reply{.stall = true}, true, false},
      {"invalid token", Reply{.body = FailAnswer("98", "Invalid auth token")}, false, false},
      {"invalid key", Reply{.body = FailAnswer("100", "Invalid API Key (Key not found)")}, false,
       true},
      {"invalid signature", Reply{.body = FailAnswer("96", "Invalid signature")}, false, true},
  };
  if (oauth) {
    cases.push_back({"unknown consumer key", problem("consumer_key_unknown"), false, true});
    cases.push_back({"signature invalid", problem("signature_invalid"), false, true});
    cases.push_back({"token rejected", problem("token_rejected"), false, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server;
    server.OnAny(c.reply);
    auto session = SessionFor(server.BaseUrl());
    const Outcome<AuthUser> checked = session->CheckToken();
    EXPECT_FALSE(checked);
    EXPECT_EQ(IsUnreachable(checked.Error()), c.unreachable);
    EXPECT_EQ(IsKeyRefused(checked.Error()), c.keyRefused);
  }
}

TEST_P(OutcomeTest, EachCallStartsWithoutTheLastCallsReason) {
  TestServer server;
  server.OnAny(Reply{.body = FailAnswer("99", "Insufficient permissions")});
  server.On("/services/upload/", Reply{.status = 500, .body = "<html>oops</html>"});
  auto session = SessionFor(server.BaseUrl());
  const Outcome<void> added = session->AddPhotoToPhotoset("1", kPhotoId);
  EXPECT_FALSE(added);
  EXPECT_EQ(added.Error().serviceCode, "99");
  const Outcome<std::string> uploaded = Upload(*session);
  EXPECT_FALSE(uploaded);
  EXPECT_EQ(uploaded.Error().kind, ErrorKind::HttpStatus);
  EXPECT_EQ(uploaded.Error().httpStatus, 500u);
  EXPECT_NE(uploaded.Error().serviceCode, "99");
  EXPECT_NE(uploaded.Error().serviceMessage, "Insufficient permissions");
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, OutcomeTest,
                         ::testing::Values(AuthScheme::Legacy, AuthScheme::OAuth),
                         [](const ::testing::TestParamInfo<AuthScheme>& param) {
                           return param.param == AuthScheme::OAuth ? "OAuth" : "Legacy";
                         });

TEST(OutcomeLegacy, RestAnswerWithoutALengthSaysSo) {
  TestServer server;
  server.OnAny(Reply{.body = OkAnswer("<user />"), .chunked = true});
  const auto session = testing_support::SessionAt(
      server.BaseUrl(),
      {.apiKey = testing_support::kApiKey, .sharedSecret = testing_support::kSecret},
      ShortLimits());
  const Outcome<UploadStatus> status = session->GetUploadStatus();
  EXPECT_FALSE(status);
  EXPECT_EQ(status.Error().kind, ErrorKind::NoLength);
}

TEST(OutcomeOAuth, TokenThatMayOnlyReadIsNotAuthorizedForUploading) {
  TestServer server;
  const auto session =
      testing_support::SessionAt(server.BaseUrl(), SignedIn(AuthScheme::OAuth), ShortLimits());
  for (const char* perms : {"read", "write", "delete"}) {
    SCOPED_TRACE(perms);
    server.OnAny(Reply{.body = OkAnswer(std::string("<oauth><token>") + testing_support::kToken +
                                        "</token><perms>" + perms +
                                        "</perms><user nsid=\"1@N01\" /></oauth>")});
    const bool mayWrite = std::string(perms) != "read";
    const Outcome<AuthUser> checked = session->CheckToken();
    EXPECT_EQ(static_cast<bool>(checked), mayWrite);
    EXPECT_FALSE(IsUnreachable(checked.Error()));
    EXPECT_FALSE(IsKeyRefused(checked.Error()));
  }
}

TEST(OutcomeOAuth, RestPostsAreFormUrlEncodedAndSignedOverTheBody) {
  TestServer server;
  server.OnAny(Reply{.body = OkAnswer("<photoset id=\"72157\" />")});
  const auto session =
      testing_support::SessionAt(server.BaseUrl(), SignedIn(AuthScheme::OAuth), ShortLimits());
  const Outcome<std::string> created = session->CreatePhotoset("Grüße & more=yes", "a+b c", "5551");
  ASSERT_TRUE(created);
  ASSERT_EQ(*created, "72157");

  const auto request = server.LastRequest();
  EXPECT_EQ(request.target, "/services/rest/");
  EXPECT_EQ(request.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
  const auto params = ParseFormEncoded(request.body);
  EXPECT_EQ(FindParam(params, "method"), "flickr.photosets.create");
  EXPECT_EQ(FindParam(params, "title"), "Grüße & more=yes");
  EXPECT_EQ(FindParam(params, "description"), "a+b c");
  EXPECT_EQ(FindParam(params, "primary_photo_id"), "5551");
  EXPECT_EQ(FindParam(params, "oauth_token"), testing_support::kToken);
  EXPECT_FALSE(FindParam(params, "api_key"));
  EXPECT_TRUE(VerifyOAuthSignature(
      "POST", OAuthBaseStringUri(*ApiEndpoint::Parse(server.BaseUrl()), "/services/rest/"), params,
      testing_support::kSecret, "0123456789abcdef"));
}

TEST(ServiceValues, IdsAreDigitsAndLinksAreWebAddresses) {
  struct Case {
    const char* text;
    bool id;
    bool url;
  };
  const Case cases[] = {
      {"5551", true, false},
      {"", false, false},
      {"55\n51", false, false},
      {"-5551", false, false},
      {"٥٥", false, false},
      {"https://www.flickr.com/photos/1@N01/5551", false, true},
      {"http://127.0.0.1:8080/photos/x/?a=b&c=%20#top", false, true},
      {"https://farm1.staticflickr.com/2/5551_ab_o.jpg", false, true},
      {"HTTPS://www.flickr.com/", false, false},
      {"javascript:alert(1)//5551", false, false},
      {"ftp://example.com/", false, false},
      {"http://", false, false},
      {"http://.example/", false, false},
      {"http://user@example.com/", false, false},
      {"http://example.com:99999999/", false, false},
      {"http://example.com/a b", false, false},
      {"http://example.com/\"onmouseover=", false, false},
      {"http://example.com/<script>", false, false},
      {"http://example.com/%zz", false, false},
      {"http://example.com/\r\nX: y", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsServiceId(c.text), c.id) << c.text;
    EXPECT_EQ(IsWebUrl(c.text), c.url) << c.text;
  }
}

}  // namespace
