/*
 * Drives a session's photoset calls end to end over loopback HTTP: creating a set, adding a photo
 * to one and listing a user's sets. A test first scripts what the server will answer, then makes
 * the call, then checks both the returned Outcome and the request the server recorded. Three
 * fixtures supply the other side: a server with one canned reply for whatever is asked, a server
 * that answers page by page from several threads, and a sandbox service that keeps real sets and
 * photos. The canned replies pin down exact bytes and error kinds, the paged server covers reading
 * a long list, retries and cancelling, and the sandbox shows that the calls work together.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flickr/sandbox_session.h"
#include "flickr/session.h"
#include "support/error_fields.h"
#include "support/service_answers.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using flickr::CallError;
using flickr::CFlickrSession;
using flickr::ErrorKind;
using flickr::Outcome;
using testing_support::ErrorFields;
using testing_support::Reply;
using testing_support::TestServer;

using testing_support::kApiKey;
using testing_support::kSecret;
using testing_support::kToken;
constexpr char kPhotoId[] = "5361847";
// Multipart puts two dashes in front of the announced boundary. The boundary here already begins
// with two of its own, which is why a delimiter line has four and the Content-Type header only
// two.
constexpr char kDelimiter[] = "----MULTI-PARTS-FORM-DATA-BOUNDARY\r\n";
constexpr char kTextPartHead[] = "Content-Type: text/plain; charset=\"utf-8\"\r\n";

using testing_support::FailAnswer;
using testing_support::OkAnswer;

// Builds one form part byte for byte, with the value unescaped. The closing line break belongs to
// the delimiter that follows, so parts can be joined with + and ended with the closing boundary.
std::string TextPart(const std::string& name, const std::string& value) {
  return std::string(kDelimiter) + kTextPartHead + "Content-Disposition: form-data; name=\"" +
         name + "\"\r\n\r\n" + value + "\r\n";
}

// A missing header comes back as "(none)", so a failed comparison shows that it was absent rather
// than empty. One match is looked at even if the header was sent twice, so a doubled header has to
// be checked with count().
std::string Header(const testing_support::RecordedRequest& request, const std::string& name) {
  const auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string("(none)") : it->second;
}

// A session with a token, talking to a scripted loopback server; kPhotoId is the uploaded photo.
class SetMethodsTest : public ::testing::Test {
 protected:
  SetMethodsTest() { ConnectTo(server.BaseUrl()); }

  // Replaces the session, so a test can point the fixture at another address after the constructor
  // has connected it to the scripted server.
  void ConnectTo(const std::string& baseUrl) {
    session = testing_support::SessionAt(
        baseUrl, {.apiKey = kApiKey, .sharedSecret = kSecret, .token = kToken});
  }

  // Sets the reply for whatever request comes next. A later call replaces the earlier reply, which
  // is how one test walks through several answers.
  void Answer(const std::string& body) { server.OnAny(Reply{.body = body}); }

  // Declared before the session, so it is built first and destroyed last: the session never
  // outlives the server it talks to.
  TestServer server;
  std::unique_ptr<CFlickrSession> session;
};

TEST_F(SetMethodsTest, AddPhotoPostsTheFormFieldsInOrderUnsigned) {
  Answer(OkAnswer(""));
  // A failed call ends the test here, since the checks below read the request this call is
  // expected to have sent.
  ASSERT_TRUE(session->AddPhotoToPhotoset("72157624", kPhotoId));

  const auto request = server.LastRequest();
  EXPECT_EQ(request.method, "POST");
  // Only the key and the method travel in the query, and nothing is signed.
  EXPECT_EQ(request.target, std::string("/services/rest/?api_key=") + kApiKey +
                                "&method=flickr.photosets.addPhoto");
  // The token travels in the form and not in the query. Comparing the whole body at once fixes the
  // order of the fields as well as their values, and the last line adds the two dashes that close
  // the form.
  const std::string expected = TextPart("api_key", kApiKey) + TextPart("auth_token", kToken) +
                               TextPart("photoset_id", "72157624") +
                               TextPart("photo_id", "5361847") +
                               "----MULTI-PARTS-FORM-DATA-BOUNDARY--";
  EXPECT_EQ(request.body, expected);
  EXPECT_EQ(Header(request, "Content-Type"),
            "multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY");
  EXPECT_EQ(Header(request, "Content-Length"), std::to_string(expected.size()));
  // The port belongs in Host because it is not the default one for HTTP.
  EXPECT_EQ(Header(request, "Host"), "127.0.0.1:" + std::to_string(server.Port()));
  // Our header lines replace the transport's own rather than doubling them.
  for (const char* name : {"Content-Type", "Content-Length", "Host"}) {
    // The headers can hold a name more than once, and the lookups above would not notice that. The
    // count does.
    EXPECT_EQ(request.headers.count(name), 1u) << name;
  }
}

TEST_F(SetMethodsTest, CreateSendsTheTitleAsUtf8AndReturnsTheNewId) {
  Answer(OkAnswer(
      "\t<photoset id=\"72157700\" url=\"http://www.flickr.com/photos/me/sets/72157700/\" />"));
  // The title has 20 characters but 24 bytes: the two accented letters take two bytes each and the
  // cup three. A \x escape runs on for as long as hex digits follow, so the letter after one
  // matters: here "j" and the spaces end it, while an "a" to "f" would be swallowed.
  const std::string title = "Captures d\xC3\xA9j\xC3\xA0 vues \xE2\x98\x95";  // "déjà vues ☕"
  const Outcome<std::string> created =
      session->CreatePhotoset(title, "Line one\nline two", kPhotoId);
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, "72157700");
  // Error() can be read after a success too, and then tests false.
  EXPECT_FALSE(created.Error());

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

// The set limit is the service's error 3 exactly, so only that error may come back with that code.
TEST_F(SetMethodsTest, CreateGivesTheSetLimitOnlyAsErrorThree) {
  // The expected errors leave out the name of the call, so ErrorFields compares the other details
  // and the call is checked on its own in the loop.
  const CallError limit{.kind = ErrorKind::Service,
                        .serviceCode = "3",
                        .serviceMessage = "Can't create any more sets"};
  struct Step {
    const char* what;
    Reply reply;
    CallError error;
  };
  // One session goes through the steps in this order. The limit comes back after a different error
  // to show that nothing sticks from one call to the next. "03" would equal "3" if codes were read
  // as numbers, so it must come back as it was sent. The last body lacks its final ">" and is
  // therefore not well-formed.
  const Step steps[] = {
      {"limit reached", {.body = FailAnswer("3", "Can't create any more sets")}, limit},
      {"another error",
       {.body = FailAnswer("1", "No title specified")},
       {.kind = ErrorKind::Service, .serviceCode = "1", .serviceMessage = "No title specified"}},
      {"limit again", {.body = FailAnswer("3", "Can't create any more sets")}, limit},
      {"a transport failure",
       {.status = 500, .body = "oops"},
       {.kind = ErrorKind::HttpStatus, .httpStatus = 500, .reasonPhrase = "Internal Server Error"}},
      {"code compared exactly",
       {.body = FailAnswer("03", "Odd")},
       {.kind = ErrorKind::Service, .serviceCode = "03", .serviceMessage = "Odd"}},
      {"not XML", {.body = "<html>busy</html"}, {.kind = ErrorKind::NotXml}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    server.OnAny(step.reply);
    const Outcome<std::string> created =
        session->CreatePhotoset("Screenshots", "Klipso Screenshots", kPhotoId);
    EXPECT_FALSE(created);
    EXPECT_EQ(ErrorFields(created.Error()), ErrorFields(step.error));
    EXPECT_EQ(created.Error().call, "flickr.photosets.create");
  }
}

TEST_F(SetMethodsTest, CreateKeepsCodeAndMessageOfTheSameError) {
  Answer(FailAnswer("2", "Photo not found"));
  // An empty description is passed on purpose: the service's answer about the photo must still
  // come back unchanged.
  const Outcome<std::string> created = session->CreatePhotoset("Title", "", kPhotoId);
  EXPECT_FALSE(created);
  EXPECT_EQ(created.Error().serviceCode, "2");
  EXPECT_EQ(created.Error().serviceMessage, "Photo not found");
}

TEST_F(SetMethodsTest, AddPhotoReportsTheServiceError) {
  Answer(FailAnswer("1", "Photoset not found"));
  // Outcome<void> has no value to return, so success or failure and the error are all a caller can
  // learn from adding a photo.
  const Outcome<void> added = session->AddPhotoToPhotoset("999", kPhotoId);
  EXPECT_FALSE(added);
  EXPECT_EQ(added.Error().serviceCode, "1");
  EXPECT_EQ(added.Error().serviceMessage, "Photoset not found");
}

TEST_F(SetMethodsTest, FormPostTransportFailuresRecordTheirReason) {
  struct Case {
    const char* what;
    Reply reply;
    flickr::ErrorKind kind;
  };
  // Several bodies are well-formed service errors, yet the expected kind is about the transport: a
  // bad status, a missing length or a broken connection counts before the body is read. With
  // status 500 and a body holding code 1, the kind is HttpStatus and not Service. A length of 0 is
  // still a length, so that answer gets as far as the XML and fails there.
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
    server.OnAny(c.reply);
    const Outcome<void> added = session->AddPhotoToPhotoset("72157624", kPhotoId);
    EXPECT_FALSE(added);
    EXPECT_EQ(added.Error().kind, c.kind);
    EXPECT_EQ(added.Error().call, "flickr.photosets.addPhoto");
  }
}

TEST_F(SetMethodsTest, FormPostWithoutAConnectionFails) {
  // Nothing listens on this port, so the connection is refused before any form can be sent.
  ConnectTo("http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  const Outcome<void> added = session->AddPhotoToPhotoset("72157624", kPhotoId);
  EXPECT_FALSE(added);
  EXPECT_EQ(added.Error().kind, ErrorKind::Refused);
  const Outcome<std::string> created = session->CreatePhotoset("Title", "", kPhotoId);
  EXPECT_FALSE(created);
  EXPECT_EQ(created.Error().kind, ErrorKind::Refused);

  // A session built with default hosts has no server to try, which is a different error from a
  // server that turns the connection down.
  const CFlickrSession unconnected(session->GetCredentials(), flickr::ServiceHosts{});
  const Outcome<void> unsent = unconnected.AddPhotoToPhotoset("72157624", kPhotoId);
  EXPECT_FALSE(unsent);
  EXPECT_EQ(unsent.Error().kind, ErrorKind::NoConnection);
}

TEST_F(SetMethodsTest, AnAnswerThatIsNotXmlIsAnErrorWithoutCode) {
  Answer("Service Unavailable");
  const Outcome<void> added = session->AddPhotoToPhotoset("72157624", kPhotoId);
  EXPECT_FALSE(added);
  // Comparing all the fields, not just the kind, also shows that no service code, message or HTTP
  // status was filled in.
  EXPECT_EQ(ErrorFields(added.Error()), ErrorFields({.kind = ErrorKind::NotXml}));
}

// The two sets differ on purpose: the second has no description and no needs_interstitial, and its
// title mixes UTF-8 bytes with an XML entity.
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
  const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets();
  ASSERT_TRUE(sets);
  // Stops the test before the elements are indexed, since reading past the end of the vector is
  // undefined.
  ASSERT_EQ(sets->size(), 2u);

  const flickr::CPhotoset& first = (*sets)[0];
  EXPECT_EQ(first.id, "72157624");
  EXPECT_EQ(first.primary, "5361847");
  EXPECT_EQ(first.secret, "0dd3c2e7a3");
  EXPECT_EQ(first.server, "5002");
  EXPECT_EQ(first.photos, "12");
  EXPECT_EQ(first.title, "Screenshots");
  EXPECT_EQ(first.description, "Klipso Screenshots");

  // Without a description element the rest is still read.
  const flickr::CPhotoset& second = (*sets)[1];
  EXPECT_EQ(second.id, "72157625");
  EXPECT_EQ(second.photos, "1");
  // The entity is decoded to a plain "&", while the UTF-8 bytes pass through unchanged.
  EXPECT_EQ(second.title, "Caf\xC3\xA9 & more");
  EXPECT_EQ(second.description, "");

  // A signed call with the parameters in their order.
  const auto request = server.LastRequest();
  EXPECT_EQ(request.method, "GET");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // parameters are in alphabetical order with the signature after them, and the value of the
  // signature is left open here.
  EXPECT_EQ(request.target.rfind(
                std::string("/services/rest/?api_key=") + kApiKey + "&auth_token=" + kToken +
                    "&method=flickr.photosets.getList&page=1&per_page=500&api_sig=",
                0),
            0u);
}

TEST_F(SetMethodsTest, EachListingHoldsOnlyTheSetsOfItsAnswer) {
  Answer(OkAnswer(kTwoSets));
  ASSERT_TRUE(session->GetPhotosets());

  // This answer has no paging attributes and a single set, so anything left over from the first
  // listing would show in the size.
  Answer(
      OkAnswer("<photosets><photoset id=\"9\" photos=\"3\"><title>Only</title>"
               "</photoset></photosets>"));
  const Outcome<std::vector<flickr::CPhotoset>> one = session->GetPhotosets();
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].id, "9");
  EXPECT_EQ((*one)[0].title, "Only");

  // No set at all: the list was read, and it holds nothing an earlier listing had.
  Answer(OkAnswer("<photosets cancreate=\"1\" />"));
  // An empty list is a success with nothing in it, which callers must be able to tell from a
  // listing that failed.
  const Outcome<std::vector<flickr::CPhotoset>> none = session->GetPhotosets();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SetMethodsTest, AFailedListingGivesItsReasonAndNoList) {
  // The reply stays the same for every request, so the result does not depend on how many times
  // the read is tried.
  server.OnAny(Reply{.status = 502, .body = "bad gateway"});
  const Outcome<std::vector<flickr::CPhotoset>> busy = session->GetPhotosets();
  EXPECT_FALSE(busy);
  EXPECT_EQ(ErrorFields(busy.Error()),
            ErrorFields(
                {.kind = ErrorKind::HttpStatus, .httpStatus = 502, .reasonPhrase = "Bad Gateway"}));
  EXPECT_EQ(busy.Error().call, "flickr.photosets.getList");

  // This answer arrives with a good HTTP status. The failure is in the XML, so the kind is Service
  // and the code and message are the service's own.
  Answer(FailAnswer("98", "Invalid auth token"));
  const Outcome<std::vector<flickr::CPhotoset>> refused = session->GetPhotosets();
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.Error().kind, ErrorKind::Service);
  EXPECT_EQ(refused.Error().serviceCode, "98");
  EXPECT_EQ(refused.Error().serviceMessage, "Invalid auth token");
}

// The first page's paging attributes, as a broken or hostile service might send them, with every
// page answering the same two sets: the pages the list is read to.
TEST_F(SetMethodsTest, ThePageCountIsBelievedOnlyWithinReason) {
  struct Case {
    const char* what;
    std::string attributes;
    // How many requests one listing is expected to make.
    std::size_t pages;
  };
  // The count read is the smallest of three: the pages announced, the pages the total needs, and
  // 1000. For a total of 1001 at 500 a page, 1001 / 500 rounds up to 3; at 300 a page it is 4. A
  // page size of 0 or above the 500 asked for counts as 500, so 100000 still gives 3. Without a
  // usable total the announced count stands, and without a usable count just the first page is
  // read, even if the total hints at more.
  const Case cases[] = {
      {"no paging at all", "", 1},
      {"no page count", "total=\"1500\" perpage=\"500\"", 1},
      {"zero pages", "pages=\"0\" total=\"0\" perpage=\"500\"", 1},
      {"one page", "pages=\"1\" total=\"1500\" perpage=\"500\"", 1},
      {"not a number", "pages=\"three\" total=\"1500\" perpage=\"500\"", 1},
      {"a number and more", "pages=\"3x\" total=\"1500\" perpage=\"500\"", 1},
      {"negative", "pages=\"-3\" total=\"1500\" perpage=\"500\"", 1},
      {"beyond 64 bits", "pages=\"99999999999999999999\" total=\"1500\" perpage=\"500\"", 1},
      {"as the total says", "pages=\"3\" total=\"1001\" perpage=\"500\"", 3},
      {"more than the total says", "pages=\"3\" total=\"2\" perpage=\"500\"", 1},
      {"far more than the total says", "pages=\"4000000000\" total=\"1001\" perpage=\"500\"", 3},
      {"a page size beyond the asked one", "pages=\"3\" total=\"1001\" perpage=\"100000\"", 3},
      {"a page size of 0", "pages=\"3\" total=\"1001\" perpage=\"0\"", 3},
      {"a smaller page size", "pages=\"4\" total=\"1001\" perpage=\"300\"", 4},
      {"no total", "pages=\"2\" perpage=\"500\"", 2},
      {"a total that is not a number", "pages=\"2\" total=\"many\" perpage=\"500\"", 2},
      {"a count without bounds", "pages=\"4000000000\"", 1000},
      {"a total to match", "pages=\"4000000000\" total=\"2000000000000\" perpage=\"500\"", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer(OkAnswer("<photosets " + c.attributes +
                    "><photoset id=\"1\"><title>A</title></photoset>"
                    "<photoset id=\"2\"><title>B</title></photoset></photosets>"));
    // The server's log grows from case to case, so the requests of this listing are the
    // difference.
    const std::size_t before = server.Requests().size();
    const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets();
    ASSERT_TRUE(sets);
    EXPECT_EQ(server.Requests().size() - before, c.pages);
    // Each page answers with the same ids 1 and 2, and all of them are expected back: joining
    // pages does not drop repeated ids. With 3 pages that makes 6 sets.
    EXPECT_EQ(sets->size(), 2 * c.pages);
  }
}

// A set list server whose every page answers as the test says, remembering what each page
// request asked for.
class PagedListServer {
 public:
  // What one request gets back. A script that names only a body answers with status 200, and one
  // that names only a status sends an empty body.
  struct Page {
    int status = 200;
    std::string body;
  };
  using Pages = std::function<Page(std::uint64_t page)>;

  // The order matters. The route is set before any request can arrive, and the port is bound
  // before the thread starts, so BaseUrl() is valid as soon as the object exists. Waiting for the
  // server to run also means that a destructor called right away finds something to stop.
  PagedListServer() {
    m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      const Page page = Answer(request);
      response.status = page.status;
      response.set_content(page.body, "text/xml; charset=utf-8");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  // Held answers are released before the server is stopped. The listening thread ends only when
  // its handlers have returned, so in the other order join() would wait until the holds ran out.
  ~PagedListServer() {
    {
      // The flag changes under the lock, so a handler cannot check it, find it false and then miss
      // the notification before it goes to sleep.
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_stopped.notify_all();
    m_server.stop();
    m_thread.join();
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // A request already being answered keeps the script it started with, because Answer works on its
  // own copy.
  void Serve(Pages pages) {
    std::lock_guard lock(m_mutex);
    m_pages = std::move(pages);
  }
  // The query of every request so far, in the order they came.
  std::vector<std::map<std::string, std::string>> Queries() const {
    // Returns a copy made under the lock, so a test can go through it while further requests are
    // still coming in.
    std::lock_guard lock(m_mutex);
    return m_queries;
  }
  // Later pages are read several at a time and arrive in no fixed order, so the numbers are sorted
  // before a test compares them. Sorting as numbers puts page 10 after page 9. A request without a
  // page parameter makes at() throw.
  std::vector<std::uint64_t> PagesAsked() const {
    std::vector<std::uint64_t> pages;
    for (const auto& query : Queries()) pages.push_back(std::stoull(query.at("page")));
    std::sort(pages.begin(), pages.end());
    return pages;
  }
  // Holds a page's answer back until the server stops; the bound only keeps a broken cancel
  // from hanging the test program.
  void HoldUntilStopped() {
    // Waiting gives the mutex up, so other requests can still be recorded and read meanwhile. The
    // condition also covers a stop that came before the wait began.
    std::unique_lock lock(m_mutex);
    m_stopped.wait_for(lock, std::chrono::seconds(30), [this] { return m_stopping; });
  }

 private:
  // Runs on the server's worker threads, several at once. The script is copied under the lock but
  // called outside it: a script may call HoldUntilStopped, which takes the same mutex and would
  // deadlock, and pages could not overlap if one held the lock while being answered.
  Page Answer(const httplib::Request& request) {
    Pages pages;
    {
      std::lock_guard lock(m_mutex);
      // Recorded before the answer is worked out, so a page that is held back or fails counts as
      // asked.
      m_queries.emplace_back(request.params.begin(), request.params.end());
      pages = m_pages;
    }
    const auto page = request.params.find("page");
    // Without a script, or without a page number in the query, the answer is a 404 with an empty
    // body.
    const Page answer =
        pages && page != request.params.end() ? pages(std::stoull(page->second)) : Page{404};
    // Drops this thread's copy of the script and all it captured before taking the lock, so that a
    // test which gets the lock afterwards knows the copy is gone.
    pages = nullptr;
    // Through the lock once more when answered: a test that reads the queries afterwards is then
    // known to be done with whatever the answer used (the network alone tells no tool so).
    const std::lock_guard lock(m_mutex);
    return answer;
  }

  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
  // Guards the stop flag, the script and the recorded queries, which the test and the worker
  // threads share. It is mutable so that the const readers can lock it.
  mutable std::mutex m_mutex;
  std::condition_variable m_stopped;
  bool m_stopping = false;
  Pages m_pages;
  std::vector<std::map<std::string, std::string>> m_queries;
};

// One page of the list: the paging attributes, then a set for each id.
std::string ListPage(const std::string& attributes, const std::vector<std::string>& ids) {
  // The ids go in as they are, and an empty one still gives a set with an empty id attribute. With
  // no ids at all the result is a valid but empty list.
  std::string inner = "<photosets " + attributes + ">";
  for (const std::string& id : ids)
    inner += "<photoset id=\"" + id + "\"><title>Set " + id + "</title></photoset>";
  return OkAnswer(inner + "</photosets>");
}

// A session that can be cancelled, reading the list from a PagedListServer.
class PagedListTest : public ::testing::Test {
 protected:
  // The session is given the address of the cancel flag, so setting the flag from another thread
  // can end a call that is under way.
  PagedListTest()
      : session(testing_support::SessionAt(
            server.BaseUrl(), {.apiKey = kApiKey, .sharedSecret = kSecret, .token = kToken},
            testing_support::QuickRetryLimits(), &cancel)) {}

  // A list of that many pages of two sets each, with page `failing` answering `failure`.
  void ServeWithFailingPage(std::uint64_t pages, std::uint64_t failing,
                            PagedListServer::Page failure) {
    // Count, page size and total have to agree, because the session also limits the pages by the
    // total. For 3 pages this gives a page size of 2 and a total of 6.
    const std::string attributes = "pages=\"" + std::to_string(pages) +
                                   "\" perpage=\"2\" total=\"" + std::to_string(2 * pages) + "\"";
    // Captures by value because the server keeps the script and runs it after this function has
    // returned. Page 3 yields the ids 31 and 32, so an id shows which page it came from.
    server.Serve([=](std::uint64_t page) {
      if (page == failing) return failure;
      const std::string number = std::to_string(page);
      return PagedListServer::Page{.body = ListPage(attributes, {number + "1", number + "2"})};
    });
  }

  // Kept in this order because the session's initializer needs both the flag and the server's
  // address. The reverse order of destruction also keeps the flag alive until the server's last
  // handler has finished.
  std::atomic<bool> cancel{false};
  PagedListServer server;
  std::unique_ptr<CFlickrSession> session;
};

TEST_F(PagedListTest, EveryPageIsReadAndTheSetsKeepTheServiceOrder) {
  // Sets with no usable id among the others, and a page left empty (its sets deleted while the
  // list was read) that ends nothing.
  const std::map<std::uint64_t, std::vector<std::string>> pages{
      {1, {"11", "x1"}}, {2, {"21", ""}}, {3, {}}, {4, {"41", "4x"}}, {5, {"51"}}};
  // The count of 5 matches a total of 10 at 2 a page, although fewer sets are really served. An id
  // is usable when it is all digits, so "x1", the empty one and "4x" are set aside, the last even
  // though it starts with a digit.
  server.Serve([&](std::uint64_t page) {
    return PagedListServer::Page{.body = ListPage("page=\"" + std::to_string(page) +
                                                      "\" pages=\"5\" perpage=\"2\" total=\"10\"",
                                                  pages.at(page))};
  });
  std::vector<flickr::CPhotoset> unusable;
  const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets(&unusable);
  ASSERT_TRUE(sets) << sets.Error().detail;

  std::vector<std::string> ids;
  for (const flickr::CPhotoset& set : *sets) ids.push_back(set.id);
  ASSERT_EQ(ids, (std::vector<std::string>{"11", "21", "41", "51"}));
  std::vector<std::string> unusableIds;
  for (const flickr::CPhotoset& set : unusable) unusableIds.push_back(set.id);
  // Unusable sets are handed over in the service's order too, gathered across pages 1, 2 and 4.
  EXPECT_EQ(unusableIds, (std::vector<std::string>{"x1", "", "4x"}));
  EXPECT_EQ(sets->back().title, "Set 51");

  // Each page asked once, for the largest page the service gives, and signed.
  EXPECT_EQ(server.PagesAsked(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  const auto queries = server.Queries();
  // The first page has to come first, since it tells how many pages there are. The others may
  // arrive in any order.
  EXPECT_EQ(queries.front().at("page"), "1");
  for (const auto& query : queries) {
    EXPECT_EQ(query.at("per_page"), "500");
    EXPECT_EQ(query.at("auth_token"), kToken);
    EXPECT_EQ(query.at("api_sig").size(), 32u);
  }
}

TEST_F(PagedListTest, ALaterPageThatFailsFailsTheListWithItsOwnReason) {
  struct Case {
    const char* what;
    PagedListServer::Page failure;
    CallError error;
  };
  // The last case is a good answer without a photosets element. That is an error, unlike an empty
  // photosets element, which is a list with no sets.
  const Case cases[] = {
      {"refused by the service",
       {.body = FailAnswer("98", "Invalid auth token")},
       {.kind = ErrorKind::Service, .serviceCode = "98", .serviceMessage = "Invalid auth token"}},
      {"not found",
       {.status = 404, .body = "gone"},
       {.kind = ErrorKind::HttpStatus, .httpStatus = 404, .reasonPhrase = "Not Found"}},
      {"not XML", {.body = "<html>busy</html"}, {.kind = ErrorKind::NotXml}},
      {"no list in the answer",
       {.body = OkAnswer("<user id=\"1\" />")},
       {.kind = ErrorKind::Malformed, .detail = "no set list"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last of three pages fails, so two good pages have been served by the time the list is
    // lost.
    ServeWithFailingPage(3, 3, c.failure);
    std::vector<flickr::CPhotoset> unusable;
    const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets(&unusable);
    ASSERT_FALSE(sets);
    EXPECT_EQ(ErrorFields(sets.Error()), ErrorFields(c.error));
    EXPECT_EQ(sets.Error().call, "flickr.photosets.getList");
    // A failed listing hands nothing over through the second list either, so a caller never sees
    // half a result.
    EXPECT_TRUE(unusable.empty());
  }
}

// A page is one more read of the service: a failure that passes by itself is tried again.
TEST_F(PagedListTest, APageThatFailsOnceIsAskedAgain) {
  // Atomic because the script below counts on the server's threads while the test reads the number
  // on its own.
  std::atomic<int> asksOfPageTwo{0};
  const std::string attributes = "pages=\"3\" perpage=\"2\" total=\"6\"";
  server.Serve([&](std::uint64_t page) {
    // The counter moves only for page 2, since && stops at the first false part. The first request
    // for that page gets a 502, and the second raises the count to 2 and falls through to the
    // normal answer.
    if (page == 2 && ++asksOfPageTwo == 1) return PagedListServer::Page{.status = 502};
    const std::string number = std::to_string(page);
    return PagedListServer::Page{.body = ListPage(attributes, {number + "1", number + "2"})};
  });
  const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets();
  ASSERT_TRUE(sets) << sets.Error().detail;
  ASSERT_EQ(sets->size(), 6u);
  // Index 2 follows the two sets of page 1, so the page that had to be asked twice still lands in
  // its proper place.
  EXPECT_EQ((*sets)[2].id, "21");
  EXPECT_EQ(asksOfPageTwo, 2);
  // Page 1, page 2 twice and page 3: the repeat concerns the failed page alone.
  EXPECT_EQ(server.Queries().size(), 4u);
}

// The list is lost once a page fails: the pages not yet asked for are not asked for at all.
TEST_F(PagedListTest, AFailedPageLeavesTheRestUnasked) {
  ServeWithFailingPage(200, 2, {.body = FailAnswer("98", "Invalid auth token")});
  const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets();
  ASSERT_FALSE(sets);
  EXPECT_EQ(sets.Error().serviceCode, "98");
  // How many pages are already on their way when the failure arrives depends on timing, so the
  // test asks only that some of the 200 were never requested.
  EXPECT_LT(server.Queries().size(), 200u);
}

// The user cancels while the later pages are under way: those end, and no further page is asked.
TEST_F(PagedListTest, ACancelEndsThePagesUnderWayAndAsksNoMore) {
  const std::string attributes = "pages=\"50\" perpage=\"2\" total=\"100\"";
  // Page 1 is answered at once, so the session learns of 50 pages and starts on the later ones.
  // Each of those raises the cancel flag and then hangs, so the call can end in time only by
  // giving up on them. A held page resumes while the fixture is being destroyed, after the test's
  // locals are gone, so nothing past the hold may use them.
  server.Serve([&](std::uint64_t page) {
    if (page == 1) return PagedListServer::Page{.body = ListPage(attributes, {"11", "12"})};
    cancel = true;
    server.HoldUntilStopped();
    return PagedListServer::Page{.status = 500};
  });
  const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets();
  ASSERT_FALSE(sets);
  EXPECT_EQ(sets.Error().kind, ErrorKind::Cancelled);
  // The first page, and no more later pages than are read at once.
  EXPECT_LE(server.Queries().size(), 1u + 4u);
}

// Against the sandbox service: the same calls as the program makes them, answered for real.
class SetMethodsOnSandboxTest : public testing_support::SandboxSessionTest {
 protected:
  // Gives the user that many sets, the last one titled "Screenshots"; their ids in order.
  std::vector<std::string> AddSets(int count) {
    std::vector<std::string> ids;
    for (int number = 1; number <= count; ++number) {
      // Sets are added straight to the service, without going through the session. For 1201 sets
      // the titles run from "Set 1" to "Set 1200", and then "Screenshots".
      ids.push_back(
          service.AddPhotoset(service.DefaultUser().nsid,
                              number == count ? "Screenshots" : "Set " + std::to_string(number)));
    }
    return ids;
  }

  // The service logs every call, including uploads, so the list requests are picked out by method.
  // The copies stay valid after the log is cleared.
  std::vector<sandbox::LoggedRequest> ListRequests() const {
    std::vector<sandbox::LoggedRequest> found;
    for (const sandbox::LoggedRequest& request : service.Requests()) {
      if (request.method == "flickr.photosets.getList") found.push_back(request);
    }
    return found;
  }
};

TEST_F(SetMethodsOnSandboxTest, AUserWithoutSetsListsNone) {
  const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets();
  ASSERT_TRUE(sets);
  EXPECT_TRUE(sets->empty());
}

TEST_F(SetMethodsOnSandboxTest, ANewSetAroundTheUploadedPhotoIsListed) {
  // A fatal assertion inside a helper leaves only the helper. Without this wrapper the test would
  // carry on without an uploaded photo.
  ASSERT_NO_FATAL_FAILURE(Upload());
  const std::string title = "Caf\xC3\xA9 \xE2\x98\x95 captures";  // "Café ☕ captures"
  const Outcome<std::string> created =
      session->CreatePhotoset(title, "Klipso Screenshots", photoId);
  ASSERT_TRUE(created);
  const std::string id = *created;
  ASSERT_FALSE(id.empty());

  const auto stored = service.FindPhotoset(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, title);
  EXPECT_EQ(stored->primary, photoId);
  // The primary photo belongs to the new set from the start, without a separate call to add it.
  EXPECT_EQ(stored->photoIds, std::vector<std::string>{photoId});

  // The announced length is the byte count the service received.
  const auto request = service.Requests().back();
  EXPECT_EQ(request.Field("title"), title);
  // Stays empty if the header was not sent, which then fails the comparison with the received
  // length.
  std::string announced;
  for (const auto& [name, value] : request.headers) {
    if (name == "Content-Length") announced = value;
  }
  EXPECT_EQ(announced, std::to_string(request.bodyLength));

  const Outcome<std::vector<flickr::CPhotoset>> sets = session->GetPhotosets();
  ASSERT_TRUE(sets);
  ASSERT_EQ(sets->size(), 1u);
  const flickr::CPhotoset& listed = (*sets)[0];
  EXPECT_EQ(listed.id, id);
  EXPECT_EQ(listed.primary, photoId);
  EXPECT_EQ(listed.photos, "1");
  EXPECT_EQ(listed.title, title);
  EXPECT_EQ(listed.description, "Klipso Screenshots");
}

// A title or description holding the form's fixed boundary no longer splits the form.
TEST_F(SetMethodsOnSandboxTest, ASetTextHoldingTheBoundaryArrivesWhole) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  // The title imitates a delimiter followed by a part naming photo 1 as the primary. If the form
  // were split there, the stored title would end at "Shots" and a false primary could slip in,
  // which the checks on the stored set would show.
  const std::string title =
      "Shots\r\n----MULTI-PARTS-FORM-DATA-BOUNDARY\r\nContent-Disposition: form-data; "
      "name=\"primary_photo_id\"\r\n\r\n1";
  // This is the boundary as the header normally announces it, with the two closing dashes added
  // but without the two that a delimiter has in front.
  const std::string description = "--MULTI-PARTS-FORM-DATA-BOUNDARY--";
  const Outcome<std::string> created = session->CreatePhotoset(title, description, photoId);
  ASSERT_TRUE(created) << created.Error().serviceCode << " " << created.Error().serviceMessage;
  const auto stored = service.FindPhotoset(*created);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, title);
  EXPECT_EQ(stored->description, description);
  EXPECT_EQ(stored->primary, photoId);
}

TEST_F(SetMethodsOnSandboxTest, OnlyAnAccountAtItsLimitRefusesASetWithErrorThree) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  // With a limit of 0 even the first set is refused.
  service.SetSetLimit(0);
  const Outcome<std::string> atLimit =
      session->CreatePhotoset("Screenshots", "Klipso Screenshots", photoId);
  EXPECT_FALSE(atLimit);
  EXPECT_EQ(atLimit.Error().kind, ErrorKind::Service);
  EXPECT_EQ(atLimit.Error().serviceCode, "3");

  // A limit of -1 lifts the restriction, so the next refusal comes from the missing title and
  // carries code 1.
  service.SetSetLimit(-1);
  const Outcome<std::string> untitled = session->CreatePhotoset("", "no title", photoId);
  EXPECT_FALSE(untitled);
  EXPECT_EQ(untitled.Error().kind, ErrorKind::Service);
  EXPECT_EQ(untitled.Error().serviceCode, "1");
  EXPECT_EQ(untitled.Error().serviceMessage, "No title specified");
}

TEST_F(SetMethodsOnSandboxTest, AddPhotoFilesThePhotoOnce) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  // The set is made directly in the service and starts without photos, so the photo found in it
  // below was put there by the session's call.
  const std::string setId = service.AddPhotoset(service.DefaultUser().nsid, "Screenshots");
  EXPECT_TRUE(session->AddPhotoToPhotoset(setId, photoId));
  EXPECT_EQ(service.FindPhotoset(setId)->photoIds, std::vector<std::string>{photoId});

  const Outcome<void> again = session->AddPhotoToPhotoset(setId, photoId);
  EXPECT_FALSE(again);
  // The meaning of a code depends on the call: 3 means "already in set" here, but the set limit
  // when a set is created.
  EXPECT_EQ(again.Error().serviceCode, "3");
  EXPECT_EQ(again.Error().serviceMessage, "Photo already in set");

  const Outcome<void> unknown = session->AddPhotoToPhotoset("72157000000000", photoId);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(unknown.Error().serviceCode, "1");
  EXPECT_EQ(unknown.Error().serviceMessage, "Photoset not found");
}

TEST_F(SetMethodsOnSandboxTest, EachListingShowsOnlyTheSetsOfThatMoment) {
  const std::string nsid = service.DefaultUser().nsid;
  service.AddPhotoset(nsid, "One");
  service.AddPhotoset(nsid, "Two");
  const Outcome<std::vector<flickr::CPhotoset>> mine = session->GetPhotosets();
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 2u);

  // The same program signed in as someone with a single set.
  service.AddUser({.nsid = "99999999@N00", .username = "other", .fullname = "Other User"});
  service.AddPhotoset("99999999@N00", "Theirs");
  // A second session with the same application key and hosts but another user's token. The first
  // session stays in use beside it, so a list shared between sessions would show up as extra sets.
  const CFlickrSession other(credentials.WithToken(service.IssueToken("99999999@N00")),
                             session->Hosts());
  const Outcome<std::vector<flickr::CPhotoset>> theirs = other.GetPhotosets();
  ASSERT_TRUE(theirs);
  ASSERT_EQ(theirs->size(), 1u);
  EXPECT_EQ((*theirs)[0].title, "Theirs");
}

// An account with more sets than one answer holds, its saved set on the last page.
TEST_F(SetMethodsOnSandboxTest, AListOfManyPagesComesWholeAndInOrderInBothSchemes) {
  // 1201 sets at 500 a page make pages of 500, 500 and 201, so the set titled "Screenshots" is on
  // the third.
  const std::vector<std::string> ids = AddSets(1201);
  for (const flickr::AuthScheme scheme : {flickr::AuthScheme::Legacy, flickr::AuthScheme::OAuth}) {
    SCOPED_TRACE(scheme == flickr::AuthScheme::Legacy ? "legacy" : "OAuth");
    flickr::Credentials signedIn = credentials;
    // The OAuth scheme signs with a token and a secret of its own, so it needs a freshly issued
    // pair. The legacy pass uses the fixture's credentials as they are.
    if (scheme == flickr::AuthScheme::OAuth) {
      const sandbox::OAuthToken access = service.IssueOAuthToken(service.DefaultUser().nsid);
      signedIn = flickr::Credentials{.apiKey = credentials.apiKey,
                                     .sharedSecret = credentials.sharedSecret,
                                     .scheme = scheme}
                     .WithToken(access.token, access.secret);
    }
    const auto reader = testing_support::SessionAt(service.BaseUrl(), signedIn);
    // Clears the log so that the page numbers checked below come from this pass and not from the
    // other scheme's.
    service.ClearRequests();

    const Outcome<std::vector<flickr::CPhotoset>> sets = reader->GetPhotosets();
    ASSERT_TRUE(sets) << sets.Error().serviceCode << " " << sets.Error().serviceMessage;
    std::vector<std::string> listed;
    for (const flickr::CPhotoset& set : *sets) listed.push_back(set.id);
    ASSERT_EQ(listed, ids);
    EXPECT_EQ(sets->back().title, "Screenshots");

    // Three pages of at most 500, each one passing the service's signature check.
    std::vector<std::string> pages;
    for (const sandbox::LoggedRequest& request : ListRequests()) {
      pages.push_back(request.Query("page"));
      EXPECT_EQ(request.Query("per_page"), "500");
      EXPECT_EQ(request.stat, "ok") << request.errorCode << " " << request.oauthProblem;
      // Holds both ways: a legacy request must have no OAuth signature, and an OAuth request must
      // have one.
      EXPECT_EQ(request.Query("oauth_signature").empty(), scheme == flickr::AuthScheme::Legacy);
    }
    // The log shows the order of arrival, which varies for pages read at the same time. Sorting as
    // text is enough for single digits.
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, (std::vector<std::string>{"1", "2", "3"}));
  }
}

// The set made by an attempt whose answer was lost is found on the last page of a long list, so
// the attempt after it makes no second one.
TEST_F(SetMethodsOnSandboxTest, ASetWhoseAnswerWasLostIsFoundOnALaterPage) {
  // The set created below becomes number 1201 and falls on the third page. AddSets has already
  // titled number 1200 "Screenshots" as well, so the id check at the end also tells the new set
  // from an older one with the same title.
  AddSets(1200);
  ASSERT_NO_FATAL_FAILURE(Upload());
  // Just one create call is affected: the service makes the set, but the session never gets the
  // answer with its id.
  service.SetFault("flickr.photosets.create", {.loseAnswer = true, .times = 1});
  const Outcome<std::string> created =
      session->CreatePhotoset("Screenshots", "Klipso Screenshots", photoId);
  ASSERT_TRUE(created) << created.Error().serviceMessage;
  // 1200 sets plus the one whose answer was lost. Creating it a second time would make 1202.
  EXPECT_EQ(service.Photosets().size(), 1201u);
  EXPECT_EQ(service.Photosets().back().id, *created);
}

}  // namespace
