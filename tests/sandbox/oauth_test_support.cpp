#include "oauth_test_support.h"

#include <httplib.h>

namespace sandbox_test {
namespace {

std::string Encoded(const Params& params) {
  std::string text;
  for (const auto& param : params) {
    if (!text.empty()) text += '&';
    text += flickr::PercentEncode(param.name) + "=" + flickr::PercentEncode(param.value);
  }
  return text;
}

}  // namespace

flickr::OAuthStamp OAuthSandboxTest::FreshStamp() {
  auto stamp = flickr::OAuthStamp::Fresh();
  EXPECT_TRUE(stamp.has_value());
  return stamp.value_or(flickr::OAuthStamp{});
}

Params OAuthSandboxTest::ProtocolParams(const SignedRequest& request, int port) {
  const std::string baseUri = "http://127.0.0.1:" + std::to_string(port) + request.path;
  const flickr::OAuthStamp stamp = request.stamp ? *request.stamp : FreshStamp();
  return flickr::SignOAuthRequest(request.verb, baseUri, request.params, request.credentials, stamp,
                                  request.extras);
}

std::string OAuthSandboxTest::Target(const SignedRequest& request, int port) {
  Params query = request.params;
  if (request.carrier == OAuthCarrier::Query) {
    const Params protocol = ProtocolParams(request, port);
    query.insert(query.end(), protocol.begin(), protocol.end());
  }
  return query.empty() ? request.path : request.path + "?" + Encoded(query);
}

HttpAnswer OAuthSandboxTest::SendTo(const SignedRequest& request, int port) const {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  httplib::Headers headers;
  std::string target = request.path;
  std::string body;
  const Params protocol = ProtocolParams(request, port);
  switch (request.carrier) {
    case OAuthCarrier::Query:
      target = Target(request, port);
      break;
    case OAuthCarrier::Form: {
      Params all = request.params;
      all.insert(all.end(), protocol.begin(), protocol.end());
      body = Encoded(all);
      break;
    }
    case OAuthCarrier::Header: {
      target = request.params.empty() ? request.path : request.path + "?" + Encoded(request.params);
      std::string header = "OAuth realm=\"\"";
      for (const auto& param : protocol) {
        header += ", " + param.name + "=\"" + flickr::PercentEncode(param.value) + "\"";
      }
      headers.emplace("Authorization", header);
      break;
    }
  }
  httplib::Result result = request.verb == "POST" ? client.Post(target.c_str(), headers, body,
                                                                "application/x-www-form-urlencoded")
                                                  : client.Get(target.c_str(), headers);
  return FromResult(result);
}

std::optional<TokenPair> OAuthSandboxTest::RequestToken(const std::string& callback) const {
  HttpAnswer answer = Send({.path = "/services/oauth/request_token",
                            .credentials = Application(),
                            .extras = {.callback = callback}});
  EXPECT_EQ(answer.status, 200) << answer.body;
  TokenPair pair{FormValue(answer.body, "oauth_token"),
                 FormValue(answer.body, "oauth_token_secret")};
  if (answer.status != 200 || pair.token.empty() || pair.secret.empty()) return std::nullopt;
  return pair;
}

HttpAnswer OAuthSandboxTest::AccessToken(const TokenPair& requestToken,
                                         const std::string& verifier) const {
  return Send({.path = "/services/oauth/access_token",
               .credentials = WithToken(requestToken),
               .extras = {.verifier = verifier}});
}

TokenPair OAuthSandboxTest::Authorize() const {
  auto requestToken = RequestToken("oob");
  if (!requestToken) return {};
  auto verifier = m_service->GrantOAuthRequestToken(requestToken->token);
  EXPECT_TRUE(verifier.has_value());
  HttpAnswer answer = AccessToken(*requestToken, verifier.value_or(""));
  EXPECT_EQ(answer.status, 200) << answer.body;
  return {FormValue(answer.body, "oauth_token"), FormValue(answer.body, "oauth_token_secret")};
}

Rsp OAuthSandboxTest::SignedRest(const Params& params, const TokenPair& access) const {
  HttpAnswer answer =
      Send({.path = "/services/rest/", .params = params, .credentials = WithToken(access)});
  EXPECT_EQ(answer.status, 200) << answer.body;
  return ParseRsp(answer.body);
}

std::string FormValue(const std::string& body, const std::string& name) {
  return flickr::FindParam(flickr::ParseFormEncoded(body), name).value_or("");
}

std::string ShownVerifier(const std::string& page) {
  const std::string open = "<code id=\"verifier\">";
  const auto start = page.find(open);
  if (start == std::string::npos) return {};
  const auto end = page.find("</code>", start);
  return page.substr(start + open.size(), end - start - open.size());
}

}  // namespace sandbox_test
