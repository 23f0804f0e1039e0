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

#include "flickr/call_error.h"
#include "flickr/oauth_signing.h"
#include "flickr/progress.h"
#include "flickr/service_values.h"
#include "flickr/session.h"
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
class ThreadedDialogs : public IProgressDialogs {
 public:
  int RunProgressDialog(OwnerWindow, std::shared_ptr<void> userData, const std::string&,
                        WorkerFunction worker) override {
    auto context = std::make_shared<WorkerContext>();
    context->userData = std::move(userData);
    context->cancel = cancel;
    bool result = false;
    std::thread thread([&] {
      context->running = true;
      result = worker(*context);
      context->running = false;
    });
    thread.join();
    if (cancel) return kProgressCancelled;
    return result ? kProgressOk : kProgressFailed;
  }
  bool cancel = false;
};

// Short limits, so a stalled or trickling server costs a second, not a minute.
HttpLimits ShortLimits() {
  HttpLimits limits;
  limits.stallTimeout = 1s;
  limits.callDeadline = 1500ms;
  limits.maxAnswerBytes = 64 * 1024;
  return limits;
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
  std::unique_ptr<CFlickrSession> SessionFor(const std::string& baseUrl) {
    auto session =
        std::make_unique<CFlickrSession>(testing_support::kApiKey, testing_support::kSecret);
    testing_support::ConnectSession(*session, baseUrl, ShortLimits());
    session->m_authScheme = GetParam();
    session->m_authToken = testing_support::kToken;
    session->m_authTokenSecret = "0123456789abcdef";
    session->m_photoId = "1234";
    session->m_services.progressDialogs = &dialogs;
    return session;
  }

  std::filesystem::path capture;
  ThreadedDialogs dialogs;
};

struct Call {
  const char* name;  // as the session records it
  std::function<bool(CFlickrSession&, const std::string& capture)> run;
};

std::vector<Call> EveryCall(AuthScheme scheme) {
  return {
      {scheme == AuthScheme::OAuth ? "flickr.auth.oauth.checkToken" : "flickr.auth.checkToken",
       [](CFlickrSession& s, const std::string&) { return s.CheckToken(); }},
      {"flickr.people.getUploadStatus",
       [](CFlickrSession& s, const std::string&) { return s.GetUploadStatus(); }},
      {"flickr.photosets.getList",
       [](CFlickrSession& s, const std::string&) { return s.GetPhotosets(); }},
      {"flickr.photosets.create",
       [](CFlickrSession& s, const std::string&) { return !s.CreatePhotoset("T", "D").empty(); }},
      {"flickr.photosets.addPhoto",
       [](CFlickrSession& s, const std::string&) { return s.AddPhotoToPhotoset("72157"); }},
      {"flickr.urls.getUserPhotos",
       [](CFlickrSession& s, const std::string&) { return !s.GetPhotoPageUrl().empty(); }},
      {"flickr.photos.getSizes",
       [](CFlickrSession& s, const std::string&) { return !s.GetPhotoImageUrl().empty(); }},
      {"upload", [](CFlickrSession& s,
                    const std::string& path) { return s.UploadPhoto(path, {.title = "T"}, true); }},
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
      session->m_lastError = {.kind = ErrorKind::Service, .call = "earlier"};

      const auto started = std::chrono::steady_clock::now();
      EXPECT_FALSE(call.run(*session, capture.string()));
      EXPECT_EQ(session->m_lastError.kind, c.kind);
      EXPECT_EQ(session->m_lastError.call, call.name);
      EXPECT_EQ(session->m_photoId, "1234");
      // Not a timing assertion: a guard so a hang shows as a failure of this case.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
      if (std::string(call.name) == "flickr.photosets.getList") {
        EXPECT_EQ(session->m_photosetsError.kind, c.kind);
      }
      if (c.kind == ErrorKind::HttpStatus) {
        EXPECT_EQ(session->m_lastError.httpStatus, 503u);
        EXPECT_EQ(session->m_lastError.reasonPhrase, "Service Unavailable");
      }
      if (c.kind == ErrorKind::Service) {
        EXPECT_EQ(session->m_errorCode, "105");
        EXPECT_EQ(session->m_errorMessage, "Service currently unavailable");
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
    EXPECT_EQ(session->UploadPhoto(capture.string(), {.title = "T"}, true), c.ok);
    EXPECT_EQ(session->m_photoId, c.ok ? "5551" : "1234");
    EXPECT_EQ(session->m_lastError.kind, c.ok ? ErrorKind::None : ErrorKind::Malformed);
  }
}

TEST_P(OutcomeTest, CancelIsRecordedAsTheUsersOwnChoice) {
  TestServer server;
  server.On("/services/upload/", Reply{.body = OkAnswer("<photoid>5551</photoid>")});
  auto session = SessionFor(server.BaseUrl());
  dialogs.cancel = true;
  EXPECT_FALSE(session->UploadPhoto(capture.string(), {.title = "T"}, true));
  EXPECT_EQ(session->m_lastError.kind, ErrorKind::Cancelled);
  EXPECT_EQ(session->m_photoId, "1234");
}

TEST_P(OutcomeTest, LinksAndSetIdsFromTheServiceAreChecked) {
  struct Case {
    const char* what;
    std::string method;
    std::string answer;
    std::function<std::string(CFlickrSession&)> run;
  };
  const auto pageUrl = [](CFlickrSession& s) { return s.GetPhotoPageUrl(); };
  const auto imageUrl = [](CFlickrSession& s) { return s.GetPhotoImageUrl(); };
  const auto html = [](CFlickrSession& s) { return s.GetPhotoHtml(); };
  const auto create = [](CFlickrSession& s) { return s.CreatePhotoset("T", "D"); };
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
    EXPECT_EQ(c.run(*session), "");
    EXPECT_EQ(session->m_lastError.kind, ErrorKind::Malformed);
    EXPECT_EQ(session->m_lastError.call, c.method);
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
  ASSERT_TRUE(session->GetPhotosets());
  ASSERT_EQ(session->m_photosetCount, 2);
  EXPECT_EQ(session->m_photosets[0].title, "A");
  EXPECT_EQ(session->m_photosets[1].title, "D");
  EXPECT_FALSE(session->m_photosetsError);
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
    EXPECT_FALSE(session->CheckToken());
    EXPECT_EQ(IsUnreachable(session->m_lastError), c.unreachable);
    EXPECT_EQ(IsKeyRefused(session->m_lastError), c.keyRefused);
    EXPECT_EQ(session->m_authToken, testing_support::kToken);
  }
}

TEST_P(OutcomeTest, EachCallStartsWithoutTheLastCallsReason) {
  TestServer server;
  server.OnAny(Reply{.body = FailAnswer("99", "Insufficient permissions")});
  server.On("/services/upload/", Reply{.status = 500, .body = "<html>oops</html>"});
  auto session = SessionFor(server.BaseUrl());
  EXPECT_FALSE(session->AddPhotoToPhotoset("1"));
  EXPECT_EQ(session->m_errorCode, "99");
  EXPECT_FALSE(session->UploadPhoto(capture.string(), {.title = "T"}, true));
  EXPECT_EQ(session->m_lastError.kind, ErrorKind::HttpStatus);
  EXPECT_EQ(session->m_lastError.httpStatus, 500u);
  EXPECT_NE(session->m_errorCode, "99");
  EXPECT_NE(session->m_errorMessage, "Insufficient permissions");
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, OutcomeTest,
                         ::testing::Values(AuthScheme::Legacy, AuthScheme::OAuth),
                         [](const ::testing::TestParamInfo<AuthScheme>& param) {
                           return param.param == AuthScheme::OAuth ? "OAuth" : "Legacy";
                         });

TEST(OutcomeLegacy, RestAnswerWithoutALengthSaysSo) {
  TestServer server;
  server.OnAny(Reply{.body = OkAnswer("<user />"), .chunked = true});
  CFlickrSession session(testing_support::kApiKey, testing_support::kSecret);
  testing_support::ConnectSession(session, server.BaseUrl(), ShortLimits());
  EXPECT_FALSE(session.GetUploadStatus());
  EXPECT_EQ(session.m_lastError.kind, ErrorKind::NoLength);
}

TEST(OutcomeOAuth, TokenThatMayOnlyReadIsNotAuthorizedForUploading) {
  TestServer server;
  CFlickrSession session(testing_support::kApiKey, testing_support::kSecret);
  testing_support::ConnectSession(session, server.BaseUrl(), ShortLimits());
  session.m_authScheme = AuthScheme::OAuth;
  session.m_authToken = testing_support::kToken;
  session.m_authTokenSecret = "0123456789abcdef";
  for (const char* perms : {"read", "write", "delete"}) {
    SCOPED_TRACE(perms);
    server.OnAny(Reply{.body = OkAnswer(std::string("<oauth><token>") + testing_support::kToken +
                                        "</token><perms>" + perms +
                                        "</perms><user nsid=\"1@N01\" /></oauth>")});
    const bool mayWrite = std::string(perms) != "read";
    EXPECT_EQ(session.CheckToken(), mayWrite);
    EXPECT_FALSE(IsUnreachable(session.m_lastError));
    EXPECT_FALSE(IsKeyRefused(session.m_lastError));
  }
}

TEST(OutcomeOAuth, RestPostsAreFormUrlEncodedAndSignedOverTheBody) {
  TestServer server;
  server.OnAny(Reply{.body = OkAnswer("<photoset id=\"72157\" />")});
  CFlickrSession session(testing_support::kApiKey, testing_support::kSecret);
  testing_support::ConnectSession(session, server.BaseUrl(), ShortLimits());
  session.m_authScheme = AuthScheme::OAuth;
  session.m_authToken = testing_support::kToken;
  session.m_authTokenSecret = "0123456789abcdef";
  session.m_photoId = "5551";
  ASSERT_EQ(session.CreatePhotoset("Grüße & more=yes", "a+b c"), "72157");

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
