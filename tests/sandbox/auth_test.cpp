// The frob/token authorization: getFrob, the authorization page and its grant, getToken and
// checkToken, with the checks the service makes on the way.

#include <gtest/gtest.h>

#include "flickr-sandbox/form_data.h"
#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

class AuthTest : public SandboxTest {
 protected:
  std::string NewFrob() {
    Rsp rsp = Rest({{"method", "flickr.auth.getfrob"}, {"api_key", kApiKey}}, true);
    EXPECT_EQ(rsp.stat, "ok") << rsp.msg;
    return rsp.Child("frob").text().as_string();
  }
  Params PageParams(const std::string& frob) {
    return {{"api_key", kApiKey}, {"perms", "write"}, {"frob", frob}};
  }
  // Presses the page's Authorize button the way a browser submits its form.
  HttpAnswer PressAuthorize(const std::string& frob, const std::string& decision = "allow") {
    Params params = PageParams(frob);
    std::string form;
    for (const auto& p : params) {
      form += p.name + "=" + flickr::PercentEncode(p.value) + "&";
    }
    form += "api_sig=" + flickr::SignParameters(kSecret, params) + "&decision=" + decision;
    return Post("/services/auth/", form, "application/x-www-form-urlencoded");
  }
  Rsp GetToken(const std::string& frob) {
    return Rest({{"method", "flickr.auth.getToken"}, {"api_key", kApiKey}, {"frob", frob}}, true);
  }
};

TEST_F(AuthTest, AnswersComeInTheRealEnvelopeWithContentLength) {
  HttpAnswer answer =
      Get(RestTarget({{"method", "flickr.auth.getfrob"}, {"api_key", kApiKey}}, true));
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(
      answer.body.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n", 0), 0u)
      << answer.body;
  EXPECT_EQ(answer.Header("Content-Length"), std::to_string(answer.body.size()));
  EXPECT_NE(answer.Header("Content-Type").find("text/xml"), std::string::npos);
  Rsp rsp = ParseRsp(answer.body);
  EXPECT_FALSE(std::string(rsp.Child("frob").text().as_string()).empty());
}

TEST_F(AuthTest, GrantThroughThePageGivesAWriteTokenOnce) {
  const std::string frob = NewFrob();

  // Not granted yet.
  EXPECT_EQ(GetToken(frob).code, 108);

  HttpAnswer page = Get(RestTarget(PageParams(frob), true, "/services/auth/"));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("Klipso to Flickr"), std::string::npos);
  EXPECT_NE(page.body.find("write"), std::string::npos);
  EXPECT_NE(page.body.find(">Authorize</button>"), std::string::npos);

  HttpAnswer granted = PressAuthorize(frob);
  ASSERT_EQ(granted.status, 200) << granted.body;
  EXPECT_NE(granted.body.find("return to the application"), std::string::npos);

  Rsp rsp = GetToken(frob);
  ASSERT_EQ(rsp.stat, "ok") << rsp.msg;
  pugi::xml_node auth = rsp.Child("auth");
  const std::string token = auth.child("token").text().as_string();
  EXPECT_FALSE(token.empty());
  EXPECT_STREQ(auth.child("perms").text().as_string(), "write");
  EXPECT_STREQ(auth.child("user").attribute("nsid").as_string(), "12037949754@N01");
  EXPECT_STREQ(auth.child("user").attribute("username").as_string(), "sandbox");

  // A frob counts once.
  EXPECT_EQ(GetToken(frob).code, 108);
  EXPECT_EQ(GetToken(frob).msg, "Invalid frob");

  Rsp check = Rest(
      {{"api_key", kApiKey}, {"auth_token", token}, {"method", "flickr.auth.checkToken"}}, false);
  ASSERT_EQ(check.stat, "ok") << check.msg;
  EXPECT_EQ(check.Child("auth").child("token").text().as_string(), token);
  EXPECT_STREQ(check.Child("auth").child("user").attribute("fullname").as_string(), "Sandbox User");
}

TEST_F(AuthTest, RefusingOnThePageLeavesTheFrobUngranted) {
  const std::string frob = NewFrob();
  ASSERT_EQ(PressAuthorize(frob, "deny").status, 200);
  EXPECT_EQ(GetToken(frob).code, 108);
}

TEST_F(AuthTest, AutoAuthorizeGrantsEveryFrobAtOnce) {
  m_service->SetAutoAuthorize(true);
  EXPECT_EQ(GetToken(NewFrob()).stat, "ok");
}

TEST_F(AuthTest, AuthorizationPageChecksKeySignatureAndFrob) {
  const std::string frob = NewFrob();
  struct Case {
    const char* what;
    std::string target;
    int code;
  } cases[] = {
      {"unknown frob", RestTarget(PageParams("123-456"), true, "/services/auth/"), 108},
      {"no signature", RestTarget(PageParams(frob), false, "/services/auth/"), 97},
      {"wrong signature",
       RestTarget(PageParams(frob), false, "/services/auth/") +
           "&api_sig=00000000000000000000000000000000",
       96},
      {"wrong key",
       RestTarget(
           {{"api_key", "ffffffffffffffffffffffffffffffff"}, {"perms", "write"}, {"frob", frob}},
           true, "/services/auth/"),
       100},
  };
  for (const auto& c : cases) {
    HttpAnswer page = Get(c.target);
    EXPECT_EQ(page.status, 400) << c.what;
    EXPECT_NE(page.body.find("Error " + std::to_string(c.code)), std::string::npos) << c.what;
  }
}

TEST_F(AuthTest, ServiceChecksComeWithTheirCodes) {
  const std::string token = WriteToken();
  const std::string readToken = m_service->IssueToken(m_service->DefaultUser().nsid, "read");
  struct Case {
    const char* what;
    Params params;
    bool sign;
    int code;
    const char* msg;
  } cases[] = {
      {"wrong api key",
       {{"method", "flickr.auth.getFrob"}, {"api_key", "abc"}},
       true,
       100,
       "Invalid API Key"},
      {"getFrob needs a signature",
       {{"method", "flickr.auth.getFrob"}, {"api_key", kApiKey}},
       false,
       97,
       "Missing signature"},
      {"getToken needs a signature",
       {{"method", "flickr.auth.getToken"}, {"api_key", kApiKey}, {"frob", "1"}},
       false,
       97,
       "Missing signature"},
      {"unknown method",
       {{"method", "flickr.photos.delete"}, {"api_key", kApiKey}},
       true,
       112,
       "Method not found"},
      {"unknown token",
       {{"api_key", kApiKey}, {"auth_token", "nope"}, {"method", "flickr.auth.checkToken"}},
       false,
       98,
       "Invalid auth token"},
      {"read token cannot create sets",
       {{"api_key", kApiKey},
        {"auth_token", readToken},
        {"method", "flickr.photosets.create"},
        {"title", "t"}},
       false,
       99,
       "Insufficient permissions"},
  };
  for (const auto& c : cases) {
    Rsp rsp = Rest(c.params, c.sign);
    EXPECT_EQ(rsp.stat, "fail") << c.what;
    EXPECT_EQ(rsp.code, c.code) << c.what;
    EXPECT_EQ(rsp.msg, c.msg) << c.what;
  }
}

TEST_F(AuthTest, MethodNamesCompareWithoutCase) {
  for (const char* name : {"flickr.auth.getfrob", "flickr.auth.getFrob", "FLICKR.AUTH.GETFROB"}) {
    EXPECT_EQ(Rest({{"method", name}, {"api_key", kApiKey}}, true).stat, "ok") << name;
  }
}

}  // namespace
}  // namespace sandbox_test
