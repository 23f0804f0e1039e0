#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flickr/sandbox_session.h"
#include "flickr/session.h"
#include "support/service_answers.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using flickr::CFlickrSession;
using testing_support::Reply;
using testing_support::TestServer;

using testing_support::kApiKey;
using testing_support::kSecret;
using testing_support::kToken;
constexpr char kDelimiter[] = "----MULTI-PARTS-FORM-DATA-BOUNDARY\r\n";
constexpr char kTextPartHead[] = "Content-Type: text/plain; charset=\"utf-8\"\r\n";

using testing_support::FailAnswer;
using testing_support::OkAnswer;

std::string TextPart(const std::string& name, const std::string& value) {
  return std::string(kDelimiter) + kTextPartHead + "Content-Disposition: form-data; name=\"" +
         name + "\"\r\n\r\n" + value + "\r\n";
}

std::string Header(const testing_support::RecordedRequest& request, const std::string& name) {
  const auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string("(none)") : it->second;
}

// A session with a token and an uploaded photo, talking to a scripted loopback server.
class SetMethodsTest : public ::testing::Test {
 protected:
  SetMethodsTest() : session(kApiKey, kSecret) {
    testing_support::ConnectSession(session, server.BaseUrl());
    session.m_authToken = kToken;
    session.m_photoId = "5361847";
  }

  void Answer(const std::string& body) { server.OnAny(Reply{.body = body}); }

  // Error fields that a transport failure must leave as they are.
  void MarkErrorFields() {
    session.m_errorCode = "earlier code";
    session.m_errorMessage = "earlier message";
  }

  TestServer server;
  CFlickrSession session;
};

TEST_F(SetMethodsTest, AddPhotoPostsTheFormFieldsInOrderUnsigned) {
  Answer(OkAnswer(""));
  ASSERT_TRUE(session.AddPhotoToPhotoset("72157624"));

  const auto request = server.LastRequest();
  EXPECT_EQ(request.method, "POST");
  // Only the key and the method travel in the query, and nothing is signed.
  EXPECT_EQ(request.target, std::string("/services/rest/?api_key=") + kApiKey +
                                "&method=flickr.photosets.addPhoto");
  const std::string expected = TextPart("api_key", kApiKey) + TextPart("auth_token", kToken) +
                               TextPart("photoset_id", "72157624") +
                               TextPart("photo_id", "5361847") +
                               "----MULTI-PARTS-FORM-DATA-BOUNDARY--";
  EXPECT_EQ(request.body, expected);
  EXPECT_EQ(Header(request, "Content-Type"),
            "multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY");
  EXPECT_EQ(Header(request, "Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(Header(request, "Host"), "127.0.0.1:" + std::to_string(server.Port()));
  // Our header lines replace the transport's own rather than doubling them.
  for (const char* name : {"Content-Type", "Content-Length", "Host"}) {
    EXPECT_EQ(request.headers.count(name), 1u) << name;
  }
}

TEST_F(SetMethodsTest, CreateSendsTheTitleAsUtf8AndReturnsTheNewId) {
  Answer(OkAnswer(
      "\t<photoset id=\"72157700\" url=\"http://www.flickr.com/photos/me/sets/72157700/\" />"));
  const std::string title = "Captures d\xC3\xA9j\xC3\xA0 vues \xE2\x98\x95";  // "déjà vues ☕"
  EXPECT_EQ(session.CreatePhotoset(title, "Line one\nline two"), "72157700");
  EXPECT_EQ(session.m_newPhotosetId, "72157700");
  EXPECT_EQ(session.m_setLimitReached, 0);

  const auto request = server.LastRequest();
  EXPECT_EQ(request.target,
            std::string("/services/rest/?api_key=") + kApiKey + "&method=flickr.photosets.create");
  const std::string expected =
      TextPart("api_key", kApiKey) + TextPart("auth_token", kToken) + TextPart("title", title) +
      TextPart("description", "Line one\nline two") + TextPart("primary_photo_id", "5361847") +
      "----MULTI-PARTS-FORM-DATA-BOUNDARY--";
  EXPECT_EQ(request.body, expected);
  // The length counts bytes, not characters.
  EXPECT_EQ(Header(request, "Content-Length"), std::to_string(expected.size()));
}

TEST_F(SetMethodsTest, CreateFlagsTheSetLimitOnlyForErrorThree) {
  // Each step runs on the session the previous one left.
  struct Step {
    const char* what;
    Reply reply;
    int limitReached;
    const char* errorCode;
  };
  const Step steps[] = {
      {"limit reached", {.body = FailAnswer("3", "Can't create any more sets")}, 1, "3"},
      {"another error clears it", {.body = FailAnswer("1", "No title specified")}, 0, "1"},
      {"limit again", {.body = FailAnswer("3", "Can't create any more sets")}, 1, "3"},
      {"a transport failure clears it too", {.status = 500, .body = "oops"}, 0, "HTTP 500"},
      {"code compared exactly", {.body = FailAnswer("03", "Odd")}, 0, "03"},
      {"not XML", {.body = "<html>busy</html"}, 0, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    session.m_newPhotosetId = "previous";
    server.OnAny(step.reply);
    EXPECT_EQ(session.CreatePhotoset("Screenshots", "Klipso Screenshots"), "");
    EXPECT_EQ(session.m_setLimitReached, step.limitReached);
    EXPECT_EQ(session.m_errorCode, step.errorCode);
    EXPECT_EQ(session.m_newPhotosetId, "previous");
  }
}

TEST_F(SetMethodsTest, CreateKeepsCodeAndMessageOfTheSameError) {
  MarkErrorFields();
  Answer(FailAnswer("2", "Photo not found"));
  EXPECT_EQ(session.CreatePhotoset("Title", ""), "");
  EXPECT_EQ(session.m_errorCode, "2");
  EXPECT_EQ(session.m_errorMessage, "Photo not found");
}

TEST_F(SetMethodsTest, AddPhotoReportsTheServiceError) {
  Answer(FailAnswer("1", "Photoset not found"));
  EXPECT_FALSE(session.AddPhotoToPhotoset("999"));
  EXPECT_EQ(session.m_errorCode, "1");
  EXPECT_EQ(session.m_errorMessage, "Photoset not found");
}

TEST_F(SetMethodsTest, FormPostTransportFailuresRecordTheirReason) {
  struct Case {
    const char* what;
    Reply reply;
    flickr::ErrorKind kind;
  };
  const Case cases[] = {
      {"status 500", {.status = 500, .body = FailAnswer("1", "x")}, flickr::ErrorKind::HttpStatus},
      {"status 404", {.status = 404, .body = "not here"}, flickr::ErrorKind::HttpStatus},
      {"no Content-Length",
       {.body = FailAnswer("1", "x"), .chunked = true},
       flickr::ErrorKind::NoLength},
      {"Content-Length 0", {.body = ""}, flickr::ErrorKind::NotXml},
      {"connection dropped",
       {.body = FailAnswer("1", "x"), .dropMidway = true},
       flickr::ErrorKind::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkErrorFields();
    server.OnAny(c.reply);
    EXPECT_FALSE(session.AddPhotoToPhotoset("72157624"));
    EXPECT_EQ(session.m_lastError.kind, c.kind);
    EXPECT_EQ(session.m_lastError.call, "flickr.photosets.addPhoto");
    EXPECT_NE(session.m_errorMessage, "earlier message");
  }
}

TEST_F(SetMethodsTest, FormPostWithoutAConnectionFails) {
  MarkErrorFields();
  testing_support::ConnectSession(
      session, "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  EXPECT_FALSE(session.AddPhotoToPhotoset("72157624"));
  EXPECT_EQ(session.CreatePhotoset("Title", ""), "");
  EXPECT_EQ(session.m_lastError.kind, flickr::ErrorKind::Refused);

  session.m_hConnect.reset();
  EXPECT_FALSE(session.AddPhotoToPhotoset("72157624"));
  EXPECT_EQ(session.m_lastError.kind, flickr::ErrorKind::NoConnection);
}

TEST_F(SetMethodsTest, AnAnswerThatIsNotXmlIsAnErrorWithoutCode) {
  MarkErrorFields();
  Answer("Service Unavailable");
  EXPECT_FALSE(session.AddPhotoToPhotoset("72157624"));
  EXPECT_EQ(session.m_errorCode, "");
  EXPECT_EQ(session.m_errorMessage, "");
}

const char kTwoSets[] =
    "\t<photosets cancreate=\"1\" page=\"1\" pages=\"1\" perpage=\"2\" total=\"2\">\n"
    "\t\t<photoset id=\"72157624\" primary=\"5361847\" secret=\"0dd3c2e7a3\" server=\"5002\" "
    "farm=\"6\" photos=\"12\" videos=\"0\" needs_interstitial=\"0\">\n"
    "\t\t\t<title>Screenshots</title>\n"
    "\t\t\t<description>Klipso Screenshots</description>\n"
    "\t\t</photoset>\n"
    "\t\t<photoset id=\"72157625\" primary=\"5361900\" secret=\"ab12cd34ef\" server=\"5003\" "
    "farm=\"6\" photos=\"1\" videos=\"0\">\n"
    "\t\t\t<title>Caf\xC3\xA9 &amp; more</title>\n"
    "\t\t</photoset>\n"
    "\t</photosets>";

TEST_F(SetMethodsTest, ListingFillsEverySet) {
  Answer(OkAnswer(kTwoSets));
  ASSERT_TRUE(session.GetPhotosets());
  ASSERT_EQ(session.m_photosetCount, 2);
  ASSERT_EQ(session.m_photosets.size(), 2u);

  const flickr::CPhotoset& first = session.m_photosets[0];
  EXPECT_EQ(first.id, "72157624");
  EXPECT_EQ(first.primary, "5361847");
  EXPECT_EQ(first.secret, "0dd3c2e7a3");
  EXPECT_EQ(first.server, "5002");
  EXPECT_EQ(first.photos, "12");
  EXPECT_EQ(first.title, "Screenshots");
  EXPECT_EQ(first.description, "Klipso Screenshots");

  // Without a description element the rest is still read.
  const flickr::CPhotoset& second = session.m_photosets[1];
  EXPECT_EQ(second.id, "72157625");
  EXPECT_EQ(second.photos, "1");
  EXPECT_EQ(second.title, "Caf\xC3\xA9 & more");
  EXPECT_EQ(second.description, "");

  // A signed call with the parameters in their order.
  const auto request = server.LastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target.rfind(std::string("/services/rest/?api_key=") + kApiKey +
                                     "&auth_token=" + kToken +
                                     "&method=flickr.photosets.getList&api_sig=",
                                 0),
            0u);
}

TEST_F(SetMethodsTest, EachListingReplacesTheLastOne) {
  Answer(OkAnswer(kTwoSets));
  ASSERT_TRUE(session.GetPhotosets());

  Answer(
      OkAnswer("<photosets><photoset id=\"9\" photos=\"3\"><title>Only</title>"
               "</photoset></photosets>"));
  ASSERT_TRUE(session.GetPhotosets());
  ASSERT_EQ(session.m_photosetCount, 1);
  ASSERT_EQ(session.m_photosets.size(), 1u);
  EXPECT_EQ(session.m_photosets[0].id, "9");
  EXPECT_EQ(session.m_photosets[0].title, "Only");

  // No set at all: nothing is listed any more, so no earlier set can be picked.
  Answer(OkAnswer("<photosets cancreate=\"1\" />"));
  EXPECT_FALSE(session.GetPhotosets());
  EXPECT_EQ(session.m_photosetCount, 0);
  EXPECT_TRUE(session.m_photosets.empty());
}

TEST_F(SetMethodsTest, AFailedListingKeepsTheLastList) {
  Answer(OkAnswer(kTwoSets));
  ASSERT_TRUE(session.GetPhotosets());

  MarkErrorFields();
  server.OnAny(Reply{.status = 502, .body = "bad gateway"});
  EXPECT_FALSE(session.GetPhotosets());
  EXPECT_EQ(session.m_errorCode, "HTTP 502");
  EXPECT_EQ(session.m_photosetsError.kind, flickr::ErrorKind::HttpStatus);

  Answer(FailAnswer("98", "Invalid auth token"));
  EXPECT_FALSE(session.GetPhotosets());
  EXPECT_EQ(session.m_errorCode, "98");
  EXPECT_EQ(session.m_errorMessage, "Invalid auth token");

  EXPECT_EQ(session.m_photosetCount, 2);
  EXPECT_EQ(session.m_photosets.size(), 2u);
}

// Against the sandbox service: the same calls as the program makes them, answered for real.
class SetMethodsOnSandboxTest : public testing_support::SandboxSessionTest {};

TEST_F(SetMethodsOnSandboxTest, AUserWithoutSetsListsNone) {
  session->m_photosetCount = 4;
  EXPECT_FALSE(session->GetPhotosets());
  EXPECT_EQ(session->m_photosetCount, 0);
  EXPECT_TRUE(session->m_photosets.empty());
}

TEST_F(SetMethodsOnSandboxTest, ANewSetAroundTheUploadedPhotoIsListed) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  const std::string title = "Caf\xC3\xA9 \xE2\x98\x95 captures";  // "Café ☕ captures"
  const std::string id = session->CreatePhotoset(title, "Klipso Screenshots");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(session->m_newPhotosetId, id);

  const auto stored = service.FindPhotoset(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, title);
  EXPECT_EQ(stored->primary, session->m_photoId);
  EXPECT_EQ(stored->photoIds, std::vector<std::string>{session->m_photoId});

  // The announced length is the byte count the service received.
  const auto request = service.Requests().back();
  EXPECT_EQ(request.Field("title"), title);
  std::string announced;
  for (const auto& [name, value] : request.headers) {
    if (name == "Content-Length") announced = value;
  }
  EXPECT_EQ(announced, std::to_string(request.bodyLength));

  ASSERT_TRUE(session->GetPhotosets());
  ASSERT_EQ(session->m_photosetCount, 1);
  const flickr::CPhotoset& listed = session->m_photosets[0];
  EXPECT_EQ(listed.id, id);
  EXPECT_EQ(listed.primary, session->m_photoId);
  EXPECT_EQ(listed.photos, "1");
  EXPECT_EQ(listed.title, title);
  EXPECT_EQ(listed.description, "Klipso Screenshots");
}

TEST_F(SetMethodsOnSandboxTest, TheLimitFlagFollowsTheLastCreation) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  service.SetSetLimit(0);
  EXPECT_EQ(session->CreatePhotoset("Screenshots", "Klipso Screenshots"), "");
  EXPECT_EQ(session->m_setLimitReached, 1);
  EXPECT_EQ(session->m_errorCode, "3");

  service.SetSetLimit(-1);
  EXPECT_EQ(session->CreatePhotoset("", "no title"), "");
  EXPECT_EQ(session->m_setLimitReached, 0);
  EXPECT_EQ(session->m_errorCode, "1");
  EXPECT_EQ(session->m_errorMessage, "No title specified");
}

TEST_F(SetMethodsOnSandboxTest, AddPhotoFilesThePhotoOnce) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  const std::string setId = service.AddPhotoset(service.DefaultUser().nsid, "Screenshots");
  EXPECT_TRUE(session->AddPhotoToPhotoset(setId));
  EXPECT_EQ(service.FindPhotoset(setId)->photoIds, std::vector<std::string>{session->m_photoId});

  EXPECT_FALSE(session->AddPhotoToPhotoset(setId));
  EXPECT_EQ(session->m_errorCode, "3");
  EXPECT_EQ(session->m_errorMessage, "Photo already in set");

  EXPECT_FALSE(session->AddPhotoToPhotoset("72157000000000"));
  EXPECT_EQ(session->m_errorCode, "1");
  EXPECT_EQ(session->m_errorMessage, "Photoset not found");
}

TEST_F(SetMethodsOnSandboxTest, EachListingShowsOnlyTheSetsOfThatMoment) {
  const std::string nsid = service.DefaultUser().nsid;
  service.AddPhotoset(nsid, "One");
  service.AddPhotoset(nsid, "Two");
  ASSERT_TRUE(session->GetPhotosets());
  ASSERT_EQ(session->m_photosetCount, 2);

  // The same session signed in as someone with a single set.
  service.AddUser({.nsid = "99999999@N00", .username = "other", .fullname = "Other User"});
  service.AddPhotoset("99999999@N00", "Theirs");
  session->m_authToken = service.IssueToken("99999999@N00");
  ASSERT_TRUE(session->GetPhotosets());
  ASSERT_EQ(session->m_photosetCount, 1);
  ASSERT_EQ(session->m_photosets.size(), 1u);
  EXPECT_EQ(session->m_photosets[0].title, "Theirs");
}

}  // namespace
