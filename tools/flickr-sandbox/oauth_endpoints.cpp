#include "flickr-sandbox/oauth_endpoints.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "flickr-sandbox/form_data.h"
#include "flickr/http.h"
#include "flickr/oauth_signing.h"

namespace sandbox {
namespace {

constexpr const char* kFormType = "text/plain; charset=utf-8";

const std::vector<std::string_view> kProtocolParameters{"oauth_consumer_key", "oauth_nonce",
                                                        "oauth_signature", "oauth_signature_method",
                                                        "oauth_timestamp"};

OAuthVerdict Refused(std::string problem, std::string details = {}) {
  return OAuthVerdict{.problem = std::move(problem), .details = std::move(details)};
}

bool ParseTimestamp(const std::string& text, std::int64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

// The form-encoded answer of the token steps, values encoded as the signature encodes them.
std::string FormEncoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (!text.empty()) text += '&';
    text += name + "=" + flickr::PercentEncode(value);
  }
  return text;
}

PageAnswer TokenAnswer(const std::vector<std::pair<std::string, std::string>>& fields) {
  PageAnswer answer;
  answer.contentType = kFormType;
  answer.body = FormEncoded(fields);
  return answer;
}

PageAnswer ProblemAnswer(const OAuthVerdict& verdict) {
  PageAnswer answer;
  answer.status = 401;
  answer.contentType = kFormType;
  answer.body = "oauth_problem=" + verdict.problem;
  if (!verdict.details.empty()) answer.body += "&" + verdict.details;
  answer.oauthProblem = verdict.problem;
  return answer;
}

bool IsAbsoluteHttpUrl(const std::string& text) {
  const std::string lower = ToLower(text);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (lower.rfind(scheme, 0) == 0 && lower.size() > scheme.size()) return true;
  }
  return false;
}

PageAnswer BrowserError(int status, const std::string& title, const std::string& text) {
  PageAnswer page;
  page.status = status;
  page.body =
      HtmlPage(title, "<h1>" + HtmlEscape(title) + "</h1>\n<p>" + HtmlEscape(text) + "</p>\n");
  return page;
}

// The request token the page is about, or an error page when it cannot be authorized (any
// more).
OAuthRequestToken* PageRequestToken(ApiContext& call, PageAnswer& error) {
  OAuthRequestToken* request = call.state.FindRequestToken(call.Param("oauth_token"));
  if (!request || request->used || request->denied) {
    error = BrowserError(400, "Oops! This authorization cannot go on",
                         "The authorization link is not valid or has been used already. Please "
                         "start again from the application.");
    return nullptr;
  }
  if (call.state.users.empty()) {
    error = BrowserError(400, "Oops! This authorization cannot go on", "No one is signed in.");
    return nullptr;
  }
  return request;
}

// Missing perms ask for the least; anything else must be a permission the service knows.
std::string PagePerms(const ApiContext& call) {
  return call.Has("perms") ? call.Param("perms") : std::string("read");
}

// After the grant: back to the application through the callback, or the code to type.
PageAnswer GrantedAnswer(const OAuthRequestToken& request, const std::string& applicationName) {
  PageAnswer page;
  if (request.callback == "oob") {
    page.body = HtmlPage("Authorized",
                         "<h1>You have successfully authorized " + HtmlEscape(applicationName) +
                             "</h1>\n<p>Enter this code in " + HtmlEscape(applicationName) +
                             " to finish:</p>\n<p><code id=\"verifier\">" +
                             HtmlEscape(request.verifier) + "</code></p>\n");
    return page;
  }
  const char separator = request.callback.find('?') == std::string::npos ? '?' : '&';
  page.status = 302;
  page.location = request.callback + separator +
                  "oauth_token=" + flickr::PercentEncode(request.token) +
                  "&oauth_verifier=" + flickr::PercentEncode(request.verifier);
  page.body =
      HtmlPage("Authorized", "<h1>Authorized</h1>\n<p><a href=\"" + HtmlEscape(page.location) +
                                 "\">Return to the application</a></p>\n");
  return page;
}

PageAnswer UnknownPermissionPage() {
  return BrowserError(400, "Oops! This authorization cannot go on",
                      "The application asked for an unknown permission.");
}

}  // namespace

bool OAuthRequest::Has(std::string_view name) const {
  return flickr::FindParam(params, name).has_value();
}

std::string OAuthRequest::Param(std::string_view name) const {
  return flickr::FindParam(params, name).value_or("");
}

bool IsOAuthSigned(const OAuthRequest& request) {
  return request.Has("oauth_signature") || request.Has("oauth_consumer_key");
}

std::vector<flickr::RequestParam> ParseOAuthHeader(std::string_view header) {
  std::vector<flickr::RequestParam> params;
  const auto start = header.find_first_not_of(" \t");
  if (start == std::string_view::npos || ToLower(header.substr(start, 6)) != "oauth ") {
    return params;
  }
  header.remove_prefix(start + 6);
  while (!header.empty()) {
    const auto equals = header.find('=');
    if (equals == std::string_view::npos) break;
    std::string name(header.substr(0, equals));
    name.erase(0, name.find_first_not_of(" \t,"));
    name.erase(name.find_last_not_of(" \t") + 1);
    header.remove_prefix(equals + 1);
    std::string value;
    if (!header.empty() && header.front() == '"') {
      const auto close = header.find('"', 1);
      value = header.substr(1, close == std::string_view::npos ? header.size() : close - 1);
      header.remove_prefix(close == std::string_view::npos ? header.size() : close + 1);
    } else {
      const auto comma = header.find(',');
      value = header.substr(0, comma);
      header.remove_prefix(comma == std::string_view::npos ? header.size() : comma);
    }
    const auto comma = header.find(',');
    header.remove_prefix(comma == std::string_view::npos ? header.size() : comma + 1);
    if (name.empty() || name == "realm") continue;
    params.push_back({PercentDecode(name, false), PercentDecode(value, false)});
  }
  return params;
}

std::string OAuthBaseUri(const std::string& hostHeader, const std::string& listeningHost,
                         const std::string& rawPath) {
  auto endpoint = flickr::ApiEndpoint::Parse("http://" + hostHeader);
  if (hostHeader.empty() || !endpoint) endpoint = flickr::ApiEndpoint::Parse(listeningHost);
  if (!endpoint) return listeningHost + rawPath;
  return flickr::OAuthBaseStringUri(*endpoint, rawPath);
}

OAuthVerdict CheckOAuthRequest(ServiceState& state, const OAuthRequest& request, OAuthTokenUse use,
                               const std::vector<std::string_view>& alsoRequired) {
  std::vector<std::string_view> required = kProtocolParameters;
  if (use == OAuthTokenUse::Request) required.push_back("oauth_token");
  required.insert(required.end(), alsoRequired.begin(), alsoRequired.end());
  std::string absent;
  for (std::string_view name : required) {
    if (request.Has(name)) continue;
    absent += (absent.empty() ? "" : "%26") + std::string(name);
  }
  if (!absent.empty()) return Refused("parameter_absent", "oauth_parameters_absent=" + absent);

  if (request.Param("oauth_signature_method") != "HMAC-SHA1") {
    return Refused("signature_method_rejected");
  }
  if (request.Has("oauth_version") && request.Param("oauth_version") != "1.0") {
    return Refused("version_rejected", "oauth_acceptable_versions=1.0-1.0");
  }
  const std::string consumerKey = request.Param("oauth_consumer_key");
  if (consumerKey != state.apiKey) return Refused("consumer_key_unknown");

  std::int64_t timestamp = 0;
  if (!ParseTimestamp(request.Param("oauth_timestamp"), timestamp) ||
      timestamp < request.now - kOAuthTimestampWindow ||
      timestamp > request.now + kOAuthTimestampWindow) {
    return Refused(
        "timestamp_refused",
        "oauth_acceptable_timestamps=" + std::to_string(request.now - kOAuthTimestampWindow) + "-" +
            std::to_string(request.now + kOAuthTimestampWindow));
  }

  OAuthVerdict verdict;
  std::string tokenSecret;
  if (use == OAuthTokenUse::Request) {
    verdict.requestToken = state.FindRequestToken(request.Param("oauth_token"));
    if (!verdict.requestToken) return Refused("token_rejected");
    tokenSecret = verdict.requestToken->secret;
  } else if (use == OAuthTokenUse::Access && request.Has("oauth_token")) {
    verdict.accessToken = state.FindOAuthToken(request.Param("oauth_token"));
    if (!verdict.accessToken) return Refused("token_rejected");
    tokenSecret = verdict.accessToken->secret;
  }

  if (!flickr::VerifyOAuthSignature(request.verb, request.baseUri, request.params,
                                    state.sharedSecret, tokenSecret)) {
    // As the service does, the text that was expected to be signed, to help find the fault.
    return Refused("signature_invalid",
                   "debug_sbs=" + flickr::OAuthSignatureBaseString(request.verb, request.baseUri,
                                                                   request.params));
  }

  // Only a request that proves the key counts its nonce: others must not use nonces up.
  auto& nonces = state.nonces;
  nonces.erase(nonces.begin(),
               nonces.lower_bound(std::make_tuple(request.now - kOAuthTimestampWindow,
                                                  std::string{}, std::string{})));
  if (!nonces.emplace(timestamp, consumerKey, request.Param("oauth_nonce")).second) {
    return Refused("nonce_used");
  }
  return verdict;
}

ApiAnswer OAuthRestRefusal(const OAuthVerdict& verdict, const OAuthRequest& request) {
  if (verdict.problem == "consumer_key_unknown") return FailAnswer(100, "Invalid API Key");
  if (verdict.problem == "token_rejected") return FailAnswer(98, "Invalid auth token");
  if (!request.Has("oauth_signature")) return FailAnswer(97, "Missing signature");
  return FailAnswer(96, "Invalid signature");
}

PageAnswer OAuthRequestTokenEndpoint(ApiContext& call, const OAuthRequest& request) {
  OAuthVerdict verdict =
      CheckOAuthRequest(call.state, request, OAuthTokenUse::None, {"oauth_callback"});
  if (!verdict.Ok()) return ProblemAnswer(verdict);
  const std::string callback = request.Param("oauth_callback");
  if (callback != "oob" && !IsAbsoluteHttpUrl(callback)) {
    return ProblemAnswer(Refused("parameter_rejected", "oauth_parameters_rejected=oauth_callback"));
  }
  const OAuthRequestToken& token = call.state.NewRequestToken(callback);
  return TokenAnswer({{"oauth_callback_confirmed", "true"},
                      {"oauth_token", token.token},
                      {"oauth_token_secret", token.secret}});
}

PageAnswer OAuthAccessTokenEndpoint(ApiContext& call, const OAuthRequest& request) {
  OAuthVerdict verdict =
      CheckOAuthRequest(call.state, request, OAuthTokenUse::Request, {"oauth_verifier"});
  if (!verdict.Ok()) return ProblemAnswer(verdict);
  OAuthRequestToken& requestToken = *verdict.requestToken;
  // A request token buys one access token.
  if (requestToken.used) return ProblemAnswer(Refused("token_rejected"));
  if (requestToken.denied) return ProblemAnswer(Refused("permission_denied"));
  if (!requestToken.granted) return ProblemAnswer(Refused("permission_unknown"));
  if (request.Param("oauth_verifier") != requestToken.verifier) {
    return ProblemAnswer(Refused("verifier_invalid"));
  }
  requestToken.used = true;
  const OAuthToken& access = call.state.NewOAuthToken(requestToken.nsid, requestToken.perms);
  call.changed = true;
  const User* user = call.state.FindUser(access.nsid);
  return TokenAnswer({{"fullname", user ? user->fullname : std::string{}},
                      {"oauth_token", access.token},
                      {"oauth_token_secret", access.secret},
                      {"user_nsid", access.nsid},
                      {"username", user ? user->username : access.nsid}});
}

PageAnswer OAuthAuthorizationPage(ApiContext& call, const std::string& applicationName) {
  PageAnswer page;
  OAuthRequestToken* request = PageRequestToken(call, page);
  if (!request) return page;
  const std::string perms = PagePerms(call);
  if (PermsLevel(perms) == 0) return UnknownPermissionPage();
  // Opening the page again after the grant leads where the grant led.
  if (request->granted) return GrantedAnswer(*request, applicationName);
  const User& user = call.state.users.front();
  if (call.autoAuthorize) {
    call.state.GrantRequestToken(*request, user.nsid, perms);
    return GrantedAnswer(*request, applicationName);
  }
  std::string content =
      "<h1>" + HtmlEscape(applicationName) + " would like to link to your Flickr account</h1>\n";
  content += "<p>You are signed in as <b>" + HtmlEscape(user.username) + "</b> (" +
             HtmlEscape(user.fullname) + ").</p>\n";
  content += "<p>By authorizing <b>" + HtmlEscape(applicationName) + "</b>, you give it <b>" +
             HtmlEscape(perms) + "</b> permission.</p>\n";
  content += AuthorizationForm("/services/oauth/authorize",
                               {{"oauth_token", request->token}, {"perms", perms}});
  page.body = HtmlPage("Authorize " + applicationName, content);
  return page;
}

PageAnswer OAuthAuthorizationDecision(ApiContext& call, const std::string& applicationName) {
  PageAnswer page;
  OAuthRequestToken* request = PageRequestToken(call, page);
  if (!request) return page;
  const std::string perms = PagePerms(call);
  if (PermsLevel(perms) == 0) return UnknownPermissionPage();
  if (call.Param("decision") == "deny") {
    request->denied = true;
    page.body = HtmlPage("Not authorized",
                         "<h1>You did not authorize " + HtmlEscape(applicationName) +
                             "</h1>\n<p>It will not be able to reach your account. You can "
                             "close this window.</p>\n");
    return page;
  }
  if (!request->granted) {
    call.state.GrantRequestToken(*request, call.state.users.front().nsid, perms);
  }
  return GrantedAnswer(*request, applicationName);
}

}  // namespace sandbox
