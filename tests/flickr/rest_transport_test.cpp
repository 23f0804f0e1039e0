/*
 * Checks the HTTP layer against a test server that gives a prepared reply for a path and records
 * the request it received. The GET tests go through a whole session and end at the XML root,
 * whereas the POST tests drive one HttpRequest by hand: headers, BeginSend with the full length,
 * Write, EndRequest, then the queries. A transport failure shows as a failed Outcome with an
 * ErrorKind, but a body that is not XML is a successful Outcome holding an empty root. The last
 * test parses host settings and needs no server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "flickr/http.h"
#include "flickr/rest.h"
#include "flickr/session.h"
#include "resources/program_version.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using namespace flickr;
using testing_support::Reply;
using testing_support::TestServer;

const char kOkAnswer[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp "
    "stat=\"ok\">\n\t<frob>746563215463214621</frob>"
    "\n</rsp>\n";

class RestGetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpLimits limits;
    // One second keeps the stalled case short. The 1 MiB cap lies below the 20 MiB reply of the
    // oversized case but above the 100000 bytes of the dropped one, so that case ends as Truncated
    // and not as TooLarge.
    limits.stallTimeout = std::chrono::seconds(1);
    limits.maxAnswerBytes = 1024 * 1024;
    session = testing_support::SessionAt(server.BaseUrl(), kCredentials, limits);
  }

  // Replies are registered for the path alone, while the target sent also carries the query.
  Outcome<XmlElement> Get() const { return session->RestGet("/services/rest/?method=x"); }

  const Credentials kCredentials{.apiKey = "0123456789abcdef0123456789abcdef",
                                 .sharedSecret = "0123456789abcdef"};
  // Members are destroyed in reverse order, so the session goes before the server it talks to.
  TestServer server;
  std::unique_ptr<CFlickrSession> session;
};

TEST_F(RestGetTest, OkAnswerGivesTheRoot) {
  server.On("/services/rest/", Reply{.body = kOkAnswer});
  const Outcome<XmlElement> root = Get();
  ASSERT_TRUE(root);
  ASSERT_TRUE(IsAnswerOk(*root));
  std::string frob;
  EXPECT_TRUE(GetElementText(GetChildElement(*root, "frob", 0), frob));
  EXPECT_EQ(frob, "746563215463214621");

  const auto request = server.LastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/services/rest/?method=x");
  EXPECT_EQ(request.headers.find("User-Agent")->second,
            std::string("Klipso2Flickr/") + res::kProgramVersion);
  EXPECT_EQ(request.headers.find("Accept")->second, "*/*");
}

TEST_F(RestGetTest, TransportFailuresFailWithTheirReason) {
  struct Case {
    const char* what;
    Reply reply;
    ErrorKind kind;
    std::uint32_t refusedStatus;  // 0: the status was not the reason
  };
  // The 404 and 500 replies carry a valid ok answer, which proves that the status is judged before
  // the body. An empty body fails the call as NotXml, unlike the non-empty junk in the next test.
  const Case cases[] = {
      {"404", Reply{.status = 404, .body = kOkAnswer}, ErrorKind::HttpStatus, 404},
      {"500", Reply{.status = 500, .body = kOkAnswer}, ErrorKind::HttpStatus, 500},
      {"no Content-Length", Reply{.body = kOkAnswer, .chunked = true}, ErrorKind::NoLength, 0},
      {"Content-Length 0", Reply{.body = ""}, ErrorKind::NotXml, 0},
      {"stalled server", Reply{.stall = true}, ErrorKind::Timeout, 0},
      {"oversized answer", Reply{.hugeBytes = 20 * 1024 * 1024}, ErrorKind::TooLarge, 0},
      {"connection dropped midway", Reply{.body = std::string(100000, 'x'), .dropMidway = true},
       ErrorKind::Truncated, 0},
  };
  for (const Case& c : cases) {
    // Each case registers its reply under the same path, so the newest one has to replace the
    // last.
    server.On("/services/rest/", c.reply);
    const Outcome<XmlElement> root = Get();
    EXPECT_FALSE(root) << c.what;
    const CallError& error = root.Error();
    EXPECT_EQ(error.kind, c.kind) << c.what;
    // The status is compared only when it was the reason; for the other kinds both sides are 0,
    // whatever httpStatus holds.
    EXPECT_EQ(error.kind == ErrorKind::HttpStatus ? error.httpStatus : 0, c.refusedStatus)
        << c.what;
  }
}

TEST_F(RestGetTest, NonXmlBodySucceedsWithoutRoot) {
  server.On("/services/rest/", Reply{.body = "<html>Service unavailable"});
  const Outcome<XmlElement> root = Get();
  // The transport delivered a body, so the call counts as a success and the failure lies in the
  // root. Callers have to test both levels; ServiceError turns the empty root into NotXml with no
  // code and no message.
  ASSERT_TRUE(root);
  EXPECT_FALSE(*root);
  EXPECT_FALSE(IsAnswerOk(*root));
  const CallError error = ServiceError(*root);
  EXPECT_EQ(error.kind, ErrorKind::NotXml);
  EXPECT_EQ(error.serviceCode, "");
  EXPECT_EQ(error.serviceMessage, "");
}

TEST_F(RestGetTest, RefusedConnectionAndMissingConnectionFail) {
  // This replaces the session made in SetUp, and without its tight limits, since a refused
  // connection fails without waiting for them.
  session = testing_support::SessionAt(
      "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()), kCredentials);
  const Outcome<XmlElement> refused = Get();
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.Error().kind, ErrorKind::Refused);
  EXPECT_NE(refused.Error().detail, "");

  // A malformed host setting leaves the session without an API host.
  session = std::make_unique<CFlickrSession>(kCredentials, ServiceHosts{});
  const Outcome<XmlElement> unconnected = Get();
  EXPECT_FALSE(unconnected);
  EXPECT_EQ(unconnected.Error().kind, ErrorKind::NoConnection);
}

class HttpPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpSession::GlobalInit();
    endpoint = *ApiEndpoint::Parse(server.BaseUrl());
  }
  TestServer server;
  HttpSession httpSession;
  ApiEndpoint endpoint;
};

TEST_F(HttpPostTest, BodyWrittenInSmallPiecesArrivesWhole) {
  server.On("/services/upload/", Reply{.body = kOkAnswer});
  HttpConnection connection(httpSession, endpoint);
  std::string body;
  // Neighbouring pieces of 100 bytes start 22 letters apart (100 % 26), the first at 'a' and the
  // second at 'w', so swapped pieces would show in the comparison.
  for (int i = 0; i < 250000; ++i) body += static_cast<char>('a' + i % 26);

  HttpRequest request(connection, "POST", "/services/upload/");
  // Every header line ends in CRLF, the last one included.
  ASSERT_TRUE(request.AddHeaders(
      "Content-Type: application/octet-stream\r\nHost: " + endpoint.HostHeader() +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"));
  // The total is announced before any data, and the writes that follow must add up to exactly this
  // many bytes.
  ASSERT_TRUE(request.BeginSend(body.size()));
  // 250000 bytes make 2500 full pieces; the minimum only matters if the size stops being a
  // multiple of 100.
  for (std::size_t sent = 0; sent < body.size(); sent += 100) {
    ASSERT_TRUE(request.Write(body.data() + sent, std::min<std::size_t>(100, body.size() - sent)));
  }
  ASSERT_TRUE(request.EndRequest());
  EXPECT_EQ(request.QueryNumber(HttpQuery::StatusCode), 200u);
  EXPECT_EQ(request.QueryNumber(HttpQuery::ContentLength), std::string(kOkAnswer).size());
  EXPECT_EQ(request.Answer(), kOkAnswer);

  const auto recorded = server.LastRequest();
  EXPECT_EQ(recorded.body, body);
  // The length is given twice, in the headers and to BeginSend, but it must reach the server as a
  // single header.
  EXPECT_EQ(recorded.headers.count("Content-Length"), 1u);
  EXPECT_EQ(recorded.headers.find("Content-Length")->second, std::to_string(body.size()));
  EXPECT_EQ(recorded.headers.find("Host")->second, endpoint.HostHeader());
  // With "Expect: 100-continue" a client holds the body back until the server sends an interim
  // reply.
  EXPECT_EQ(recorded.headers.count("Expect"), 0u);
}

TEST_F(HttpPostTest, IncompleteBodyFailsAtTheEnd) {
  server.On("/services/upload/", Reply{.body = kOkAnswer});
  HttpConnection connection(httpSession, endpoint);
  HttpRequest request(connection, "POST", "/services/upload/");
  ASSERT_TRUE(request.BeginSend(1000));
  ASSERT_TRUE(request.Write("0123456789", 10));
  // 990 of the announced 1000 bytes were never written. Write cannot know whether more will
  // follow, so the shortfall first shows when the request is ended.
  EXPECT_FALSE(request.EndRequest());
}

TEST_F(HttpPostTest, ErrorStatusIsReportedWithoutReadingTheBody) {
  server.On("/services/upload/", Reply{.status = 500, .body = "oops"});
  HttpConnection connection(httpSession, endpoint);
  HttpRequest request(connection, "POST", "/services/upload/");
  ASSERT_TRUE(request.BeginSend(4));
  ASSERT_TRUE(request.Write("body", 4));
  // At this level a 500 is still a completed exchange, so EndRequest succeeds and the caller must
  // query the status. The "oops" the server sent is not handed out.
  ASSERT_TRUE(request.EndRequest());
  EXPECT_EQ(request.QueryNumber(HttpQuery::StatusCode), 500u);
  EXPECT_EQ(request.Answer(), "");
}

TEST_F(HttpPostTest, CancelFlagStopsAWaitingTransferPromptly) {
  server.On("/services/upload/", Reply{.stall = true});
  HttpSession patient;  // default limits: the stall alone would take a minute
  HttpConnection connection(patient, endpoint);
  std::atomic<bool> cancel{false};  // outlives the request, as the header asks
  HttpRequest request(connection, "POST", "/services/upload/");
  request.WatchCancelFlag(&cancel);
  ASSERT_TRUE(request.BeginSend(4));
  ASSERT_TRUE(request.Write("body", 4));
  // EndRequest blocks this thread, so another one sets the flag, after a pause that lets the wait
  // begin. No ASSERT may come between here and the join: its early return would destroy a joinable
  // thread, which ends the whole program.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  EXPECT_FALSE(request.EndRequest());  // returns instead of waiting for the stalled server
  canceller.join();
}

// Releasing a request in mid-transfer must not read the cancel flag: its owner may already have
// let it go. The sanitizer builds of the tests report such a read as a use after free.
TEST_F(HttpPostTest, ReleasingARequestNeverReadsItsCancelFlag) {
  server.On("/services/upload/", Reply{.stall = true});
  HttpConnection connection(httpSession, endpoint);
  // The flag lives on the heap so that it can be freed while the request still holds its address.
  auto cancel = std::make_unique<std::atomic<bool>>(false);
  auto request = std::make_unique<HttpRequest>(connection, "POST", "/services/upload/");
  request->WatchCancelFlag(cancel.get());
  ASSERT_TRUE(request->BeginSend(4));
  ASSERT_TRUE(request->Write("body", 4));  // the transfer now waits for the stalled answer
  // The order is the point of the test: the flag goes first, then the request with its transfer
  // still open. No expectation follows, because a bad read shows only as a sanitizer report.
  cancel.reset();
  request.reset();
}

TEST(ApiEndpoint, ParsesTheHostSetting) {
  struct Case {
    const char* setting;
    const char* baseUrl;  // nullptr: refused
    const char* hostHeader;
  };
  const Case cases[] = {
      {"api.flickr.com", "https://api.flickr.com", "api.flickr.com"},
      {"api.flickr.com:8443", "https://api.flickr.com:8443", "api.flickr.com:8443"},
      {"https://api.flickr.com", "https://api.flickr.com", "api.flickr.com"},
      {"https://api.flickr.com:443/", "https://api.flickr.com", "api.flickr.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"http://localhost", "http://localhost", "localhost"},
      {"", nullptr, nullptr},
      {"ftp://host", nullptr, nullptr},
      {"host:0", nullptr, nullptr},
      {"host:99999", nullptr, nullptr},
      {"host/path", nullptr, nullptr},
      {"user@host", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto endpoint = ApiEndpoint::Parse(c.setting);
    if (!c.baseUrl) {
      EXPECT_FALSE(endpoint) << c.setting;
      continue;
    }
    ASSERT_TRUE(endpoint) << c.setting;
    EXPECT_EQ(endpoint->BaseUrl(), c.baseUrl);
    EXPECT_EQ(endpoint->HostHeader(), c.hostHeader);
  }
}

}  // namespace
