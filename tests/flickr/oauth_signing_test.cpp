#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "flickr/oauth_signing.h"

// The expected values below are published ones: the OAuth test cases page
// (wiki.oauth.net/w/page/TestCases), RFC 5849 sections 1.2 and 3.4.1, the "Creating a signature"
// guide of a large OAuth 1.0a service, the service's own "User Authentication" page and the
// request-token example of the "OAuth and Flickr" tutorial (wackylabs.net) with the values a
// client library's tests publish for it.

namespace {

using namespace flickr;

std::vector<RequestParam> WithoutSignature(std::vector<RequestParam> params) {
  std::erase_if(params, [](const RequestParam& p) { return p.name == "oauth_signature"; });
  return params;
}

TEST(OAuthSigning, PercentEncodingKeepsOnlyUnreservedCharactersOverUtf8) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const Case cases[] = {
      {"abcABC123", "abcABC123"},    {"-._~", "-._~"}, {"%", "%25"}, {"+", "%2B"},
      {"&=*", "%26%3D%2A"},          {"\n", "%0A"},    {" ", "%20"}, {"\x7F", "%7F"},
      {"\xC2\x80", "%C2%80"},         // U+0080
      {"\xE3\x80\x81", "%E3%80%81"},  // U+3001
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.text), c.encoded) << c.text;
}

TEST(OAuthSigning, NormalizationSortsByEncodedNameThenEncodedValue) {
  struct Case {
    const char* form;
    const char* normalized;
  };
  const Case cases[] = {
      {"name", "name="},
      {"a=b", "a=b"},
      {"a=b&c=d", "a=b&c=d"},
      {"a=x!y&a=x+y", "a=x%20y&a=x%21y"},
      {"x!y=a&x=a", "x=a&x%21y=a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeOAuthParameters(ParseFormEncoded(c.form)), c.normalized) << c.form;
  }
}

TEST(OAuthSigning, BaseStringOfTheRfcExampleWithRepeatedAndEscapedParameters) {
  // The fully decoded parameters of the RFC's example request, in the order it lists them.
  const std::vector<RequestParam> params = {
      {"b5", "=%3D"},
      {"a3", "a"},
      {"c@", ""},
      {"a2", "r b"},
      {"oauth_consumer_key", "9djdj82h48djs9d2"},
      {"oauth_token", "kkk9d7dh3k39sjv7"},
      {"oauth_signature_method", "HMAC-SHA1"},
      {"oauth_timestamp", "137131201"},
      {"oauth_nonce", "7d8f3e4a"},
      {"c2", ""},
      {"a3", "2 q"},
  };
  EXPECT_EQ(OAuthSignatureBaseString("POST", "http://example.com/request", params),
            "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q"
            "%26a3%3Da%26b5%3D%253D%25253D%26c%2540%3D%26c2%3D%26oauth_consumer_"
            "key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_m"
            "ethod%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk"
            "9d7dh3k39sjv7");
}

TEST(OAuthSigning, BaseStringUriHasSmallLettersAndOnlyANonDefaultPort) {
  EXPECT_EQ(OAuthBaseStringUri(ApiEndpoint{"http", "EXAMPLE.COM", 80}, "/r%20v/X"),
            "http://example.com/r%20v/X");
  EXPECT_EQ(OAuthBaseStringUri(ApiEndpoint{"https", "www.example.net", 8080}, "/"),
            "https://www.example.net:8080/");
  EXPECT_EQ(OAuthBaseStringUri(ApiEndpoint{"https", "www.flickr.com", 443},
                               "/services/oauth/request_token"),
            "https://www.flickr.com/services/oauth/request_token");
}

TEST(OAuthSigning, BaseStringsOfTheTestCasesLeaveTheSignatureOut) {
  EXPECT_EQ(OAuthSignatureBaseString("GET", "http://example.com", ParseFormEncoded("n=v")),
            "GET&http%3A%2F%2Fexample.com&n%3Dv");
  EXPECT_EQ(OAuthSignatureBaseString(
                "POST", "https://photos.example.net/request_token",
                ParseFormEncoded("oauth_version=1.0&oauth_consumer_key=dpf43f3p2l4k3l03"
                                 "&oauth_timestamp=1191242090&oauth_nonce=hsu94j3884jdopsl"
                                 "&oauth_signature_method=PLAINTEXT&oauth_signature=ignored")),
            "POST&https%3A%2F%2Fphotos.example.net%2Frequest_token&oauth_consumer_key%"
            "3Ddpf43f3p2l4k3l03%26oauth_nonce%3Dhsu94j3884jdopsl%26oauth_signature_method%"
            "3DPLAINTEXT%26oauth_timestamp%3D1191242090%26oauth_version%3D1.0");
}

TEST(OAuthSigning, HmacSha1KnownAnswers) {
  struct Case {
    const char* consumerSecret;
    const char* tokenSecret;
    const char* baseString;
    const char* signature;
  };
  const Case cases[] = {
      {"cs", "", "bs", "egQqG5AJep5sJ7anhXju1unge2I="},
      {"cs", "ts", "bs", "VZVjXceV7JgPq/dOTnNmEfO0Fv8="},
      {"kd94hf93k423kf44", "pfkkdhi9sl3r4s00",
       "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%"
       "3Ddpf43f3p2l4k3l03%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-"
       "SHA1%26oauth_timestamp%3D1191242096%26oauth_token%3Dnnch734d00sl2jdk%26oauth_version%"
       "3D1.0%26size%3Doriginal",
       "tR3+Ty81lMeYAr/Fid0kMTYa/WM="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HmacSha1Base64(OAuthSigningKey(c.consumerSecret, c.tokenSecret), c.baseString),
              c.signature)
        << c.baseString;
  }

  // The same photo request from its parameters, with the signature it is sent with left out.
  const auto params = ParseFormEncoded(
      "file=vacation.jpg&size=original&oauth_version=1.0&oauth_consumer_key=dpf43f3p2l4k3l03"
      "&oauth_token=nnch734d00sl2jdk&oauth_timestamp=1191242096&oauth_nonce=kllo9940pd9333jh"
      "&oauth_signature=ignored&oauth_signature_method=HMAC-SHA1");
  EXPECT_EQ(OAuthSignature("GET", "http://photos.example.net/photos", params, "kd94hf93k423kf44",
                           "pfkkdhi9sl3r4s00"),
            "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
}

TEST(OAuthSigning, SigningKeyEncodesBothSecrets) {
  EXPECT_EQ(OAuthSigningKey("kd94hf93k423kf44", ""), "kd94hf93k423kf44&");
  EXPECT_EQ(OAuthSigningKey("a&b c", "d/e=\xC3\xA9"), "a%26b%20c&d%2Fe%3D%C3%A9");
}

TEST(OAuthSigning, RfcThreeLeggedExampleSignatures) {
  // Temporary credentials: client credentials only, so the token secret is empty.
  EXPECT_EQ(OAuthSignature("POST", "https://photos.example.net/initiate",
                           std::vector<RequestParam>{
                               {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                               {"oauth_signature_method", "HMAC-SHA1"},
                               {"oauth_timestamp", "137131200"},
                               {"oauth_nonce", "wIjqoS"},
                               {"oauth_callback", "http://printer.example.com/ready"},
                           },
                           "kd94hf93k423kf44", ""),
            "74KNZJeDHnMBp0EMJ9ZHt/XKycU=");
  // Token credentials: signed with the temporary credentials' secret, verifier included.
  EXPECT_EQ(OAuthSignature("POST", "https://photos.example.net/token",
                           std::vector<RequestParam>{
                               {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                               {"oauth_token", "hh5s93j4hdidpola"},
                               {"oauth_signature_method", "HMAC-SHA1"},
                               {"oauth_timestamp", "137131201"},
                               {"oauth_nonce", "walatlh"},
                               {"oauth_verifier", "hfdp7dh39dks9884"},
                           },
                           "kd94hf93k423kf44", "hdhd0244k9j7ao03"),
            "gKgrFCywp7rO0OXSjdot/IHF7IU=");
  // The protected resource: query parameters count as much as the protocol ones.
  EXPECT_EQ(OAuthSignature("GET", "http://photos.example.net/photos",
                           std::vector<RequestParam>{
                               {"file", "vacation.jpg"},
                               {"size", "original"},
                               {"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                               {"oauth_token", "nnch734d00sl2jdk"},
                               {"oauth_signature_method", "HMAC-SHA1"},
                               {"oauth_timestamp", "137131202"},
                               {"oauth_nonce", "chapoH"},
                           },
                           "kd94hf93k423kf44", "pfkkdhi9sl3r4s00"),
            "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
}

TEST(OAuthSigning, SignedRequestWithEscapedValuesMatchesThePublishedGuide) {
  const std::vector<RequestParam> request = {
      {"include_entities", "true"},
      {"status", "Hello Ladies + Gentlemen, a signed OAuth request!"},
  };
  const OAuthCredentials credentials{"xvz1evFS4wEEPTGEFPHBog",
                                     "kAcSOqF21Fu85e7zjz7ZN2U4ZRhfV3WpwPAoE3Z7kBw",
                                     "370773112-GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb",
                                     "LswwdoUaIvS8ltyTt5jkRh4J50vUPVVHtR2YPi5kE"};
  const OAuthStamp stamp{"kYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg", "1318622958"};
  const std::string uri = "https://api.twitter.com/1/statuses/update.json";

  const auto protocol = SignOAuthRequest("POST", uri, request, credentials, stamp);
  std::vector<std::string> names;
  for (const RequestParam& p : protocol) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"oauth_consumer_key", "oauth_nonce",
                                             "oauth_signature_method", "oauth_timestamp",
                                             "oauth_token", "oauth_version", "oauth_signature"}));
  EXPECT_EQ(FindParam(protocol, "oauth_signature"), "tnnArxj06cWHq44gCs1OSKk/jLY=");

  std::vector<RequestParam> all = request;
  all.insert(all.end(), protocol.begin(), protocol.end());
  EXPECT_EQ(OAuthSignatureBaseString("POST", uri, all),
            "POST&https%3A%2F%2Fapi.twitter.com%2F1%2Fstatuses%2Fupdate.json&include_entities%"
            "3Dtrue%26oauth_consumer_key%3Dxvz1evFS4wEEPTGEFPHBog%26oauth_nonce%"
            "3DkYjzVBB8Y0ZFabxSWbWovY3uYSQ2pTgmZeNu2VS4cg%26oauth_signature_method%3DHMAC-"
            "SHA1%26oauth_timestamp%3D1318622958%26oauth_token%3D370773112-"
            "GmHxMAgYyLbNEtIKZeRNFsMKPR9EyMZeS9weJAEb%26oauth_version%3D1.0%26status%"
            "3DHello%2520Ladies%2520%252B%2520Gentlemen%252C%2520a%2520signed%2520OAuth%"
            "2520request%2521");
}

TEST(OAuthSigning, RequestTokenStepOfTheService) {
  // The service's own page publishes the base string of its request-token example.
  const OAuthCredentials application{"653e7a6ecc1d528c516cc8f92cf98611", "not published", "", ""};
  const auto documented = SignOAuthRequest(
      "GET", "https://www.flickr.com/services/oauth/request_token", {}, application,
      OAuthStamp{"95613465", "1305586162"}, OAuthExtras{.callback = "http://www.example.com"});
  EXPECT_EQ(OAuthSignatureBaseString("GET", "https://www.flickr.com/services/oauth/request_token",
                                     WithoutSignature(documented)),
            "GET&https%3A%2F%2Fwww.flickr.com%2Fservices%2Foauth%2Frequest_token&oauth_callback%"
            "3Dhttp%253A%252F%252Fwww.example.com%26oauth_consumer_key%"
            "3D653e7a6ecc1d528c516cc8f92cf98611%26oauth_nonce%3D95613465%26oauth_signature_"
            "method%3DHMAC-SHA1%26oauth_timestamp%3D1305586162%26oauth_version%3D1.0");
  EXPECT_EQ(FindParam(documented, "oauth_token"), std::nullopt);
  EXPECT_EQ(FindParam(documented, "oauth_verifier"), std::nullopt);

  // The tutorial's key pair, published so that signatures can be checked against it.
  const OAuthStamp stamp{"C2F26CD5C075BA9050AD8EE90644CF29", "1316657628"};
  const OAuthExtras extras{.callback = "http://www.wackylabs.net/oauth/test"};
  const std::string uri = "http://www.flickr.com/services/oauth/request_token";
  OAuthCredentials tutorial{"768fe946d252b119746fda82e1599980", "1a3c208e172d3edc", "", ""};
  EXPECT_EQ(FindParam(SignOAuthRequest("GET", uri, {}, tutorial, stamp, extras), "oauth_signature"),
            "0fhNGlzpFNAsTme/hDfUb5HPB5U=");
  tutorial.tokenSecret = "token12345secret";
  EXPECT_EQ(FindParam(SignOAuthRequest("GET", uri, {}, tutorial, stamp, extras), "oauth_signature"),
            "dXyfrCetFSTpzD3djSrkFhj0MIQ=");
}

TEST(OAuthSigning, NonAsciiValuesAreSignedOverTheirUtf8Bytes) {
  // "Tōkyō 東京 & more" as a title: each UTF-8 byte is escaped, then escaped again in the base
  // string, so the service sees exactly the text the user typed.
  const std::vector<RequestParam> request = {{"title", "T\xC5\x8Dky\xC5\x8D \xE6\x9D\xB1 & more"}};
  const OAuthCredentials credentials{"key", "secret", "token", "token secret"};
  const auto protocol = SignOAuthRequest("POST", "https://up.flickr.com/services/upload/", request,
                                         credentials, OAuthStamp{"nonce", "1"});
  std::vector<RequestParam> all = request;
  all.insert(all.end(), protocol.begin(), protocol.end());
  const std::string base =
      OAuthSignatureBaseString("POST", "https://up.flickr.com/services/upload/", all);
  EXPECT_NE(base.find("title%3DT%25C5%258Dky%25C5%258D%2520%25E6%259D%25B1%2520%2526%2520more"),
            std::string::npos)
      << base;
  EXPECT_TRUE(VerifyOAuthSignature("POST", "https://up.flickr.com/services/upload/", all, "secret",
                                   "token secret"));
}

TEST(OAuthSigning, VerificationRefusesEveryChange) {
  const std::string uri = "https://api.flickr.com/services/rest/";
  const std::vector<RequestParam> request = {{"method", "flickr.test.login"}, {"x", "1"}};
  const OAuthCredentials credentials{"key", "secret", "token", "tsecret"};
  const auto protocol =
      SignOAuthRequest("GET", uri, request, credentials, OAuthStamp{"abc", "1700000000"});
  std::vector<RequestParam> all = request;
  all.insert(all.end(), protocol.begin(), protocol.end());
  ASSERT_TRUE(VerifyOAuthSignature("GET", uri, all, "secret", "tsecret"));

  EXPECT_FALSE(VerifyOAuthSignature("POST", uri, all, "secret", "tsecret"));
  EXPECT_FALSE(VerifyOAuthSignature("GET", uri + "x", all, "secret", "tsecret"));
  EXPECT_FALSE(VerifyOAuthSignature("GET", uri, all, "secret", "other"));
  EXPECT_FALSE(VerifyOAuthSignature("GET", uri, all, "other", "tsecret"));
  auto changed = all;
  changed[1].value = "2";
  EXPECT_FALSE(VerifyOAuthSignature("GET", uri, changed, "secret", "tsecret"));
  auto added = all;
  added.push_back({"extra", ""});
  EXPECT_FALSE(VerifyOAuthSignature("GET", uri, added, "secret", "tsecret"));
  EXPECT_FALSE(VerifyOAuthSignature("GET", uri, WithoutSignature(all), "secret", "tsecret"));
}

TEST(OAuthSigning, FreshStampsHaveRandomHexNoncesAndTheCurrentTime) {
  const auto first = OAuthStamp::Fresh();
  const auto second = OAuthStamp::Fresh();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_EQ(first->nonce.size(), 32u);
  EXPECT_EQ(first->nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  const long long now = static_cast<long long>(std::time(nullptr));
  const long long stamped = std::atoll(first->timestamp.c_str());
  EXPECT_LE(std::llabs(now - stamped), 5);
}

TEST(OAuthSigning, FormDecodingOfServiceAnswers) {
  const auto params = ParseFormEncoded(
      "fullname=Ada%20Example&oauth_token=72157600000000000-0123456789abcdef"
      "&oauth_token_secret=0123456789abcdef&user_nsid=12345678%40N00&username=ada+example"
      "&flag&&broken=%G1%");
  EXPECT_EQ(FindParam(params, "fullname"), "Ada Example");
  EXPECT_EQ(FindParam(params, "user_nsid"), "12345678@N00");
  EXPECT_EQ(FindParam(params, "username"), "ada example");
  EXPECT_EQ(FindParam(params, "flag"), "");
  EXPECT_EQ(FindParam(params, "broken"), "%G1%");
  EXPECT_EQ(FindParam(params, "missing"), std::nullopt);
  EXPECT_EQ(params.size(), 7u);
}

}  // namespace
