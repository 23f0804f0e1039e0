#pragma once

// The OAuth 1.0a side of the service: the checks every signed request passes, the
// request-token and access-token endpoints, and the page where the user grants the access.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flickr-sandbox/api_call.h"
#include "flickr-sandbox/web_pages.h"
#include "flickr/request_url.h"

namespace sandbox {

// A request as its signature covers it.
struct OAuthRequest {
  std::string verb;     // GET, POST
  std::string baseUri;  // what the client signed: "http://127.0.0.1:PORT/services/rest/"
  std::vector<flickr::RequestParam> params;  // query, form text fields, Authorization header
  std::int64_t now = 0;                      // seconds since the epoch

  bool Has(std::string_view name) const;
  std::string Param(std::string_view name) const;
};

// Requests older or newer than this are refused, so remembered nonces can be forgotten after it.
inline constexpr std::int64_t kOAuthTimestampWindow = 600;

// True when the request is meant as an OAuth one rather than one of the old scheme.
bool IsOAuthSigned(const OAuthRequest& request);

// The parameters of an "Authorization: OAuth k="v", ..." header, decoded; realm left out.
// Nothing for another kind of header.
std::vector<flickr::RequestParam> ParseOAuthHeader(std::string_view header);

// The address part of the signed text for a request that arrived with this Host header (the
// listening address when there was none) and this path as sent.
std::string OAuthBaseUri(const std::string& hostHeader, const std::string& listeningHost,
                         const std::string& rawPath);

enum class OAuthTokenUse {
  Access,   // an access token, optional: a call may be signed by the application alone
  Request,  // a request token, required (the access-token step)
  None,     // no token (the request-token step)
};

struct OAuthVerdict {
  std::string problem;  // empty when the request passed
  std::string details;  // more answer fields, "oauth_parameters_absent=..." and the like
  OAuthRequestToken* requestToken = nullptr;
  const OAuthToken* accessToken = nullptr;
  bool Ok() const { return problem.empty(); }
};

// The service's checks in its order: parameters present (the protocol's and alsoRequired),
// signature method, version, consumer key, timestamp, token, signature and nonce. The nonce of
// a request that passes is remembered.
OAuthVerdict CheckOAuthRequest(ServiceState& state, const OAuthRequest& request, OAuthTokenUse use,
                               const std::vector<std::string_view>& alsoRequired = {});

// What a refused REST call or upload answers: XML, as every answer of the API.
ApiAnswer OAuthRestRefusal(const OAuthVerdict& verdict, const OAuthRequest& request);

// /services/oauth/request_token and /services/oauth/access_token: form-encoded answers, or
// 401 with oauth_problem.
PageAnswer OAuthRequestTokenEndpoint(ApiContext& call, const OAuthRequest& request);
PageAnswer OAuthAccessTokenEndpoint(ApiContext& call, const OAuthRequest& request);

// GET /services/oauth/authorize?oauth_token=...&perms=...: the page with its Authorize button
// (with autoAuthorize, the grant itself); POST: the button pressed.
PageAnswer OAuthAuthorizationPage(ApiContext& call, const std::string& applicationName);
PageAnswer OAuthAuthorizationDecision(ApiContext& call, const std::string& applicationName);

}  // namespace sandbox
