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
constexpr char kUserPhotos[] = "http://www.flickr.com/photos/12037949754@N01/";

Reply Ok(const std::string& inner) {
  return Reply{.body = testing_support::OkAnswer(inner)};
}

Reply Fail(const std::string& code, const std::string& message) {
  return Reply{.body = testing_support::FailAnswer(code, message)};
}

// Where the size with this label and position is served; position tells duplicates apart.
std::string SourceOf(std::string label, std::size_t position) {
  // A web address holds no spaces; the labels do.
  for (auto at = label.find(' '); at != std::string::npos; at = label.find(' ')) {
    label.replace(at, 1, "%20");
  }
  return "http://farm6.static.flickr.com/5002/1234_0dd3c2e7a3_" + label + "_" +
         std::to_string(position) + ".jpg";
}

// A getSizes answer listing sizes with these labels in this order.
Reply SizesAnswer(const std::vector<std::string>& labels) {
  std::string inner = "\t<sizes canblog=\"1\" canprint=\"1\" candownload=\"1\">\n";
  for (std::size_t i = 0; i < labels.size(); ++i) {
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
  PhotoLinksTest() : session(kApiKey, kSecret) {
    testing_support::ConnectSession(session, server.BaseUrl());
    session.m_authToken = kToken;
    session.m_photoId = "1234";
    server.OnMethod(
        "flickr.urls.getUserPhotos",
        Ok(std::string("\t<user nsid=\"12037949754@N01\" url=\"") + kUserPhotos + "\" />"));
  }

  // The query of the last request for that method, as sent.
  std::string TargetOf(const std::string& method) const {
    std::string target;
    for (const auto& request : server.Requests()) {
      const auto it = request.query.find("method");
      if (it != request.query.end() && it->second == method) target = request.target;
    }
    return target;
  }

  TestServer server;
  CFlickrSession session;
};

TEST_F(PhotoLinksTest, SnippetPrefersMediumAndImageUrlIsTheLastSize) {
  struct Case {
    const char* what;
    std::vector<std::string> labels;
    int chosen;  // index of the size the snippet shows; -1 for none, which gives no snippet
  };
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

    const std::string expectedImage =
        c.labels.empty() ? "" : SourceOf(c.labels.back(), c.labels.size() - 1);
    session.m_imageUrl.clear();
    EXPECT_EQ(session.GetPhotoImageUrl(), expectedImage);
    EXPECT_EQ(session.m_imageUrl, expectedImage);

    const std::string page = std::string(kUserPhotos) + "1234";
    const std::string expectedHtml =
        c.chosen < 0 ? std::string()
                     : Snippet(page, SourceOf(c.labels[c.chosen], c.chosen),
                               std::to_string(100 + c.chosen), std::to_string(50 + c.chosen));
    session.m_htmlSnippet.clear();
    EXPECT_EQ(session.GetPhotoHtml(), expectedHtml);
    EXPECT_EQ(session.m_htmlSnippet, expectedHtml);
    // The Markdown and BBCode links show the snippet's image.
    EXPECT_EQ(session.m_snippetImageUrl,
              c.chosen < 0 ? "" : SourceOf(c.labels[c.chosen], c.chosen));
  }
}

TEST_F(PhotoLinksTest, PageUrlIsTheUserPhotosUrlFollowedByThePhotoId) {
  EXPECT_EQ(session.GetPhotoPageUrl(), "http://www.flickr.com/photos/12037949754@N01/1234");
  EXPECT_EQ(session.m_pageUrl, "http://www.flickr.com/photos/12037949754@N01/1234");
}

TEST_F(PhotoLinksTest, RequestsCarryTheirParametersInOrder) {
  server.OnMethod("flickr.photos.getSizes", SizesAnswer({"Square"}));
  server.OnMethod("flickr.people.getUploadStatus", Ok("<user />"));
  session.GetPhotoHtml();
  session.GetUploadStatus();

  const std::string token = std::string("&auth_token=") + kToken;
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
  server.OnMethod("flickr.photos.getSizes",
                  Ok("<sizes><size label=\"Medium\" width=\"5&quot; onload=&quot;x\" "
                     "height=\"&lt;3\" source=\"http://host/img.jpg?a=1&amp;b=2\" /></sizes>"));
  EXPECT_EQ(session.GetPhotoHtml(),
            Snippet("http://host/photos/a&amp;b/1234", "http://host/img.jpg?a=1&amp;b=2",
                    "5&quot; onload=&quot;x", "&lt;3"));
  // The page and image URLs themselves stay as the service sent them.
  EXPECT_EQ(session.m_pageUrl, "http://host/photos/a&b/1234");
}

// Without this photo's page the snippet would link to nothing, or to another photo's page.
TEST_F(PhotoLinksTest, SnippetAfterAFailedPageCallGivesNoLink) {
  server.OnMethod("flickr.photos.getSizes", SizesAnswer({"Square", "Medium"}));

  server.OnMethod("flickr.urls.getUserPhotos", Fail("98", "Invalid auth token"));
  EXPECT_EQ(session.GetPhotoHtml(), "");
  EXPECT_EQ(session.m_errorCode, "98");

  session.m_pageUrl = "http://www.flickr.com/photos/me/777";
  EXPECT_EQ(session.GetPhotoHtml(), "");

  server.OnMethod("flickr.urls.getUserPhotos", Reply{.status = 500, .body = "oops"});
  EXPECT_EQ(session.GetPhotoHtml(), "");
  EXPECT_EQ(session.m_errorCode, "HTTP 500");
  EXPECT_EQ(session.m_lastError.call, "flickr.urls.getUserPhotos");
}

TEST_F(PhotoLinksTest, FailedSizesCallsGiveNoLink) {
  struct Case {
    const char* what;
    Reply reply;
    const char* errorCode;  // what the session holds afterwards
  };
  const Case cases[] = {
      {"service error", Fail("1", "Photo not found"), "1"},
      {"status 500", Reply{.status = 500, .body = "oops"}, "HTTP 500"},
      {"no Content-Length", Reply{.body = "<rsp stat=\"ok\"><sizes/></rsp>", .chunked = true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.m_errorCode = "earlier";
    session.m_imageUrl = "image before";
    session.m_htmlSnippet = "snippet before";
    server.OnMethod("flickr.photos.getSizes", c.reply);
    EXPECT_EQ(session.GetPhotoImageUrl(), "");
    EXPECT_EQ(session.GetPhotoHtml(), "");
    EXPECT_EQ(session.m_errorCode, c.errorCode);
    EXPECT_EQ(session.m_imageUrl, "image before");
    EXPECT_EQ(session.m_htmlSnippet, "snippet before");
  }
}

TEST_F(PhotoLinksTest, FailedPageCallGivesNoPageUrl) {
  session.m_pageUrl = "page before";
  server.OnMethod("flickr.urls.getUserPhotos", Fail("98", "Invalid auth token"));
  EXPECT_EQ(session.GetPhotoPageUrl(), "");
  EXPECT_EQ(session.m_pageUrl, "page before");
  EXPECT_EQ(session.m_errorMessage, "Invalid auth token");
}

TEST_F(PhotoLinksTest, UploadStatusFillsWhatTheAnswerHolds) {
  server.OnMethod("flickr.people.getUploadStatus",
                  Ok("\t<user id=\"12037949754@N01\" ispro=\"0\">\n\t\t<username>Bees</username>\n"
                     "\t\t<bandwidth max=\"2147483648\" used=\"383724\" maxbytes=\"2147483648\" "
                     "usedbytes=\"383724\" remainingbytes=\"2147099924\" unlimited=\"0\" />\n"
                     "\t\t<filesize max=\"10485760\" maxbytes=\"10485760\" maxkb=\"10240\" />\n"
                     "\t\t<sets created=\"2\" remaining=\"lots\" />\n\t</user>"));
  EXPECT_TRUE(session.GetUploadStatus());
  EXPECT_EQ(session.m_bandwidthMax, "2147483648");
  EXPECT_EQ(session.m_bandwidthUsed, "383724");
  EXPECT_EQ(session.m_fileSizeMax, "10485760");

  // Only a file size: the bandwidth figures stay as they were.
  server.OnMethod("flickr.people.getUploadStatus",
                  Ok("<user><filesize max=\"20971520\" /></user>"));
  EXPECT_TRUE(session.GetUploadStatus());
  EXPECT_EQ(session.m_fileSizeMax, "20971520");
  EXPECT_EQ(session.m_bandwidthMax, "2147483648");
  EXPECT_EQ(session.m_bandwidthUsed, "383724");

  server.OnMethod("flickr.people.getUploadStatus", Fail("98", "Invalid auth token"));
  EXPECT_FALSE(session.GetUploadStatus());
  EXPECT_EQ(session.m_errorCode, "98");
  EXPECT_EQ(session.m_fileSizeMax, "20971520");
}

// Against the sandbox service, after a real upload.
class PhotoLinksOnSandboxTest : public testing_support::SandboxSessionTest {};

TEST_F(PhotoLinksOnSandboxTest, LinksLeadToTheUploadedPhoto) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  const std::string nsid = service.DefaultUser().nsid;
  const std::string page = session->GetPhotoPageUrl();
  EXPECT_EQ(page, service.BaseUrl() + "/photos/" + nsid + "/" + session->m_photoId);

  // The image URL is the original, and it serves the uploaded bytes.
  const std::string image = session->GetPhotoImageUrl();
  ASSERT_EQ(image.rfind(service.BaseUrl(), 0), 0u) << image;
  flickr::HttpRequest request(*session->m_hConnect, "GET", image.substr(service.BaseUrl().size()));
  ASSERT_TRUE(request.Send());
  EXPECT_EQ(request.QueryNumber(flickr::HttpQuery::StatusCode), 200u);
  EXPECT_EQ(request.Answer(), service.FindPhoto(session->m_photoId)->bytes);

  // The snippet shows the Medium size (500 pixels on the long side) and links to the page.
  const std::string html = session->GetPhotoHtml();
  EXPECT_EQ(
      html.rfind("<a href=\"" + page + "\" title=\"Klipso Capture for Flickr\"><img src=\"", 0), 0u)
      << html;
  EXPECT_NE(html.find("\" width=\"500\" height=\"375\" /></a>"), std::string::npos) << html;
  EXPECT_EQ(html.find(image), std::string::npos) << "the snippet shows the original: " << html;
}

TEST_F(PhotoLinksOnSandboxTest, SnippetAfterAFailedPageCallNeverLinksTheEarlierPhoto) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  const std::string earlier = session->GetPhotoPageUrl();
  ASSERT_FALSE(earlier.empty());

  ASSERT_NO_FATAL_FAILURE(Upload());
  service.SetFault("flickr.urls.getUserPhotos", {.errorCode = 98});
  EXPECT_EQ(session->GetPhotoHtml(), "");
  EXPECT_EQ(session->m_errorCode, "98");
}

TEST_F(PhotoLinksOnSandboxTest, UploadStatusReadsTheAccountLimits) {
  ASSERT_NO_FATAL_FAILURE(Upload());
  ASSERT_TRUE(session->GetUploadStatus());
  EXPECT_EQ(session->m_bandwidthMax, "104857600");
  EXPECT_EQ(session->m_fileSizeMax, "20971520");
  EXPECT_EQ(session->m_bandwidthUsed,
            std::to_string(service.FindPhoto(session->m_photoId)->bytes.size()));
}

}  // namespace
