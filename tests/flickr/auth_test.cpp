// The authorization methods against a scripted loopback server: what each call sends, what it
// reads from which element, and what each failure gives back.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flickr/md5.h"
#include "flickr/session.h"
#include "support/error_fields.h"
#include "support/service_answers.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using flickr::AuthUser;
using flickr::CallError;
using flickr::CFlickrSession;
using flickr::ErrorKind;
using flickr::Grant;
using flickr::Outcome;
using testing_support::ErrorFields;
using testing_support::Reply;
using testing_support::TestServer;

using testing_support::kApiKey;
using testing_support::kSecret;
// The dashes and digits need no escaping in a query string, so the tests can paste this value as
// it stands into the address they expect.
constexpr char kFrob[] = "72157629166093371-4e6a8f4c3c5e3b0a-1234567";
using testing_support::kToken;

using testing_support::FailAnswer;
using testing_support::OkAnswer;

// The user's attributes are pasted in as raw XML, so the caller supplies the quoting and the
// character references, as in nsid="5@N02". The perms are fixed at write; tests that need an
// answer without perms, token or user write the auth element out by hand.
std::string AuthAnswer(const std::string& token, const std::string& userAttributes) {
  return OkAnswer("\t<auth>\n\t\t<token>" + token +
                  "</token>\n\t\t<perms>write</perms>\n\t\t<user " + userAttributes +
                  " />\n\t</auth>");
}

class AuthTest : public ::testing::Test {
 protected:
  // The session starts with an empty token, which is enough for the frob and token calls. Tests
  // that check a stored token replace this session with one from SessionWithToken(kToken) before
  // they call.
  AuthTest() : session(SessionWithToken("")) {}

  std::unique_ptr<CFlickrSession> SessionWithToken(const std::string& token) const {
    return testing_support::SessionAt(server.BaseUrl(),
                                      {.apiKey = kApiKey, .sharedSecret = kSecret, .token = token});
  }

  // The reply is given whatever the request, so a test has to set it before making its call. Tests
  // that answer twice count on the later reply taking the place of the earlier one.
  void Answer(const std::string& body) { server.OnAny(Reply{.body = body}); }

  // The server has to be declared before the session: members are initialized in declaration
  // order, and the constructor's SessionWithToken reads server.BaseUrl(). In the other order it
  // would read a server not yet constructed. Destruction runs in reverse, so the session goes
  // before the server it talks to.
  TestServer server;
  std::unique_ptr<CFlickrSession> session;
};

TEST_F(AuthTest, GetFrobGivesTheFrobAndTheSignedAuthorizationPage) {
  Answer(OkAnswer("\t<frob>" + std::string(kFrob) + "</frob>"));

  const Outcome<std::string> frob = session->GetFrob();
  // A fatal check, because the lines below dereference the outcome, which holds no value after a
  // failure.
  ASSERT_TRUE(frob);

  // The method name goes out in small letters, signed over the sorted parameters.
  const std::string frobSig =
      flickr::Md5Hex(std::string(kSecret) + "api_key" + kApiKey + "methodflickr.auth.getfrob");
  // Comparing the whole target pins the order of the parameters as well as their values. That
  // order is not the signed one: method leads in the address, while api_key comes before method in
  // the signed text.
  EXPECT_EQ(server.LastRequest().target, std::string("/services/rest/?method=flickr.auth.getfrob") +
                                             "&api_key=" + kApiKey + "&api_sig=" + frobSig);
  EXPECT_EQ(*frob, kFrob);

  // The page's address keeps api_key, perms, frob, api_sig in that order; its signature covers
  // api_key, frob and perms sorted.
  const std::string pageSig =
      flickr::Md5Hex(std::string(kSecret) + "api_key" + kApiKey + "frob" + kFrob + "permswrite");
  const std::string expectedPage = server.BaseUrl() + "/services/auth/?api_key=" + kApiKey +
                                   "&perms=write&frob=" + kFrob + "&api_sig=" + pageSig;
  EXPECT_EQ(session->AuthorizationPageUrl(*frob), expectedPage);
}

// An ok answer with no frob element counts as a success holding an empty string, so a true outcome
// alone does not tell a caller that there is a frob to use.
TEST_F(AuthTest, GetFrobWithoutFrobGivesAnEmptyOne) {
  Answer(OkAnswer(""));

  const Outcome<std::string> frob = session->GetFrob();
  ASSERT_TRUE(frob);
  EXPECT_EQ(*frob, "");
}

TEST_F(AuthTest, GetFrobErrorGivesTheServicesCodeAndMessage) {
  Answer(FailAnswer("100", "Invalid API Key (Key has invalid format)"));

  const Outcome<std::string> frob = session->GetFrob();
  EXPECT_FALSE(frob);
  EXPECT_EQ(ErrorFields(frob.Error()),
            ErrorFields({.kind = ErrorKind::Service,
                         .serviceCode = "100",
                         .serviceMessage = "Invalid API Key (Key has invalid format)"}));
  // The expected error above names no call and still compares equal, so ErrorFields leaves the
  // call out and it needs a check of its own. It keeps the capital F, although the request itself
  // carries the method as getfrob.
  EXPECT_EQ(frob.Error().call, "flickr.auth.getFrob");
}

TEST_F(AuthTest, GetTokenGivesTokenPermsAndUser) {
  // The accented letters are sent as numeric character references, so this also covers their
  // decoding: &#233; has to come back as the two UTF-8 bytes C3 A9.
  Answer(AuthAnswer("72157-new-token",
                    "nsid=\"36521@N00\" username=\"b&#233;a\" fullname=\"B&#233;atrice Ng\""));

  const Outcome<Grant> grant = session->GetToken(kFrob);
  ASSERT_TRUE(grant);

  // Sorted by name, the signed parameters are api_key, frob, method. Unlike getfrob, this method
  // name is sent and signed with its capital letter.
  const std::string sig = flickr::Md5Hex(std::string(kSecret) + "api_key" + kApiKey + "frob" +
                                         kFrob + "methodflickr.auth.getToken");
  EXPECT_EQ(server.LastRequest().target,
            std::string("/services/rest/?method=flickr.auth.getToken") + "&api_key=" + kApiKey +
                "&frob=" + kFrob + "&api_sig=" + sig);
  EXPECT_EQ(grant->token, "72157-new-token");
  EXPECT_EQ(grant->user.perms, "write");
  EXPECT_EQ(grant->user.nsid, "36521@N00");
  // The literal is split because a hex escape takes in as many hex digits as follow it: written in
  // one piece, \xA9a would be read as a single escape. The full name below is split for the same
  // reason, its next letter being an a too.
  EXPECT_EQ(grant->user.userName,
            "b\xC3\xA9"
            "a");
  EXPECT_EQ(grant->user.fullName,
            "B\xC3\xA9"
            "atrice Ng");
}

// As with the frob, a missing auth element is not an error: the grant comes back as a success with
// empty fields, and the caller has to look at the token itself.
TEST_F(AuthTest, GetTokenOkWithoutAuthGivesNoTokenAndNoUser) {
  Answer(OkAnswer("\t<nothing/>"));

  const Outcome<Grant> grant = session->GetToken(kFrob);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->token, "");
  EXPECT_EQ(grant->user.perms, "");
  EXPECT_EQ(grant->user.nsid, "");
}

// Each field is read independently, so a missing perms element or user attribute empties that
// field and leaves the token and the nsid intact.
TEST_F(AuthTest, GetTokenUserWithoutAttributesLeavesThoseFieldsEmpty) {
  Answer(OkAnswer("<auth><token>t2</token><user nsid=\"1@N01\" /></auth>"));

  const Outcome<Grant> grant = session->GetToken(kFrob);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->token, "t2");
  EXPECT_EQ(grant->user.perms, "");  // no perms element
  EXPECT_EQ(grant->user.nsid, "1@N01");
  EXPECT_EQ(grant->user.userName, "");
  EXPECT_EQ(grant->user.fullName, "");
}

// A frob the user has not agreed to yet is refused as invalid; the authorization dialog tells
// that refusal from the others by its code.
TEST_F(AuthTest, GetTokenErrorGivesTheServicesCodeAndMessage) {
  struct Case {
    const char* code;
    const char* message;
    bool notGranted;
  };
  const Case cases[] = {
      {"105", "Service currently unavailable", false},
      {"108", "Invalid frob", true},
  };
  // One session serves both cases, so the second also shows that a refused call does not keep the
  // session from making another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Answer(FailAnswer(c.code, c.message));

    const Outcome<Grant> grant = session->GetToken(kFrob);
    EXPECT_FALSE(grant);
    EXPECT_EQ(ErrorFields(grant.Error()), ErrorFields({.kind = ErrorKind::Service,
                                                       .serviceCode = c.code,
                                                       .serviceMessage = c.message}));
    // The comparison has to be false for 105 and true for 108, which ties kFrobNotGrantedError to
    // the code 108.
    EXPECT_EQ(grant.Error().serviceCode == flickr::kFrobNotGrantedError, c.notGranted);
  }
}

TEST_F(AuthTest, CheckTokenIsSentUnsignedInItsOwnOrder) {
  session = SessionWithToken(kToken);
  Answer(AuthAnswer(kToken, "nsid=\"12037949754@N01\" username=\"bees\" fullname=\"Cal\""));

  EXPECT_TRUE(session->CheckToken());
  // The target ends with the method and has no api_sig. The token comes from the session, since
  // CheckToken takes no argument.
  EXPECT_EQ(server.LastRequest().target, std::string("/services/rest/?api_key=") + kApiKey +
                                             "&auth_token=" + kToken +
                                             "&method=flickr.auth.checkToken");
}

struct CheckTokenCase {
  const char* name;
  std::string answer;
  // The user an accepted token names; why the check failed otherwise.
  AuthUser user;
  // A default error means the check is expected to succeed. An empty user does not mean failure:
  // SameTokenWithoutUserGivesNoUser leaves both empty and expects a success with blank fields.
  CallError error;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const CheckTokenCase& c, std::ostream* os) {
  *os << c.name;
}

// Taking AuthTest as a base gives each case a fresh server and session, so no answer carries over
// from one case to the next.
class CheckTokenTest : public AuthTest, public ::testing::WithParamInterface<CheckTokenCase> {};

TEST_P(CheckTokenTest, ComparesTheAnsweredTokenAndGivesTheUser) {
  const CheckTokenCase& c = GetParam();
  session = SessionWithToken(kToken);
  Answer(c.answer);

  const Outcome<AuthUser> user = session->CheckToken();

  // Success is expected exactly when the case names no error. The branch below then reads the user
  // or the error, whichever the outcome really holds, so a mismatch is reported here without
  // dereferencing a failed outcome.
  EXPECT_EQ(static_cast<bool>(user), !c.error);
  if (user) {
    EXPECT_EQ(user->nsid, c.user.nsid);
    EXPECT_EQ(user->userName, c.user.userName);
    EXPECT_EQ(user->fullName, c.user.fullName);
    EXPECT_EQ(user->perms, c.user.perms);
  } else {
    EXPECT_EQ(ErrorFields(user.Error()), ErrorFields(c.error));
    EXPECT_EQ(user.Error().call, "flickr.auth.checkToken");
  }
}

// The last argument turns each case's name into the suffix of its test name, so names must be
// unique and made of letters, digits and underscores. The users are filled in by position: nsid,
// user name, full name, perms.
INSTANTIATE_TEST_SUITE_P(
    Answers, CheckTokenTest,
    ::testing::Values(
        CheckTokenCase{"SameTokenGivesTheUser",
                       AuthAnswer(kToken,
                                  "nsid=\"12037949754@N01\" username=\"bees2\" "
                                  "fullname=\"Cal H.\""),
                       {"12037949754@N01", "bees2", "Cal H.", "write"},
                       {}},
        CheckTokenCase{
            "OtherUsersTokenIsNotAuthorized",
            AuthAnswer("99999-other", "nsid=\"5@N02\" username=\"eve\" fullname=\"Eve\""),
            {},
            {.kind = ErrorKind::NotAuthorized}},
        CheckTokenCase{"SameTokenWithoutUserGivesNoUser",
                       OkAnswer("<auth><token>" + std::string(kToken) + "</token></auth>"),
                       {},
                       {}},
        CheckTokenCase{"TokenComparedCaseSensitively",
                       OkAnswer("<auth><token>72157600000000000-0123456789ABCDEF</token></auth>"),
                       {},
                       {.kind = ErrorKind::NotAuthorized}},
        CheckTokenCase{"ErrorIsTheServices",
                       FailAnswer("98", "Invalid auth token"),
                       {},
                       {.kind = ErrorKind::Service,
                        .serviceCode = "98",
                        .serviceMessage = "Invalid auth token"}}),
    [](const ::testing::TestParamInfo<CheckTokenCase>& param) { return param.param.name; });

// An answer that names no token must not confirm an empty stored token: that would let the
// program carry on as authorized while it holds nothing to upload with.
TEST_F(AuthTest, CheckTokenWithoutTokenOnEitherSideFails) {
  // The fixture's session holds an empty token, so a plain comparison with the missing one would
  // find them equal. The second answer repeats this with no auth element at all.
  Answer(OkAnswer("<auth><perms>write</perms></auth>"));
  const Outcome<AuthUser> withoutToken = session->CheckToken();
  EXPECT_FALSE(withoutToken);
  EXPECT_EQ(withoutToken.Error().kind, ErrorKind::NotAuthorized);

  Answer(OkAnswer(""));
  const Outcome<AuthUser> empty = session->CheckToken();
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.Error().kind, ErrorKind::NotAuthorized);
}

// Transport failures: a refused connection, an HTTP error status, an answer without length.
TEST(AuthTransportTest, FailuresGiveNoValueAndSayWhy) {
  struct Case {
    const char* name;
    Reply reply;
    bool refused;
    ErrorKind kind;
    std::uint32_t httpStatus;
  };
  // The HTTP status is 0 when no answer came, and the received one otherwise. The last case has
  // status 200 and a readable frob in its body, yet must fail, because a chunked answer states no
  // length.
  const Case cases[] = {
      {"refused", Reply{}, true, ErrorKind::Refused, 0},
      {"status 500", Reply{.status = 500, .body = FailAnswer("1", "x")}, false,
       ErrorKind::HttpStatus, 500},
      {"no length", Reply{.body = OkAnswer("<frob>f</frob>"), .chunked = true}, false,
       ErrorKind::NoLength, 200},
  };
  // Whether the call gave a value, and why not.
  using Method = std::function<std::pair<bool, CallError>(const CFlickrSession&)>;
  // The three methods return different Outcome types; reducing each to a success flag and an error
  // lets one table and one loop cover them.
  const auto result = [](const auto& outcome) {
    return std::pair<bool, CallError>(static_cast<bool>(outcome), outcome.Error());
  };
  const std::pair<const char*, Method> methods[] = {
      {"GetFrob", [&](const CFlickrSession& s) { return result(s.GetFrob()); }},
      {"GetToken", [&](const CFlickrSession& s) { return result(s.GetToken("f0")); }},
      {"CheckToken", [&](const CFlickrSession& s) { return result(s.CheckToken()); }},
  };
  for (const Case& c : cases) {
    for (const auto& [methodName, method] : methods) {
      SCOPED_TRACE(std::string(c.name) + " / " + methodName);
      // Each of the nine pairs of case and method gets its own server, declared before the session
      // so that it outlives it. In the refused case the session is pointed at an unused port
      // instead, and the reply set here is never fetched.
      TestServer server;
      server.OnAny(c.reply);
      const auto session = testing_support::SessionAt(
          c.refused ? "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort())
                    : server.BaseUrl(),
          {.apiKey = kApiKey, .sharedSecret = kSecret, .token = "t0"});

      const auto [ok, error] = method(*session);
      EXPECT_FALSE(ok);
      EXPECT_EQ(error.kind, c.kind);
      EXPECT_EQ(error.httpStatus, c.httpStatus);
    }
  }
}

TEST(AuthPageTest, WithoutConnectionThereIsNoPage) {
  // The key, the secret and the frob are all there; what is lacking is a host, as the ServiceHosts
  // are left at their defaults. The method reports that with an empty address, which callers have
  // to check for before opening a page.
  const CFlickrSession session({.apiKey = kApiKey, .sharedSecret = kSecret},
                               flickr::ServiceHosts{});
  EXPECT_EQ(session.AuthorizationPageUrl(kFrob), "");
}

}  // namespace
