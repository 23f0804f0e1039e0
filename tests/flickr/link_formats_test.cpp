/*
 * Checks the Markdown and BBCode text that shows a photo's image and links it to the photo's page.
 * Titles and addresses are kept from ending the markup in two ways: a Markdown title has its
 * brackets, parentheses and backslashes escaped and its line breaks turned into spaces, while
 * addresses are percent-encoded.
 */
#include "flickr/link_formats.h"

#include <gtest/gtest.h>

namespace {

constexpr char kImage[] = "https://live.staticflickr.com/65535/1234_0dd3c2e7a3.jpg";
constexpr char kPage[] = "https://www.flickr.com/photos/12037949754@N01/1234";

TEST(LinkFormatsTest, MarkdownTitleCannotEndTheLinkEarly) {
  struct Case {
    const char* what;
    std::string title;
    std::string shownTitle;  // as it stands between "[![" and "]("
  };
  // The backslash itself has to be escaped too. With only the bracket escaped, end\] would become
  // end\\], where the two backslashes stand for one and the bracket then ends the text early.
  const Case cases[] = {
      {"plain", "Release notes", "Release notes"},
      {"brackets", "[draft] v2", "\\[draft\\] v2"},
      {"parentheses", "Build (nightly)", "Build \\(nightly\\)"},
      {"a whole link", "![x](http://other/)", "!\\[x\\]\\(http://other/\\)"},
      {"backslashes", "C:\\Temp\\a", "C:\\\\Temp\\\\a"},
      {"a backslash before a bracket", "end\\]", "end\\\\\\]"},
      {"line feed", "one\ntwo", "one two"},
      {"carriage return", "one\rtwo", "one two"},
      {"CR LF is one break", "one\r\ntwo", "one two"},
      {"LF CR is two breaks", "one\n\rtwo", "one  two"},
      {"a blank line", "one\n\ntwo", "one  two"},
      {"non-ASCII stays as it is", "Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x93\xB7",
       "Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x93\xB7"},
      {"other markup stays", "*bold* _it_ `code` <b>&amp;", "*bold* _it_ `code` <b>&amp;"},
      {"empty", "", "Klipso Capture"},
      {"a blank is a title", " ", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(flickr::MarkdownImageLink(c.title, kImage, kPage),
              "[![" + c.shownTitle + "](" + kImage + ")](" + kPage + ")");
  }
}

TEST(LinkFormatsTest, BBCodeLinksTheImageToThePage) {
  EXPECT_EQ(flickr::BBCodeImageLink(kImage, kPage),
            std::string("[url=") + kPage + "][img]" + kImage + "[/img][/url]");
}

// Addresses come from the service: a character that would close the markup around it is
// percent-encoded; anything else, non-ASCII included, is left as sent.
TEST(LinkFormatsTest, AddressesCannotCloseTheMarkupAroundThem) {
  const std::string image = "http://h/a b(1)<2>[3]\x7F\xC3\xA9.jpg";
  EXPECT_EQ(
      flickr::MarkdownImageLink("t", image, "http://h/p)](http://evil/"),
      "[![t](http://h/a%20b%281%29%3C2%3E[3]%7F\xC3\xA9.jpg)](http://h/p%29]%28http://evil/)");
  // The same image address comes out differently here: square brackets are the markup in BBCode,
  // so [3] becomes %5B3%5D while (1) and <2> stay, the reverse of Markdown above.
  EXPECT_EQ(flickr::BBCodeImageLink(image, "http://h/p][url=http://evil/"),
            "[url=http://h/p%5D%5Burl=http://evil/][img]http://h/a%20b(1)<2>%5B3%5D%7F\xC3\xA9.jpg"
            "[/img][/url]");
}

}  // namespace
