// api_sig: MD5 of the shared secret and the sorted name/value pairs, over the decoded values as
// UTF-8 bytes, verified wherever it is sent.

#include <gtest/gtest.h>

#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

using SignatureTest = SandboxTest;

TEST_F(SignatureTest, KnownSignaturesAreAcceptedAndOthersRefused) {
  // Precomputed with an independent MD5 over secret + "api_key<key>method<method>", and over the
  // same text with a non-ASCII value taken as UTF-8 (the Latin-1 bytes give another digest).
  struct Case {
    const char* what;
    std::string query;
    const char* stat;
    int code;
  } cases[] = {
      {"ascii",
       "method=flickr.auth.getfrob&api_key=0123456789abcdef0123456789abcdef"
       "&api_sig=51ec3bfa5c30688233923041fa89294e",
       "ok", 0},
      {"utf-8 value, percent-encoded",
       "method=flickr.auth.getFrob&api_key=0123456789abcdef0123456789abcdef"
       "&extra=Gr%C3%BC%C3%9Fe%20%C3%BCnd%20K%C3%BCsse&api_sig=995b1028a46c2b199efa4cd6fedf6936",
       "ok", 0},
      {"the same value hashed as Latin-1",
       "method=flickr.auth.getFrob&api_key=0123456789abcdef0123456789abcdef"
       "&extra=Gr%C3%BC%C3%9Fe%20%C3%BCnd%20K%C3%BCsse&api_sig=812307a9057c3c157821f989673a5311",
       "fail", 96},
      {"one digit off",
       "method=flickr.auth.getfrob&api_key=0123456789abcdef0123456789abcdef"
       "&api_sig=51ec3bfa5c30688233923041fa89294f",
       "fail", 96},
      {"parameters in another order",
       "api_key=0123456789abcdef0123456789abcdef&api_sig=51ec3bfa5c30688233923041fa89294e"
       "&method=flickr.auth.getfrob",
       "ok", 0},
  };
  for (const auto& c : cases) {
    HttpAnswer answer = Get("/services/rest/?" + c.query);
    Rsp rsp = ParseRsp(answer.body);
    EXPECT_EQ(rsp.stat, c.stat) << c.what << ": " << answer.body;
    EXPECT_EQ(rsp.code, c.code) << c.what;
  }
}

TEST_F(SignatureTest, UnsignedCallsThatTheProgramSendsUnsignedAreAccepted) {
  const std::string token = WriteToken();
  EXPECT_EQ(Rest({{"api_key", kApiKey},
                  {"auth_token", token},
                  {"method", "flickr.people.getUploadStatus"}},
                 false)
                .stat,
            "ok");
  // A signature that is sent is checked even where none is needed.
  HttpAnswer answer =
      Get(RestTarget(
              {{"api_key", kApiKey}, {"auth_token", token}, {"method", "flickr.auth.checkToken"}},
              false) +
          "&api_sig=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(ParseRsp(answer.body).code, 96);
}

}  // namespace
}  // namespace sandbox_test
