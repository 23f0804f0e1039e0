// The multipart reader on its own: RFC 2046 bodies as clients write them.

#include "flickr-sandbox/form_data.h"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

const std::string kB = "--MULTI-PARTS-FORM-DATA-BOUNDARY";

TEST(FormDataTest, ReadsBodiesWithAndWithoutLineBreakAfterTheClose) {
  const std::string part = "--" + kB + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n" +
                           "Content-Disposition: form-data; name=\"title\"\r\n\r\nA\r\nB\r\n";
  const std::string file = "--" + kB +
                           "\r\nContent-Disposition: form-data; name=\"photo\"; "
                           "filename=\"C:\\a\\\"b.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
                           std::string("\0\r\n--x", 6) + "\r\n";
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"bare close", part + file + "--" + kB + "--"},
      {"close with line break and epilogue", part + file + "--" + kB + "--\r\nepilogue"},
      {"preamble", "preamble text\r\n" + part + file + "--" + kB + "--"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parts = ParseMultipart(c.body, kB, &error);
    ASSERT_TRUE(parts) << c.what << ": " << error;
    ASSERT_EQ(parts->size(), 2u) << c.what;
    EXPECT_EQ((*parts)[0].name, "title");
    EXPECT_EQ((*parts)[0].value, "A\r\nB") << c.what;
    EXPECT_EQ((*parts)[0].contentType, "text/plain; charset=\"utf-8\"");
    EXPECT_EQ((*parts)[1].name, "photo");
    EXPECT_EQ((*parts)[1].fileName, "C:\\a\\");  // a quote ends the name; backslashes are kept
    EXPECT_EQ((*parts)[1].value, std::string("\0\r\n--x", 6)) << c.what;
  }
}

TEST(FormDataTest, RefusesBodiesWithoutProperDelimiters) {
  const std::string part =
      "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n";
  for (const std::string& body : {part, std::string("no delimiter at all"),
                                  "--" + kB + "Content-Disposition: x\r\n\r\n--" + kB + "--",
                                  "--" + kB + "\r\nContent-Disposition: form-data"}) {
    EXPECT_FALSE(ParseMultipart(body, kB)) << body;
  }
}

TEST(FormDataTest, BoundaryAndQueryDecoding) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY"),
            "--MULTI-PARTS-FORM-DATA-BOUNDARY");
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
  EXPECT_FALSE(MultipartBoundary("text/plain; boundary=x"));
  auto pairs = ParseQueryString("a=1&b=x%20y+z&c&d=%C3%BC%zz&&e=");
  NameValues expected{{"a", "1"}, {"b", "x y z"}, {"c", ""}, {"d", "\xC3\xBC%zz"}, {"e", ""}};
  EXPECT_EQ(pairs, expected);
}

}  // namespace
}  // namespace sandbox
