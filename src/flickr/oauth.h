#pragma once

// The OAuth 1.0a authorization on the HTTP layer: request token, the user's authorization page,
// access token, and signed REST addresses. The steps live on the authorization host
// ("www.flickr.com" on the service), the REST methods on the API host.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flickr/http.h"
#include "flickr/oauth_signing.h"
#include "flickr/request_url.h"

namespace flickr {

inline constexpr std::string_view kOAuthRequestTokenPath = "/services/oauth/request_token";
inline constexpr std::string_view kOAuthAuthorizePath = "/services/oauth/authorize";
inline constexpr std::string_view kOAuthAccessTokenPath = "/services/oauth/access_token";
inline constexpr std::string_view kOAuthRestPath = "/services/rest/";

// The callback value that makes the service show the verifier to the user instead of sending
// the browser back to the program.
inline constexpr std::string_view kOAuthOutOfBand = "oob";

enum class OAuthFailure {
  None,
  NoRandom,     // no nonce could be made, so nothing was sent
  Transport,    // no complete answer: connection, time-out, oversized answer
  Refused,      // the answer names an oauth_problem
  RateLimited,  // 429
  HttpStatus,   // any other status than 200, without an oauth_problem
  Malformed,    // 200, but not the form-encoded fields the step answers with
  Unconfirmed,  // a request token without oauth_callback_confirmed=true
};

// What a failed exchange with the service amounts to.
struct OAuthError {
  OAuthFailure failure = OAuthFailure::None;
  std::uint32_t httpStatus = 0;  // 0 when no answer arrived
  std::string problem;           // the oauth_problem value, when there was one
  std::string text;              // a message for the user
  CallError transfer;            // why the exchange failed, when failure is Transport
};

// The answer of the request-token or access-token step. The user fields come with the access
// token only.
struct OAuthTokenReply {
  bool ok = false;
  std::string token;
  std::string tokenSecret;
  bool callbackConfirmed = false;
  std::string userNsid;
  std::string userName;
  std::string fullName;
  OAuthError error;
};

// Step one: a request token for the application (consumer key and secret of credentials; any
// token in it is ignored). callback is the address the browser returns to, or "oob".
// Without stamp, a fresh one is made.
OAuthTokenReply RequestOAuthRequestToken(const HttpConnection& authHost,
                                         const OAuthCredentials& application,
                                         std::string_view callback,
                                         const OAuthStamp* stamp = nullptr);

// Step two: the page where the user grants the access (always on the authorization host).
std::string OAuthAuthorizationPageUrl(const ApiEndpoint& authHost, std::string_view requestToken,
                                      std::string_view perms = "write");

// Step three: the access token, signed with the request token pair in requestToken and the
// verifier the user's grant produced.
OAuthTokenReply RequestOAuthAccessToken(const HttpConnection& authHost,
                                        const OAuthCredentials& requestToken,
                                        std::string_view verifier,
                                        const OAuthStamp* stamp = nullptr);

// Path and query of a signed request to path on host: params in the caller's order, then the
// oauth_* parameters, oauth_signature last; names and values percent-encoded. path carries no
// query of its own. Empty when it cannot be signed (no random nonce).
std::string BuildOAuthSignedUrl(const ApiEndpoint& host, std::string_view method,
                                std::string_view path, std::span<const RequestParam> params,
                                const OAuthCredentials& credentials,
                                const OAuthStamp* stamp = nullptr, const OAuthExtras& extras = {});

// The same for a REST method ("/services/rest/?method=...&...&oauth_signature=..."), ready for
// RestGet on the API host's connection.
std::string BuildOAuthRestUrl(const ApiEndpoint& apiHost, std::span<const RequestParam> params,
                              const OAuthCredentials& credentials,
                              const OAuthStamp* stamp = nullptr);

// The oauth_* fields to send along with the text fields of a form post (the set methods, the
// photo upload) to path on host; the signature covers the text fields, never a file. Empty when
// it cannot be signed.
std::vector<RequestParam> SignOAuthForm(const ApiEndpoint& host, std::string_view path,
                                        std::span<const RequestParam> fields,
                                        const OAuthCredentials& credentials,
                                        const OAuthStamp* stamp = nullptr);

// Reads a refusal that is not XML: a form-encoded oauth_problem (usually with 401), 429, or
// any other status with an HTML page or nothing. failure is None for a 200 answer without an
// oauth_problem.
OAuthError ReadOAuthRefusal(std::uint32_t status, std::string_view body);

// True for the oauth_problem values that mean the stored token no longer works, so the user
// has to authorize the program again.
bool OAuthProblemNeedsAuthorization(std::string_view problem);

}  // namespace flickr
