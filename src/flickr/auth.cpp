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
void ReadAuthUser(CFlickrSession& session, const XmlElement& auth) {
  const XmlElement user = GetChildElement(auth, "user", 0);
  if (!user) return;
  session.m_userNsid = GetAttributeText(user, "nsid");
  session.m_userName = GetAttributeText(user, "username");
  session.m_fullName = GetAttributeText(user, "fullname");
}

void ShowServiceError(CFlickrSession& session, const XmlElement& root) {
  ReadServiceError(session, root);
  session.ShowMessage(ServiceErrorText(session));
}

}  // namespace

bool CFlickrSession::GetFrobAndAuthorize() {
  BeginCall(*this, "flickr.auth.getFrob");
  const RequestParam params[] = {{"method", "flickr.auth.getfrob"}, {"api_key", m_apiKey}};
  XmlElement root;
  if (!RestGet(*this, BuildRequestUrl(*this, params, false, true), root)) return false;
  if (!IsAnswerOk(root)) {
    ShowServiceError(*this, root);
    return false;
  }
  GetElementText(GetChildElement(root, "frob", 0), m_frob);
  OpenAuthorizationPage();
  return true;
}

bool CFlickrSession::OpenAuthorizationPage() {
  const RequestParam params[] = {{"api_key", m_apiKey}, {"perms", "write"}, {"frob", m_frob}};
  // The page lives on the host the session talks to; without a connection there is no host to
  // name, and a bare path would open nothing sensible.
  m_authPageUrl.clear();
  if (m_hConnect)
    m_authPageUrl = m_hConnect->Endpoint().BaseUrl() + BuildRequestUrl(*this, params, true, true);
  if (!m_authPageUrl.empty() && m_services.webPages)
    m_services.webPages->OpenWebPage(m_authPageUrl);
  return true;
}

bool CFlickrSession::GetToken() {
  BeginCall(*this, "flickr.auth.getToken");
  const RequestParam params[] = {
      {"method", "flickr.auth.getToken"}, {"api_key", m_apiKey}, {"frob", m_frob}};
  XmlElement root;
  if (!RestGet(*this, BuildRequestUrl(*this, params, false, true), root)) return false;
  if (!IsAnswerOk(root)) {
    ShowServiceError(*this, root);
    return false;
  }
  const XmlElement auth = GetChildElement(root, "auth", 0);
  if (auth) {
    GetElementText(GetChildElement(auth, "token", 0), m_authToken);
    GetElementText(GetChildElement(auth, "perms", 0), m_perms);
    ReadAuthUser(*this, auth);
  }
  return true;
}

bool CFlickrSession::CheckToken() {
  if (m_authScheme == AuthScheme::OAuth) return CheckOAuthToken(*this);
  BeginCall(*this, "flickr.auth.checkToken");
  const RequestParam params[] = {
      {"api_key", m_apiKey}, {"auth_token", m_authToken}, {"method", "flickr.auth.checkToken"}};
  XmlElement root;
  if (!RestGet(*this, BuildRequestUrl(*this, params, false, false), root)) return false;
  if (!IsAnswerOk(root)) {
    ReadServiceError(*this, root);
    return false;
  }
  const XmlElement auth = GetChildElement(root, "auth", 0);
  std::string answeredToken;
  GetElementText(GetChildElement(auth, "token", 0), answeredToken);
  ReadAuthUser(*this, auth);
  // An answer that names no token confirms nothing, even when no token is stored either.
  return !answeredToken.empty() && answeredToken == m_authToken;
}

}  // namespace flickr
