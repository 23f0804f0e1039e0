#include "flickr/oauth.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace flickr {
namespace {

constexpr std::size_t kMaxProblemLength = 64;

// oauth_problem values are short words; anything else is not repeated to the user as it
// stands, since it ends up in a message box.
std::string SafeProblem(std::string_view problem) {
  const bool plain = !problem.empty() && problem.size() <= kMaxProblemLength &&
                     std::all_of(problem.begin(), problem.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
                     });
  return plain ? std::string(problem) : std::string("unknown");
}

std::string ProblemText(const std::string& problem) {
  const std::string tag = " (oauth_problem=" + problem + ")";
  if (problem == "signature_invalid") {
    return "Flickr did not accept the request's signature" + tag +
           ". Please check the application key and secret.";
  }
  if (problem.starts_with("consumer_key_")) {
    return "Flickr does not accept the application key" + tag +
           ". Please check the application key and secret.";
  }
  if (OAuthProblemNeedsAuthorization(problem)) {
    return "Flickr no longer accepts the authorization" + tag +
           ". Please authorize the program again.";
  }
  if (problem == "verifier_invalid") {
    return "Flickr did not accept the verification code" + tag +
           ". Please authorize the program again.";
  }
  if (problem == "timestamp_refused") {
    return "Flickr refused the request's time" + tag + ". Please check the computer's clock.";
  }
  return "Flickr refused the request" + tag + ".";
}

bool LooksLikeMarkup(std::string_view body) {
  const auto first = body.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && body[first] == '<';
}

OAuthError Failure(OAuthFailure failure, std::string text, std::uint32_t status = 0) {
  OAuthError error;
  error.failure = failure;
  error.httpStatus = status;
  error.text = std::move(text);
  return error;
}

OAuthTokenReply RunTokenStep(const HttpConnection& authHost, std::string_view path,
                             const OAuthCredentials& credentials, const OAuthExtras& extras,
                             const OAuthStamp* stamp) {
  OAuthTokenReply reply;
  const std::string url =
      BuildOAuthSignedUrl(authHost.Endpoint(), "GET", path, {}, credentials, stamp, extras);
  if (url.empty()) {
    reply.error = Failure(OAuthFailure::NoRandom,
                          "The request to Flickr could not be signed: the system's random number "
                          "source failed.");
    return reply;
  }

  HttpRequest request(authHost, "GET", url);
  request.ReadAnswerOfAnyStatus();
  if (!request.IsOpen() || !request.AddHeaders("Accept: */*\r\n") || !request.Send()) {
    reply.error = Failure(OAuthFailure::Transport,
                          "Flickr could not be reached. Please check the connection and try "
                          "again.");
    reply.error.transfer = request.Failure();
    return reply;
  }
  const std::uint32_t status = request.QueryNumber(HttpQuery::StatusCode).value_or(0);
  const std::string& body = request.Answer();
  reply.error = ReadOAuthRefusal(status, body);
  if (reply.error.failure != OAuthFailure::None) return reply;

  const auto params = ParseFormEncoded(body);
  reply.token = FindParam(params, "oauth_token").value_or("");
  reply.tokenSecret = FindParam(params, "oauth_token_secret").value_or("");
  reply.callbackConfirmed = FindParam(params, "oauth_callback_confirmed") == "true";
  reply.userNsid = FindParam(params, "user_nsid").value_or("");
  reply.userName = FindParam(params, "username").value_or("");
  reply.fullName = FindParam(params, "fullname").value_or("");
  if (LooksLikeMarkup(body) || reply.token.empty() || reply.tokenSecret.empty()) {
    reply.error =
        Failure(OAuthFailure::Malformed,
                "Flickr's answer to the authorization request could not be read.", status);
    return reply;
  }
  reply.ok = true;
  return reply;
}

}  // namespace

OAuthError ReadOAuthRefusal(std::uint32_t status, std::string_view body) {
  if (!LooksLikeMarkup(body)) {
    const auto params = ParseFormEncoded(body);
    if (const auto problem = FindParam(params, "oauth_problem")) {
      OAuthError error;
      error.failure = OAuthFailure::Refused;
      error.httpStatus = status;
      error.problem = SafeProblem(*problem);
      error.text = ProblemText(error.problem);
      return error;
    }
  }
  if (status == 200) return {};
  const std::string code = "HTTP " + std::to_string(status);
  if (status == 429) {
    return Failure(OAuthFailure::RateLimited,
                   "Flickr is receiving too many requests from this program (" + code +
                       "). Please wait a few minutes and try again.",
                   status);
  }
  if (status >= 500) {
    return Failure(OAuthFailure::HttpStatus,
                   "Flickr could not handle the request (" + code + "). Please try again later.",
                   status);
  }
  return Failure(OAuthFailure::HttpStatus, "Flickr refused the request (" + code + ").", status);
}

bool OAuthProblemNeedsAuthorization(std::string_view problem) {
  return problem.starts_with("token_") || problem == "permission_denied" ||
         problem == "permission_unknown";
}

OAuthTokenReply RequestOAuthRequestToken(const HttpConnection& authHost,
                                         const OAuthCredentials& application,
                                         std::string_view callback, const OAuthStamp* stamp) {
  const OAuthCredentials consumerOnly{application.consumerKey, application.consumerSecret, {}, {}};
  OAuthTokenReply reply = RunTokenStep(authHost, kOAuthRequestTokenPath, consumerOnly,
                                       OAuthExtras{.callback = std::string(callback)}, stamp);
  // Without the confirmation the service did not take the callback (an OAuth 1.0 service), and
  // a verifier could not be told from one an attacker planted.
  if (reply.ok && !reply.callbackConfirmed) {
    reply.ok = false;
    reply.error = Failure(OAuthFailure::Unconfirmed,
                          "Flickr did not confirm the return address of the authorization.", 200);
  }
  return reply;
}

std::string OAuthAuthorizationPageUrl(const ApiEndpoint& authHost, std::string_view requestToken,
                                      std::string_view perms) {
  return authHost.BaseUrl() + std::string(kOAuthAuthorizePath) +
         "?oauth_token=" + PercentEncode(requestToken) + "&perms=" + PercentEncode(perms);
}

OAuthTokenReply RequestOAuthAccessToken(const HttpConnection& authHost,
                                        const OAuthCredentials& requestToken,
                                        std::string_view verifier, const OAuthStamp* stamp) {
  return RunTokenStep(authHost, kOAuthAccessTokenPath, requestToken,
                      OAuthExtras{.verifier = std::string(verifier)}, stamp);
}

std::string BuildOAuthSignedUrl(const ApiEndpoint& host, std::string_view method,
                                std::string_view path, std::span<const RequestParam> params,
                                const OAuthCredentials& credentials, const OAuthStamp* stamp,
                                const OAuthExtras& extras) {
  std::optional<OAuthStamp> fresh;
  if (!stamp) {
    fresh = OAuthStamp::Fresh();
    if (!fresh) return {};
    stamp = &*fresh;
  }
  const auto protocol =
      SignOAuthRequest(method, OAuthBaseStringUri(host, path), params, credentials, *stamp, extras);
  if (protocol.empty()) return {};
  return AppendQuery(AppendQuery(std::string(path), params), protocol);
}

std::vector<RequestParam> SignOAuthForm(const ApiEndpoint& host, std::string_view path,
                                        std::span<const RequestParam> fields,
                                        const OAuthCredentials& credentials,
                                        const OAuthStamp* stamp) {
  std::optional<OAuthStamp> fresh;
  if (!stamp) {
    fresh = OAuthStamp::Fresh();
    if (!fresh) return {};
    stamp = &*fresh;
  }
  return SignOAuthRequest("POST", OAuthBaseStringUri(host, path), fields, credentials, *stamp);
}

std::string BuildOAuthRestUrl(const ApiEndpoint& apiHost, std::span<const RequestParam> params,
                              const OAuthCredentials& credentials, const OAuthStamp* stamp) {
  return BuildOAuthSignedUrl(apiHost, "GET", kOAuthRestPath, params, credentials, stamp);
}

}  // namespace flickr
