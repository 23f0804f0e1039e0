// The authorization methods against a scripted loopback server: what each call sends, what it
// reads from which element, which failures show a box and which only leave the error behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flickr/md5.h"
#include "flickr/session.h"
#include "support/service_answers.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using flickr::CFlickrSession;
using flickr::ErrorKind;
using testing_support::Reply;
using testing_support::TestServer;

using testing_support::kApiKey;
using testing_support::kSecret;
constexpr char kFrob[] = "72157629166093371-4e6a8f4c3c5e3b0a-1234567";
using testing_support::kToken;

using testing_support::FailAnswer;
using testing_support::OkAnswer;

std::string AuthAnswer(const std::string& token, const std::string& userAttributes) {
  return OkAnswer("\t<auth>\n\t\t<token>" + token +
                  "</token>\n\t\t<perms>write</perms>\n\t\t<user " + userAttributes +
                  " />\n\t</auth>");
}

struct RecordingMessageBoxes : flickr::IMessageBoxes {
  void ShowMessage(const std::string& text, const std::string&, flickr::MessageIcon,
                   flickr::OwnerWindow) override {
    texts.push_back(text);
  }
  std::vector<std::string> texts;
};

struct RecordingWebPages : flickr::IWebPages {
  void OpenWebPage(const std::string& url) override { urls.push_back(url); }
  std::vector<std::string> urls;
};

class AuthTest : public ::testing::Test {
 protected:
  AuthTest() : session(kApiKey, kSecret) {
    testing_support::ConnectSession(session, server.BaseUrl());
    session.m_services.messageBoxes = &boxes;
    session.m_services.webPages = &pages;
  }

  void Answer(const std::string& body) { server.OnAny(Reply{.body = body}); }

  // The user as an earlier check left it, so tests see what a call changes.
  void SetKnownUser() {
    session.m_authToken = kToken;
    session.m_perms = "write";
    session.m_userNsid = "12037949754@N01";
    session.m_userName = "bees";
    session.m_fullName = "Cal Henderson";
  }

  void ExpectKnownUserUnchanged() const {
    EXPECT_EQ(session.m_authToken, kToken);
    EXPECT_EQ(session.m_perms, "write");
    EXPECT_EQ(session.m_userNsid, "12037949754@N01");
    EXPECT_EQ(session.m_userName, "bees");
    EXPECT_EQ(session.m_fullName, "Cal Henderson");
  }

  TestServer server;
  CFlickrSession session;
  RecordingMessageBoxes boxes;
  RecordingWebPages pages;
};

TEST_F(AuthTest, GetFrobStoresTheFrobAndOpensTheSignedAuthorizationPage) {
  Answer(OkAnswer("\t<frob>" + std::string(kFrob) + "</frob>"));

  ASSERT_TRUE(session.GetFrobAndAuthorize());

  // The method name goes out in small letters, signed over the sorted parameters.
  const std::string frobSig =
      flickr::Md5Hex(std::string(kSecret) + "api_key" + kApiKey + "methodflickr.auth.getfrob");
  EXPECT_EQ(server.LastRequest().target, std::string("/services/rest/?method=flickr.auth.getfrob") +
                                             "&api_key=" + kApiKey + "&api_sig=" + frobSig);
  EXPECT_EQ(session.m_frob, kFrob);

  // The page's address keeps api_key, perms, frob, api_sig in that order; its signature covers
  // api_key, frob and perms sorted.
  const std::string pageSig =
      flickr::Md5Hex(std::string(kSecret) + "api_key" + kApiKey + "frob" + kFrob + "permswrite");
  const std::string expectedPage = server.BaseUrl() + "/services/auth/?api_key=" + kApiKey +
                                   "&perms=write&frob=" + kFrob + "&api_sig=" + pageSig;
  EXPECT_EQ(pages.urls, std::vector<std::string>{expectedPage});
  EXPECT_EQ(session.m_authPageUrl, expectedPage);
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AuthTest, GetFrobWithoutFrobStillOpensThePageWithThePreviousFrob) {
  session.m_frob = "earlier-frob";
  Answer(OkAnswer(""));

  EXPECT_TRUE(session.GetFrobAndAuthorize());
  EXPECT_EQ(session.m_frob, "earlier-frob");
  ASSERT_EQ(pages.urls.size(), 1u);
  EXPECT_NE(pages.urls[0].find("&frob=earlier-frob&"), std::string::npos) << pages.urls[0];
}

TEST_F(AuthTest, GetFrobErrorShowsOneBoxAndOpensNoPage) {
  Answer(FailAnswer("100", "Invalid API Key (Key has invalid format)"));

  EXPECT_FALSE(session.GetFrobAndAuthorize());
  EXPECT_EQ(boxes.texts,
            std::vector<std::string>{"Error 100 - Invalid API Key (Key has invalid format)"});
  EXPECT_TRUE(pages.urls.empty());
  EXPECT_EQ(session.m_errorCode, "100");
  EXPECT_TRUE(session.m_authPageUrl.empty());
}

TEST_F(AuthTest, GetTokenFillsTokenPermsAndUser) {
  session.m_frob = kFrob;
  Answer(AuthAnswer("72157-new-token",
                    "nsid=\"36521@N00\" username=\"b&#233;a\" fullname=\"B&#233;atrice Ng\""));

  ASSERT_TRUE(session.GetToken());

  const std::string sig = flickr::Md5Hex(std::string(kSecret) + "api_key" + kApiKey + "frob" +
                                         kFrob + "methodflickr.auth.getToken");
  EXPECT_EQ(server.LastRequest().target,
            std::string("/services/rest/?method=flickr.auth.getToken") + "&api_key=" + kApiKey +
                "&frob=" + kFrob + "&api_sig=" + sig);
  EXPECT_EQ(session.m_authToken, "72157-new-token");
  EXPECT_EQ(session.m_perms, "write");
  EXPECT_EQ(session.m_userNsid, "36521@N00");
  EXPECT_EQ(session.m_userName,
            "b\xC3\xA9"
            "a");
  EXPECT_EQ(session.m_fullName,
            "B\xC3\xA9"
            "atrice Ng");
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AuthTest, GetTokenOkWithoutAuthChangesNothing) {
  SetKnownUser();
  Answer(OkAnswer("\t<nothing/>"));

  EXPECT_TRUE(session.GetToken());
  ExpectKnownUserUnchanged();
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(AuthTest, GetTokenUserWithoutAttributesEmptiesThoseFields) {
  SetKnownUser();
  Answer(OkAnswer("<auth><token>t2</token><user nsid=\"1@N01\" /></auth>"));

  EXPECT_TRUE(session.GetToken());
  EXPECT_EQ(session.m_authToken, "t2");
  EXPECT_EQ(session.m_perms, "write");  // no perms element: kept
  EXPECT_EQ(session.m_userNsid, "1@N01");
  EXPECT_EQ(session.m_userName, "");
  EXPECT_EQ(session.m_fullName, "");
}

TEST_F(AuthTest, GetTokenErrorShowsOneBoxAndKeepsTheUser) {
  SetKnownUser();
  Answer(FailAnswer("108", "Invalid frob"));

  EXPECT_FALSE(session.GetToken());
  EXPECT_EQ(boxes.texts, std::vector<std::string>{"Error 108 - Invalid frob"});
  ExpectKnownUserUnchanged();
}

TEST_F(AuthTest, CheckTokenIsSentUnsignedInItsOwnOrder) {
  SetKnownUser();
  Answer(AuthAnswer(kToken, "nsid=\"12037949754@N01\" username=\"bees\" fullname=\"Cal\""));

  EXPECT_TRUE(session.CheckToken());
  EXPECT_EQ(server.LastRequest().target, std::string("/services/rest/?api_key=") + kApiKey +
                                             "&auth_token=" + kToken +
                                             "&method=flickr.auth.checkToken");
}

struct CheckTokenCase {
  const char* name;
  std::string answer;
  bool expected;
  // The user fields afterwards; nsid empty means "as they were".
  std::string nsid, userName, fullName;
  std::string errorCode;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const CheckTokenCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckTokenTest : public AuthTest, public ::testing::WithParamInterface<CheckTokenCase> {};

TEST_P(CheckTokenTest, ComparesTheAnsweredTokenAndRefreshesTheUser) {
  const CheckTokenCase& c = GetParam();
  SetKnownUser();
  session.m_errorCode = "earlier";
  Answer(c.answer);

  EXPECT_EQ(session.CheckToken(), c.expected);

  EXPECT_EQ(session.m_authToken, kToken);
  EXPECT_EQ(session.m_perms, "write");
  if (c.nsid.empty()) {
    EXPECT_EQ(session.m_userNsid, "12037949754@N01");
    EXPECT_EQ(session.m_userName, "bees");
    EXPECT_EQ(session.m_fullName, "Cal Henderson");
  } else {
    EXPECT_EQ(session.m_userNsid, c.nsid);
    EXPECT_EQ(session.m_userName, c.userName);
    EXPECT_EQ(session.m_fullName, c.fullName);
  }
  // The check starts without the earlier call's reason.
  EXPECT_EQ(session.m_errorCode, c.errorCode);
  // Checking a token never shows anything.
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_TRUE(pages.urls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CheckTokenTest,
    ::testing::Values(
        CheckTokenCase{"SameTokenRefreshesUser",
                       AuthAnswer(kToken,
                                  "nsid=\"12037949754@N01\" username=\"bees2\" "
                                  "fullname=\"Cal H.\""),
                       true, "12037949754@N01", "bees2", "Cal H.", ""},
        CheckTokenCase{
            "OtherUsersTokenFailsButReplacesUser",
            AuthAnswer("99999-other", "nsid=\"5@N02\" username=\"eve\" fullname=\"Eve\""), false,
            "5@N02", "eve", "Eve", ""},
        CheckTokenCase{"SameTokenWithoutUserKeepsUser",
                       OkAnswer("<auth><token>" + std::string(kToken) + "</token></auth>"), true,
                       "", "", "", ""},
        CheckTokenCase{"TokenComparedCaseSensitively",
                       OkAnswer("<auth><token>72157600000000000-0123456789ABCDEF</token></auth>"),
                       false, "", "", "", ""},
        CheckTokenCase{"ErrorIsOnlyStored", FailAnswer("98", "Invalid auth token"), false, "", "",
                       "", "98"}),
    [](const ::testing::TestParamInfo<CheckTokenCase>& param) { return param.param.name; });

// An answer that names no token must not confirm an empty stored token: that would let the
// program carry on as authorized while it holds nothing to upload with.
TEST_F(AuthTest, CheckTokenWithoutTokenOnEitherSideFails) {
  session.m_authToken.clear();
  Answer(OkAnswer("<auth><perms>write</perms></auth>"));
  EXPECT_FALSE(session.CheckToken());

  Answer(OkAnswer(""));
  EXPECT_FALSE(session.CheckToken());
}

// Transport failures: a refused connection, an HTTP error status, an answer without length.
TEST(AuthTransportTest, FailuresReturnZeroShowNothingAndRecordWhy) {
  struct Case {
    const char* name;
    Reply reply;
    bool refused;
    ErrorKind kind;
    const char* code;  // the mirror in m_errorCode
  };
  const Case cases[] = {
      {"refused", Reply{}, true, ErrorKind::Refused, ""},
      {"status 500", Reply{.status = 500, .body = FailAnswer("1", "x")}, false,
       ErrorKind::HttpStatus, "HTTP 500"},
      {"no length", Reply{.body = OkAnswer("<frob>f</frob>"), .chunked = true}, false,
       ErrorKind::NoLength, ""},
  };
  using Method = bool (CFlickrSession::*)();
  const std::pair<const char*, Method> methods[] = {
      {"GetFrobAndAuthorize", &CFlickrSession::GetFrobAndAuthorize},
      {"GetToken", &CFlickrSession::GetToken},
      {"CheckToken", &CFlickrSession::CheckToken},
  };
  for (const Case& c : cases) {
    for (const auto& [methodName, method] : methods) {
      SCOPED_TRACE(std::string(c.name) + " / " + methodName);
      TestServer server;
      server.OnAny(c.reply);
      CFlickrSession session(kApiKey, kSecret);
      testing_support::ConnectSession(
          session, c.refused ? "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort())
                             : server.BaseUrl());
      RecordingMessageBoxes boxes;
      RecordingWebPages pages;
      session.m_services = {&boxes, &pages, nullptr};
      session.m_frob = "f0";
      session.m_authToken = "t0";
      session.m_errorCode = "c0";
      session.m_errorMessage = "m0";

      EXPECT_FALSE((session.*method)());
      EXPECT_TRUE(boxes.texts.empty());
      EXPECT_TRUE(pages.urls.empty());
      EXPECT_EQ(session.m_frob, "f0");
      EXPECT_EQ(session.m_authToken, "t0");
      EXPECT_EQ(session.m_lastError.kind, c.kind);
      EXPECT_EQ(session.m_errorCode, c.code);
      EXPECT_NE(session.m_errorMessage, "m0");
    }
  }
}

TEST(AuthPageTest, WithoutConnectionNothingIsOpened) {
  CFlickrSession session(kApiKey, kSecret);
  RecordingWebPages pages;
  session.m_services.webPages = &pages;
  session.m_frob = kFrob;

  EXPECT_TRUE(session.OpenAuthorizationPage());
  EXPECT_TRUE(pages.urls.empty());
  EXPECT_TRUE(session.m_authPageUrl.empty());
}

}  // namespace
