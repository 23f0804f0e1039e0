#include "settings/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace settings;

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // RFC 4648, section 10, and bytes that use the two last letters of the alphabet.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf\x00", 4), "+/+/AA=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
  }

  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
  const char* const rejected[] = {
      "Zg",            // not padded
      "Zg=",           // padded short
      "Zm9vY",         // length not a multiple of four
      "Zh==",          // unused bits set: another text for "f"
      "Zm9=",          // likewise for "fo"
      "Z===",          // three pads
      "Zg==Zg==",      // padding inside
      "Zm9v\r\n",      // line break
      "Zm 9v",         // blank
      "Zm9-",          // URL-safe alphabet
      "Zm9_",          // URL-safe alphabet
      "72157623-abc",  // what a clear-text token looks like
  };
  for (const char* text : rejected) EXPECT_FALSE(Base64Decode(text)) << text;
}

}  // namespace
