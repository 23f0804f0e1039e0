#pragma once

// Requests of the OAuth scheme to an in-process sandbox, signed with the program's own signing
// code, and the three steps of the authorization as plain HTTP exchanges.

#include <optional>
#include <string>

#include "flickr/oauth_signing.h"
#include "sandbox_test_support.h"

namespace sandbox_test {

inline constexpr char kCallbackPath[] = "/klipso2flickr/authorized";

// How the oauth_* parameters travel: in the query, in a url-encoded form body, or in an
// "Authorization: OAuth" header.
enum class OAuthCarrier { Query, Form, Header };

struct SignedRequest {
  std::string verb = "GET";
  std::string path;
  Params params;  // the request's own parameters (not oauth_*)
  flickr::OAuthCredentials credentials;
  flickr::OAuthExtras extras;
  std::optional<flickr::OAuthStamp> stamp;  // a fresh one when empty
  OAuthCarrier carrier = OAuthCarrier::Query;
};

struct TokenPair {
  std::string token;
  std::string secret;
};

class OAuthSandboxTest : public SandboxTest {
 protected:
  static flickr::OAuthCredentials Application() { return {kApiKey, kSecret, {}, {}}; }
  static flickr::OAuthCredentials WithToken(const TokenPair& pair) {
    return {kApiKey, kSecret, pair.token, pair.secret};
  }
  static flickr::OAuthStamp FreshStamp();

  // The oauth_* parameters for request as sent to the address at port, oauth_signature last.
  static Params ProtocolParams(const SignedRequest& request, int port);
  // Path and query of request with everything that travels in the query.
  static std::string Target(const SignedRequest& request, int port);

  HttpAnswer Send(const SignedRequest& request) const { return SendTo(request, m_service->Port()); }
  HttpAnswer SendTo(const SignedRequest& request, int port) const;

  std::string CallbackUrl() const { return m_service->BaseUrl() + kCallbackPath; }

  // The request-token step; nothing when the answer is not 200 with a token pair.
  std::optional<TokenPair> RequestToken(const std::string& callback) const;
  // The access-token step with the request token pair and the verifier.
  HttpAnswer AccessToken(const TokenPair& requestToken, const std::string& verifier) const;
  // The whole dance, the user granting through the service object; the access token pair.
  TokenPair Authorize() const;

  // A REST call signed with the access token (GET, parameters and oauth_* in the query).
  Rsp SignedRest(const Params& params, const TokenPair& access) const;
};

// The value of name in a form-encoded answer; empty when absent.
std::string FormValue(const std::string& body, const std::string& name);

// The verifier the page shows for "oob", from its <code id="verifier">.
std::string ShownVerifier(const std::string& page);

}  // namespace sandbox_test
