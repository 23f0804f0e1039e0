#include "flickr/md5.h"

#include <gtest/gtest.h>

namespace {

struct Md5Case {
  const char* input;
  const char* hex;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890"
     "123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Hex, MatchesTheRfc1321TestSuite) {
  for (const auto& c : kRfc1321Suite) EXPECT_EQ(flickr::Md5Hex(c.input), c.hex) << c.input;
}

TEST(Md5Hex, PaddingBoundaries) {
  // 55, 56 and 64 bytes are where the length field does or does not fit in the last block.
  EXPECT_EQ(flickr::Md5Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(flickr::Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(flickr::Md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(Md5Hex, HashesTheUtf8BytesOfTheText) {
  // U+00E9 is C3 A9 in UTF-8; an 8-bit code page would hash the single byte E9 instead.
  EXPECT_EQ(flickr::Md5Hex("\u00e9"), "66ddcd97cfdeabb2f6fb8a999b4bc76f");
}

}  // namespace
