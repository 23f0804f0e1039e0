// The browser-based authorization: a frob from the service, the user's grant on the service's
// authorization page, the frob exchanged for a write token, and the check of a stored token.

#include <string>

#include "flickr/oauth_session.h"
#include "flickr/request_url.h"
#include "flickr/rest.h"
#include "flickr/session.h"
#include "flickr/xml.h"

namespace flickr {
namespace {

// The answer's "auth" / "user" attributes, when the answer names a user.
void ReadAuthUser(const XmlElement& auth, AuthUser& user) {
  const XmlElement element = GetChildElement(auth, "user", 0);
  if (!element) return;
  user.nsid = GetAttributeText(element, "nsid");
  user.userName = GetAttributeText(element, "username");
  user.fullName = GetAttributeText(element, "fullname");
}

}  // namespace

Outcome<std::string> CFlickrSession::GetFrob() const {
  constexpr std::string_view kCall = "flickr.auth.getFrob";
  const RequestParam params[] = {{"method", "flickr.auth.getfrob"},
                                 {"api_key", m_credentials.apiKey}};
  const Outcome<XmlElement> root = OkAnswer(
      kCall,
      RestGetOn(m_api.get(), BuildRequestUrl(m_credentials.sharedSecret, params, false, true)));
  if (!root) return root.Error();
  std::string frob;
  GetElementText(GetChildElement(*root, "frob", 0), frob);
  return frob;
}

std::string CFlickrSession::AuthorizationPageUrl(const std::string& frob) const {
  // The page lives on the host the session talks to; without a connection there is no host to
  // name, and a bare path would open nothing sensible.
  if (!m_api) return {};
  const RequestParam params[] = {
      {"api_key", m_credentials.apiKey}, {"perms", "write"}, {"frob", frob}};
  return m_api->Endpoint().BaseUrl() +
         BuildRequestUrl(m_credentials.sharedSecret, params, true, true);
}

Outcome<Grant> CFlickrSession::GetToken(const std::string& frob) const {
  constexpr std::string_view kCall = "flickr.auth.getToken";
  const RequestParam params[] = {
      {"method", "flickr.auth.getToken"}, {"api_key", m_credentials.apiKey}, {"frob", frob}};
  const Outcome<XmlElement> root = OkAnswer(
      kCall,
      RestGetOn(m_api.get(), BuildRequestUrl(m_credentials.sharedSecret, params, false, true)));
  if (!root) return root.Error();
  Grant grant;
  if (const XmlElement auth = GetChildElement(*root, "auth", 0)) {
    GetElementText(GetChildElement(auth, "token", 0), grant.token);
    GetElementText(GetChildElement(auth, "perms", 0), grant.user.perms);
    ReadAuthUser(auth, grant.user);
  }
  return grant;
}

Outcome<AuthUser> CFlickrSession::CheckToken() const {
  if (Scheme() == AuthScheme::OAuth) return CheckOAuthToken(*this);
  constexpr std::string_view kCall = "flickr.auth.checkToken";
  const RequestParam params[] = {{"api_key", m_credentials.apiKey},
                                 {"auth_token", m_credentials.token},
                                 {"method", "flickr.auth.checkToken"}};
  const Outcome<XmlElement> root = ReadMethod(
      kCall, [&] { return BuildRequestUrl(m_credentials.sharedSecret, params, false, false); });
  if (!root) return root.Error();
  const XmlElement auth = GetChildElement(*root, "auth", 0);
  std::string answeredToken;
  GetElementText(GetChildElement(auth, "token", 0), answeredToken);
  AuthUser user;
  GetElementText(GetChildElement(auth, "perms", 0), user.perms);
  ReadAuthUser(auth, user);
  // An answer that names no token confirms nothing, even when no token is stored either.
  if (answeredToken.empty() || answeredToken != m_credentials.token)
    return CallError{.kind = ErrorKind::NotAuthorized, .call = std::string(kCall)};
  return user;
}

}  // namespace flickr
