#pragma once

// OAuth 1.0a request signing with HMAC-SHA1, as the service verifies it: every parameter of a
// request (query or form fields, never a file) plus the oauth_* ones is encoded with
// PercentEncode, sorted, and signed together with the method and the address.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flickr/http.h"
#include "flickr/request_url.h"

namespace flickr {

// The application's key pair and, when there is one, the token pair (the request token during
// the authorization, the access token afterwards).
struct OAuthCredentials {
  std::string consumerKey;
  std::string consumerSecret;
  std::string token;
  std::string tokenSecret;
};

// What makes one request unique: a random nonce and the time in seconds since 1970.
struct OAuthStamp {
  std::string nonce;
  std::string timestamp;

  // A nonce from the system's cryptographic random source and the current time; nothing when
  // the random source fails.
  static std::optional<OAuthStamp> Fresh();
};

// Protocol parameters that only the authorization steps send.
struct OAuthExtras {
  std::string callback;  // oauth_callback of the request-token step ("oob" or an address)
  std::string verifier;  // oauth_verifier of the access-token step
};

// The address part of the signed text: scheme and host in small letters, the port only when it
// is not the scheme's default, then the path as sent (no query).
std::string OAuthBaseStringUri(const ApiEndpoint& endpoint, std::string_view path);

// Names and values encoded, sorted by encoded name and then encoded value, joined as
// "name=value&...". An oauth_signature parameter is left out.
std::string NormalizeOAuthParameters(std::span<const RequestParam> params);

// METHOD & encoded address & encoded normalized parameters.
std::string OAuthSignatureBaseString(std::string_view method, std::string_view baseUri,
                                     std::span<const RequestParam> params);

// Encoded consumer secret & encoded token secret ("secret&" before there is a token).
std::string OAuthSigningKey(std::string_view consumerSecret, std::string_view tokenSecret);

// Base64 of HMAC-SHA1(key, text); empty if the digest cannot be computed.
std::string HmacSha1Base64(std::string_view key, std::string_view text);

// The oauth_signature value for a request whose parameters (oauth_* ones included) are params.
std::string OAuthSignature(std::string_view method, std::string_view baseUri,
                           std::span<const RequestParam> params, std::string_view consumerSecret,
                           std::string_view tokenSecret);

// The oauth_* parameters of a request, oauth_signature last. The signature covers
// requestParams and the protocol parameters. oauth_token is sent only when there is a token,
// oauth_callback and oauth_verifier only when given. Empty when no signature could be made.
std::vector<RequestParam> SignOAuthRequest(std::string_view method, std::string_view baseUri,
                                           std::span<const RequestParam> requestParams,
                                           const OAuthCredentials& credentials,
                                           const OAuthStamp& stamp, const OAuthExtras& extras = {});

// True when params carry an oauth_signature that matches the one computed over the others with
// these secrets. The comparison takes the same time wherever the first difference is.
bool VerifyOAuthSignature(std::string_view method, std::string_view baseUri,
                          std::span<const RequestParam> params, std::string_view consumerSecret,
                          std::string_view tokenSecret);

// Decodes an application/x-www-form-urlencoded text ("+" is a space, %XX a byte) into its
// name/value pairs, in their order. Pieces without "=" get an empty value.
std::vector<RequestParam> ParseFormEncoded(std::string_view text);

// The first value of name in params, or nothing.
std::optional<std::string> FindParam(std::span<const RequestParam> params, std::string_view name);

}  // namespace flickr
