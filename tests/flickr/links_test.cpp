/*
 * Tests the session calls that turn a photo's id into a page address, an image address and an HTML
 * snippet, and the one that reads the account's upload limits. The first group runs against a test
 * server with prepared answers: a test sets the answer for a service method, calls the session,
 * then compares the outcome or the request the server recorded. A snippet needs two answers, the
 * sizes and the user's photos address, and fails when either does. The last tests use a sandbox
 * service and upload a photo first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flickr/sandbox_session.h"
#include "flickr/session.h"
#include "flickr/upload.h"
#include "support/error_fields.h"
#include "support/service_answers.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using flickr::CFlickrSession;
using flickr::ErrorKind;
using flickr::HtmlSnippet;
using flickr::Outcome;
using flickr::UploadStatus;
using testing_support::ErrorFields;
using testing_support::Reply;
using testing_support::TestServer;

using testing_support::kApiKey;
using testing_support::kSecret;
using testing_support::kToken;
constexpr char kPhotoId[] = "1234";
// Ends in a slash because the page address is this text with the photo id put straight after it.
constexpr char kUserPhotos[] = "http://www.flickr.com/photos/12037949754@N01/";

Reply Ok(const std::string& inner) {
  return Reply{.body = testing_support::OkAnswer(inner)};
}

// The refusal stands in the answer's body. No HTTP status is set, unlike the replies with status
// 500 below, so the two failures are told apart by their error kind.
Reply Fail(const std::string& code, const std::string& message) {
  return Reply{.body = testing_support::FailAnswer(code, message)};
}

// Where the size with this label and position is served; position tells duplicates apart.
std::string SourceOf(std::string label, std::size_t position) {
  // A web address holds no spaces; the labels do.
  for (auto at = label.find(' '); at != std::string::npos; at = label.find(' ')) {
    // Each pass replaces the first space left, and the text put in holds none, so the loop ends.
    // "Medium 640" at position 3 gets an address ending in _Medium%20640_3.jpg.
    label.replace(at, 1, "%20");
  }
  return "http://farm6.static.flickr.com/5002/1234_0dd3c2e7a3_" + label + "_" +
         std::to_string(position) + ".jpg";
}

// A getSizes answer listing sizes with these labels in this order.
Reply SizesAnswer(const std::vector<std::string>& labels) {
  std::string inner = "\t<sizes canblog=\"1\" canprint=\"1\" candownload=\"1\">\n";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Width and height grow with the index, so the figures alone tell which size was picked: index
    // 3 is 103 by 53.
    inner += "\t\t<size label=\"" + labels[i] + "\" width=\"" + std::to_string(100 + i) +
             "\" height=\"" + std::to_string(50 + i) + "\" source=\"" + SourceOf(labels[i], i) +
             "\" url=\"http://www.flickr.com/photos/me/1234/sizes/\" media=\"photo\" />\n";
  }
  return Ok(inner + "\t</sizes>");
}

std::string Snippet(const std::string& pageUrl, const std::string& source, const std::string& width,
                    const std::string& height) {
  return "<a href=\"" + pageUrl + "\" title=\"Klipso Capture for Flickr\"><img src=\"" + source +
         "\" width=\"" + width + "\" height=\"" + height + "\" /></a>";
}

class PhotoLinksTest : public ::testing::Test {
 protected:
  PhotoLinksTest()
      : session(testing_support::SessionAt(
            server.BaseUrl(), {.apiKey = kApiKey, .sharedSecret = kSecret, .token = kToken})) {
    // Gives a good page answer to the tests that are about sizes alone. Tests that need another
    // one call OnMethod again and rely on the later answer replacing the earlier.
    server.OnMethod(
        "flickr.urls.getUserPhotos",
        Ok(std::string("\t<user nsid=\"12037949754@N01\" url=\"") + kUserPhotos + "\" />"));
  }

  // The query of the last request for that method, as sent.
  std::string TargetOf(const std::string& method) const {
    // Stays empty when there was no request for the method. A later match overwrites an earlier
    // one, and the path comes with the query, so a result starts with /services/rest/.
    std::string target;
    for (const auto& request : server.Requests()) {
      const auto it = request.query.find("method");
      if (it != request.query.end() && it->second == method) target = request.target;
    }
    return target;
  }

  // Has to stand before session, whose construction needs the server's address: members are built
  // in this order and destroyed in reverse, so the session goes first.
  TestServer server;
  std::unique_ptr<CFlickrSession> session;
};

TEST_F(PhotoLinksTest, SnippetPrefersMediumAndImageUrlIsTheLastSize) {
  struct Case {
    const char* what;
    std::vector<std::string> labels;
    int chosen;  // index of the size the snippet shows; -1 for none, which gives no snippet
  };
  // The choice is by label, whatever the position: Medium, then Large, Original, Small, Thumbnail
  // and Square. In "only small ones" Small at index 1 wins over Thumbnail at index 2. A label has
  // to match in full and in letter case, so "medium" and "Medium 640" are passed over, and of
  // equal labels the last one counts.
  const std::vector<Case> cases = {
      {"all six", {"Square", "Thumbnail", "Small", "Medium", "Large", "Original"}, 3},
      {"no Medium", {"Square", "Thumbnail", "Small", "Large", "Original"}, 3},
      {"no Medium, Large", {"Square", "Thumbnail", "Small", "Original"}, 3},
      {"only small ones", {"Square", "Small", "Thumbnail"}, 1},
      {"Thumbnail before Square", {"Square", "Thumbnail"}, 1},
      {"Square alone", {"Square"}, 0},
      {"letter case counts", {"Square", "medium", "LARGE"}, 0},
      {"longer labels are other sizes",
       {"Square", "Large Square", "Small 320", "Medium 640", "Medium 800", "Large 1600",
        "Thumbnail"},
       6},
      {"the last of equal labels", {"Medium", "Square", "Medium"}, 2},
      {"no known label", {"Medium 640", "Original 2"}, -1},
      {"no size at all", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.OnMethod("flickr.photos.getSizes", SizesAnswer(c.labels));

    // The image address is that of the last size listed, whatever its label. So "no known label"
    // still gives the address of "Original 2", though there is no snippet for it.
    const std::string expectedImage =
        c.labels.empty() ? "" : SourceOf(c.labels.back(), c.labels.size() - 1);
    const Outcome<std::string> image = session->GetPhotoImageUrl(kPhotoId);
    EXPECT_EQ(static_cast<bool>(image), !expectedImage.empty());
    if (image) {
      EXPECT_EQ(*image, expectedImage);
    }

    const std::string page = std::string(kUserPhotos) + "1234";
    // The index is used only when a size was chosen, as -1 must not reach labels[]. For "all six"
    // it is 3, which expects width 103 and height 53.
    const std::string expectedHtml =
        c.chosen < 0 ? std::string()
                     : Snippet(page, SourceOf(c.labels[c.chosen], c.chosen),
                               std::to_string(100 + c.chosen), std::to_string(50 + c.chosen));
    const Outcome<HtmlSnippet> snippet = session->GetPhotoHtml(kPhotoId);
    // Stops the test on a mismatch, since the lines below read the snippet and index with chosen.
    // Rows that rightly give no snippet pass here and are skipped next.
    ASSERT_EQ(static_cast<bool>(snippet), c.chosen >= 0);
    if (!snippet) continue;
    EXPECT_EQ(snippet->html, expectedHtml);
    EXPECT_EQ(snippet->pageUrl, page);
    // The Markdown and BBCode links show the snippet's image.
    EXPECT_EQ(snippet->imageUrl, SourceOf(c.labels[c.chosen], c.chosen));
  }
}

TEST_F(PhotoLinksTest, PageUrlIsTheUserPhotosUrlFollowedByThePhotoId) {
  const Outcome<std::string> page = session->GetPhotoPageUrl(kPhotoId);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, "http://www.flickr.com/photos/12037949754@N01/1234");
}

TEST_F(PhotoLinksTest, RequestsCarryTheirParametersInOrder) {
  server.OnMethod("flickr.photos.getSizes", SizesAnswer({"Square"}));
  server.OnMethod("flickr.people.getUploadStatus", Ok("<user />"));
  // One snippet asks the service for both the sizes and the user's photos address, so this call
  // supplies the first two requests compared below.
  EXPECT_TRUE(session->GetPhotoHtml(kPhotoId));
  EXPECT_TRUE(session->GetUploadStatus());

  const std::string token = std::string("&auth_token=") + kToken;
  // With position 0, rfind can match only at the start, so a result of 0 means the request begins
  // with this text. The signature's value is left out of the comparison; the unsigned request is
  // compared whole.
  EXPECT_EQ(TargetOf("flickr.urls.getUserPhotos")
                .rfind(std::string("/services/rest/?method=flickr.urls.getUserPhotos&api_key=") +
                           kApiKey + token + "&api_sig=",
                       0),
            0u);
  EXPECT_EQ(TargetOf("flickr.photos.getSizes")
                .rfind(std::string("/services/rest/?method=flickr.photos.getSizes&api_key=") +
                           kApiKey + "&photo_id=1234" + token + "&api_sig=",
                       0),
            0u);
  // The upload status goes unsigned.
  EXPECT_EQ(TargetOf("flickr.people.getUploadStatus"), std::string("/services/rest/?api_key=") +
                                                           kApiKey + token +
                                                           "&method=flickr.people.getUploadStatus");
}

TEST_F(PhotoLinksTest, SnippetEscapesWhatItPutsIntoAttributes) {
  // Addresses with quotes or angle brackets are refused outright (see the outcome tests); what
  // a web address may hold, and the sizes, are escaped.
  server.OnMethod("flickr.urls.getUserPhotos", Ok("<user url=\"http://host/photos/a&amp;b/\" />"));
  // The entities belong to this XML answer. Once read, the width is 5" onload="x, and its first
  // quote would end the width attribute of the snippet if it were written there unescaped.
  server.OnMethod("flickr.photos.getSizes",
                  Ok("<sizes><size label=\"Medium\" width=\"5&quot; onload=&quot;x\" "
                     "height=\"&lt;3\" source=\"http://host/img.jpg?a=1&amp;b=2\" /></sizes>"));
  const Outcome<HtmlSnippet> snippet = session->GetPhotoHtml(kPhotoId);
  ASSERT_TRUE(snippet);
  EXPECT_EQ(snippet->html,
            Snippet("http://host/photos/a&amp;b/1234", "http://host/img.jpg?a=1&amp;b=2",
                    "5&quot; onload=&quot;x", "&lt;3"));
  // The page and image URLs themselves stay as the service sent them.
  EXPECT_EQ(snippet->pageUrl, "http://host/photos/a&b/1234");
  EXPECT_EQ(snippet->imageUrl, "http://host/img.jpg?a=1&b=2");
}

// Without this photo's page the snippet would link to nothing, or to another photo's page.
TEST_F(PhotoLinksTest, SnippetAfterAFailedPageCallGivesNoLink) {
  // The sizes answer is good and stays so, which leaves the page call as the sole cause of both
  // failures.
  server.OnMethod("flickr.photos.getSizes", SizesAnswer({"Square", "Medium"}));

  server.OnMethod("flickr.urls.getUserPhotos", Fail("98", "Invalid auth token"));
  const Outcome<HtmlSnippet> refused = session->GetPhotoHtml(kPhotoId);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.Error().kind, ErrorKind::Service);
  EXPECT_EQ(refused.Error().serviceCode, "98");

  server.OnMethod("flickr.urls.getUserPhotos", Reply{.status = 500, .body = "oops"});
  const Outcome<HtmlSnippet> failed = session->GetPhotoHtml(kPhotoId);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.Error().kind, ErrorKind::HttpStatus);
  EXPECT_EQ(failed.Error().httpStatus, 500u);
  EXPECT_EQ(failed.Error().call, "flickr.urls.getUserPhotos");
}

TEST_F(PhotoLinksTest, FailedSizesCallsGiveNoLink) {
  struct Case {
    const char* what;
    Reply reply;
    flickr::CallError error;  // what both calls give back
  };
  // In the last row the status is 200 and the body reads as a success, yet the call fails: a
  // chunked reply carries no Content-Length, and that is an error of its own.
  const Case cases[] = {
      {"service error",
       Fail("1", "Photo not found"),
       {.kind = ErrorKind::Service, .serviceCode = "1", .serviceMessage = "Photo not found"}},
      {"status 500",
       Reply{.status = 500, .body = "oops"},
       {.kind = ErrorKind::HttpStatus, .httpStatus = 500, .reasonPhrase = "Internal Server Error"}},
      {"no Content-Length",
       Reply{.body = "<rsp stat=\"ok\"><sizes/></rsp>", .chunked = true},
       {.kind = ErrorKind::NoLength, .httpStatus = 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.OnMethod("flickr.photos.getSizes", c.reply);
    const Outcome<std::string> image = session->GetPhotoImageUrl(kPhotoId);
    EXPECT_FALSE(image);
    EXPECT_EQ(ErrorFields(image.Error()), ErrorFields(c.error));
    EXPECT_EQ(image.Error().call, "flickr.photos.getSizes");
    const Outcome<HtmlSnippet> snippet = session->GetPhotoHtml(kPhotoId);
    EXPECT_FALSE(snippet);
    EXPECT_EQ(ErrorFields(snippet.Error()), ErrorFields(c.error));
    EXPECT_EQ(snippet.Error().call, "flickr.photos.getSizes");
  }
}

TEST_F(PhotoLinksTest, FailedPageCallGivesNoPageUrl) {
  server.OnMethod("flickr.urls.getUserPhotos", Fail("98", "Invalid auth token"));
  const Outcome<std::string> page = session->GetPhotoPageUrl(kPhotoId);
  EXPECT_FALSE(page);
  EXPECT_EQ(page.Error().serviceMessage, "Invalid auth token");
}

TEST_F(PhotoLinksTest, UploadStatusReadsTheDocumentedFigures) {
  // The service's documented answer: bytes and kilobytes.
  server.OnMethod(
      "flickr.people.getUploadStatus",
      Ok("\t<user id=\"12037949754@N01\" ispro=\"1\">\n\t\t<username>Bees</username>\n"
         "\t\t<bandwidth maxbytes=\"2147483648\" maxkb=\"2097152\" usedbytes=\"383724\" "
         "usedkb=\"374\" remainingbytes=\"2147099924\" remainingkb=\"2096777\" />\n"
         "\t\t<filesize maxbytes=\"10485760\" maxkb=\"10240\" />\n"
         "\t\t<sets created=\"27\" remaining=\"lots\" />\n\t</user>"));
  const Outcome<UploadStatus> documented = session->GetUploadStatus();
  ASSERT_TRUE(documented);
  // The figures are held as text; UploadLimitBytes turns the file size into a number.
  EXPECT_EQ(documented->bandwidthMax, "2147483648");
  EXPECT_EQ(documented->bandwidthUsed, "383724");
  EXPECT_EQ(documented->fileSizeMax, "10485760");
  EXPECT_EQ(flickr::UploadLimitBytes(*documented), 10485760u);

  // Kilobytes only: counted in bytes. Only a file size: no bandwidth figures.
  server.OnMethod("flickr.people.getUploadStatus", Ok("<user><filesize maxkb=\"20480\" /></user>"));
  // Kilobytes count 1024 bytes here: 20480 of them are 20971520 bytes. A figure the answer lacks
  // comes out as an empty string, not as "0".
  const Outcome<UploadStatus> kilobytes = session->GetUploadStatus();
  ASSERT_TRUE(kilobytes);
  EXPECT_EQ(kilobytes->fileSizeMax, "20971520");
  EXPECT_EQ(kilobytes->bandwidthMax, "");
  EXPECT_EQ(kilobytes->bandwidthUsed, "");

  server.OnMethod("flickr.people.getUploadStatus", Fail("98", "Invalid auth token"));
  const Outcome<UploadStatus> refused = session->GetUploadStatus();
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.Error().serviceCode, "98");

  // Attributes the service does not document, or no number: the limit is not known, and the
  // service's documented photo limit stands in.
  for (const char* answer : {"<user><filesize max=\"10485760\" /></user>",
                             "<user><filesize maxbytes=\"lots\" /></user>"}) {
    server.OnMethod("flickr.people.getUploadStatus", Ok(answer));
    const Outcome<UploadStatus> status = session->GetUploadStatus();
    // The call itself still succeeds; the fallback is made by UploadLimitBytes. The first answer
    // names its attribute max, neither maxbytes nor maxkb, and the second gives a word in place of
    // a number.
    ASSERT_TRUE(status) << answer;
    EXPECT_EQ(flickr::UploadLimitBytes(*status), flickr::kDocumentedPhotoLimitBytes) << answer;
  }
}

// Against the sandbox service, after a real upload.
class PhotoLinksOnSandboxTest : public testing_support::SandboxSessionTest {};

TEST_F(PhotoLinksOnSandboxTest, LinksLeadToTheUploadedPhoto) {
  // A fatal failure inside Upload only returns from Upload, so this wrapper is needed to stop the
  // test before photoId is used.
  ASSERT_NO_FATAL_FAILURE(Upload());
  const std::string nsid = service.DefaultUser().nsid;
  const Outcome<std::string> pageUrl = session->GetPhotoPageUrl(photoId);
  ASSERT_TRUE(pageUrl);
  const std::string page = *pageUrl;
  EXPECT_EQ(page, service.BaseUrl() + "/photos/" + nsid + "/" + photoId);

  // The image URL is the original, and it serves the uploaded bytes.
  const Outcome<std::string> imageUrl = session->GetPhotoImageUrl(photoId);
  ASSERT_TRUE(imageUrl);
  const std::string image = *imageUrl;
  // The request below cuts the base address off by its length, which leaves the right path only
  // when the image address starts with it.
  ASSERT_EQ(image.rfind(service.BaseUrl(), 0), 0u) << image;
  flickr::HttpRequest request(*session->ApiConnection(), "GET",
                              image.substr(service.BaseUrl().size()));
  ASSERT_TRUE(request.Send());
  EXPECT_EQ(request.QueryNumber(flickr::HttpQuery::StatusCode), 200u);
  EXPECT_EQ(request.Answer(), service.FindPhoto(photoId)->bytes);

  // The snippet shows the Medium size (500 pixels on the long side) and links to the page.
  const Outcome<HtmlSnippet> snippet = session->GetPhotoHtml(photoId);
  ASSERT_TRUE(snippet);
  const std::string html = snippet->html;
  EXPECT_EQ(
      html.rfind("<a href=\"" + page + "\" title=\"Klipso Capture for Flickr\"><img src=\"", 0), 0u)
      << html;
  EXPECT_NE(html.find("\" width=\"500\" height=\"375\" /></a>"), std::string::npos) << html;
  EXPECT_EQ(html.find(image), std::string::npos) << "the snippet shows the original: " << html;
}

TEST_F(PhotoLinksOnSandboxTest, SnippetAfterAFailedPageCallNeverLinksTheEarlierPhoto) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  // Asks for the first photo's page while the service still answers, so the session has had a good
  // page address that must not turn up in the snippet after the second upload.
  const Outcome<std::string> earlier = session->GetPhotoPageUrl(photoId);
  ASSERT_TRUE(earlier);
  ASSERT_FALSE(earlier->empty());

  ASSERT_NO_FATAL_FAILURE(Upload());
  service.SetFault("flickr.urls.getUserPhotos", {.errorCode = 98});
  const Outcome<HtmlSnippet> snippet = session->GetPhotoHtml(photoId);
  EXPECT_FALSE(snippet);
  EXPECT_EQ(snippet.Error().serviceCode, "98");
}

TEST_F(PhotoLinksOnSandboxTest, UploadStatusReadsTheAccountLimits) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  const Outcome<UploadStatus> status = session->GetUploadStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->bandwidthMax, "104857600");
  EXPECT_EQ(status->fileSizeMax, "209715200");
  // Holds while this photo is all that counts against the account; a second Upload above would
  // make the used bandwidth larger than one photo.
  EXPECT_EQ(status->bandwidthUsed, std::to_string(service.FindPhoto(photoId)->bytes.size()));
}

}  // namespace
