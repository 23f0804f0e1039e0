/*
 * Pins the exact text of request URLs and of the signatures that go with them. BuildRequestUrl
 * writes the parameters in the caller's order, while the signature covers the secret followed by
 * each name and value, sorted by name and joined without separators. The third argument picks
 * /services/auth/ instead of /services/rest/, and the fourth appends api_sig. Expected signatures
 * are built by hand and hashed with Md5Hex, so a fault in Md5Hex itself would not show here.
 */
#include "flickr/request_url.h"

#include <gtest/gtest.h>

#include <vector>

#include "flickr/md5.h"

namespace {

using flickr::BuildRequestUrl;
using flickr::RequestParam;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kSecret[] = "fedcba9876543210";

TEST(RequestUrlTest, GetFrobUrlAndSignedText) {
  const std::vector<RequestParam> params = {{"method", "flickr.auth.getfrob"}, {"api_key", kKey}};
  // The signed text puts api_key before method, although the URL below keeps method first as the
  // caller gave it.
  const std::string signedText =
      std::string(kSecret) + "api_key" + kKey + "method" + "flickr.auth.getfrob";
  EXPECT_EQ(BuildRequestUrl(kSecret, params, false, true),
            std::string("/services/rest/?method=flickr.auth.getfrob&api_key=") + kKey +
                "&api_sig=" + flickr::Md5Hex(signedText));
}

TEST(RequestUrlTest, AuthorizationPageKeepsCallerOrderAndSignsSortedOrder) {
  const std::vector<RequestParam> params = {
      {"api_key", kKey}, {"perms", "write"}, {"frob", "123-456"}};
  const std::string signedText =
      std::string(kSecret) + "api_key" + kKey + "frob" + "123-456" + "perms" + "write";
  EXPECT_EQ(BuildRequestUrl(kSecret, params, true, true),
            std::string("/services/auth/?api_key=") + kKey +
                "&perms=write&frob=123-456&api_sig=" + flickr::Md5Hex(signedText));
}

TEST(RequestUrlTest, UnsignedCheckTokenCarriesNoSignature) {
  const std::vector<RequestParam> params = {
      {"api_key", kKey}, {"auth_token", "72157-abc"}, {"method", "flickr.auth.checkToken"}};
  // The secret is passed here too; only the last argument decides whether api_sig is appended.
  EXPECT_EQ(BuildRequestUrl(kSecret, params, false, false),
            std::string("/services/rest/?api_key=") + kKey +
                "&auth_token=72157-abc&method=flickr.auth.checkToken");
}

TEST(RequestUrlTest, NoParametersGiveTheBarePath) {
  // With nothing to append, the path must not end in a question mark.
  EXPECT_EQ(BuildRequestUrl(kSecret, {}, false, false), "/services/rest/");
  EXPECT_EQ(BuildRequestUrl(kSecret, {}, true, false), "/services/auth/");
}

TEST(SignParameters, SortsNamesByteWise) {
  struct Case {
    std::vector<RequestParam> params;
    std::string expectedText;  // after the secret
  };
  // Every list is given out of sorted order, so a signer that kept the caller's order would fail
  // each case.
  const Case cases[] = {
      // "p" sorts before "u".
      {{{"auth_token", "T"}, {"api_key", "K"}}, "api_keyKauth_tokenT"},
      // The underscore (0x5F) sorts before "s" (0x73).
      {{{"photoset_id", "S"}, {"photo_id", "P"}}, "photo_idPphotoset_idS"},
      // Capitals sort before the underscore, the underscore before small letters.
      {{{"a_b", "1"}, {"aB", "2"}, {"ab", "3"}}, "aB2a_b1ab3"},
      // A name that is the prefix of another sorts first.
      {{{"photos", "2"}, {"photo", "1"}}, "photo1photos2"},
      // An empty value still contributes its name.
      {{{"zzz", ""}, {"empty", ""}}, "emptyzzz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flickr::SignParameters(kSecret, c.params),
              flickr::Md5Hex(std::string(kSecret) + c.expectedText))
        << c.expectedText;
  }
}

TEST(RequestUrlTest, AnotherOrderGivesAnotherUrlButTheSameSignature) {
  const std::vector<RequestParam> one = {
      {"method", "flickr.photos.getSizes"}, {"api_key", kKey}, {"photo_id", "42"}};
  const std::vector<RequestParam> other = {
      {"photo_id", "42"}, {"method", "flickr.photos.getSizes"}, {"api_key", kKey}};
  const std::string a = BuildRequestUrl(kSecret, one, false, true);
  const std::string b = BuildRequestUrl(kSecret, other, false, true);
  EXPECT_NE(a, b);
  // api_sig is the last parameter, so the text from there to the end is the signature alone.
  EXPECT_EQ(a.substr(a.find("api_sig=")), b.substr(b.find("api_sig=")));
}

TEST(RequestUrlTest, EmptyValueGivesNameAndEqualsSign) {
  const std::vector<RequestParam> params = {{"api_key", kKey}, {"auth_token", ""}};
  const std::string url = BuildRequestUrl(kSecret, params, false, false);
  // The parameter is kept although it has no value; dropping it would make the URL disagree with a
  // signature, which counts the name even when the value is empty.
  EXPECT_TRUE(url.ends_with("&auth_token=")) << url;
}

TEST(RequestUrlTest, SpecialCharactersAreEncodedInTheUrlButSignedRaw) {
  // A hand-edited token must not be able to add parameters or break the request line.
  const std::string value = "a&b= c\u00e9";
  const std::vector<RequestParam> params = {{"auth_token", value}};
  const std::string url = BuildRequestUrl(kSecret, params, false, true);
  // The signature takes the value as it was before encoding. In the URL the accented letter
  // becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(url, "/services/rest/?auth_token=a%26b%3D%20c%C3%A9&api_sig=" +
                     flickr::Md5Hex(std::string(kSecret) + "auth_token" + value));
}

TEST(PercentEncode, LeavesUnreservedCharactersAlone) {
  EXPECT_EQ(flickr::PercentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(flickr::PercentEncode("/?#[]@!$'()*+,;\"%"),
            "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2B%2C%3B%22%25");
  // The explicit length 3 keeps the embedded zero byte, which would otherwise end the string. The
  // byte 0xFF must give %FF, which goes wrong if a negative char is widened before it is
  // formatted.
  EXPECT_EQ(flickr::PercentEncode(std::string("\n\0\xff", 3)), "%0A%00%FF");
}

}  // namespace
