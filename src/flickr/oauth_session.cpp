// The session under OAuth: signed REST addresses, signed form posts and uploads, refusals that
// are not XML, the token check, and the two authorization steps the dialog takes.

#include "flickr/oauth_session.h"

#include <string_view>

#include "flickr/oauth_signing.h"
#include "flickr/rest.h"
#include "flickr/session.h"

namespace flickr {
namespace {

constexpr std::string_view kUnsignedText =
    "The request to Flickr could not be signed: the system's random number source failed.";

CallError CallErrorOf(const OAuthError& refusal, std::string reasonPhrase) {
  CallError error;
  error.httpStatus = refusal.httpStatus;
  switch (refusal.failure) {
    case OAuthFailure::None:
      break;
    case OAuthFailure::NoRandom:
      error.kind = ErrorKind::Unsigned;
      break;
    case OAuthFailure::Transport:
      // The transfer's own failure says why (refused, timed out, certificate not trusted).
      if (refusal.transfer) return refusal.transfer;
      error.kind = ErrorKind::Transport;
      break;
    case OAuthFailure::Refused:
      error.kind = ErrorKind::Service;
      error.serviceCode = refusal.problem;
      error.serviceMessage = refusal.text;
      break;
    case OAuthFailure::RateLimited:
    case OAuthFailure::HttpStatus:
      error.kind = ErrorKind::HttpStatus;
      error.reasonPhrase = std::move(reasonPhrase);
      break;
    case OAuthFailure::Malformed:
    case OAuthFailure::Unconfirmed:
      error.kind = ErrorKind::Malformed;
      break;
  }
  error.detail = refusal.text;
  return error;
}

void RecordRefusal(CFlickrSession& session, const OAuthError& error,
                   std::string reasonPhrase = {}) {
  RecordFailure(session, CallErrorOf(error, std::move(reasonPhrase)));
  session.m_errorCode =
      error.httpStatus != 0 ? "HTTP " + std::to_string(error.httpStatus) : error.problem;
  session.m_errorMessage = error.text;
}

void RecordUnsigned(CFlickrSession& session, OAuthError* refusal) {
  OAuthError error;
  error.failure = OAuthFailure::NoRandom;
  error.text = std::string(kUnsignedText);
  RecordRefusal(session, error);
  if (refusal) *refusal = error;
}

// The host of the authorization steps: its own when configured, else the API host.
const HttpConnection* AuthConnection(const CFlickrSession& session) {
  return session.m_hAuthConnect ? session.m_hAuthConnect.get() : session.m_hConnect.get();
}

// application/x-www-form-urlencoded with the same encoding the signature used, so the service
// reads back exactly the values that were signed.
std::string BuildUrlEncodedBody(std::span<const RequestParam> fields) {
  std::string body;
  for (const RequestParam& field : fields) {
    if (!body.empty()) body += '&';
    body.append(PercentEncode(field.name)).append("=").append(PercentEncode(field.value));
  }
  return body;
}

// Verifiers are typed or pasted by the user; spaces around them are never part of one.
std::string TrimmedCode(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The service's refusals are shown in its words; a service that could not be reached is left to
// the caller, which words it with the reason.
void ShowOAuthError(CFlickrSession& session, const OAuthError& error) {
  RecordRefusal(session, error);
  if (error.failure != OAuthFailure::Transport) session.ShowMessage(error.text);
}

}  // namespace

std::vector<RequestParam> WithoutLegacyCredentials(std::span<const RequestParam> params) {
  std::vector<RequestParam> kept;
  kept.reserve(params.size());
  for (const RequestParam& param : params) {
    if (param.name != "api_key" && param.name != "auth_token") kept.push_back(param);
  }
  return kept;
}

bool AcceptOAuthAnswer(CFlickrSession& session, const HttpRequest& request, OAuthError* refusal) {
  const std::uint32_t status = request.QueryNumber(HttpQuery::StatusCode).value_or(0);
  const OAuthError error = ReadOAuthRefusal(status, request.Answer());
  if (refusal) *refusal = error;
  if (error.failure == OAuthFailure::None) return true;
  RecordRefusal(session, error, request.ReasonPhrase());
  return false;
}

bool RestGetOAuth(CFlickrSession& session, const std::string& url, XmlElement& root,
                  OAuthError* refusal) {
  root = {};
  if (refusal) *refusal = {};
  if (!session.m_hConnect) return RecordFailure(session, {.kind = ErrorKind::NoConnection});
  if (url.empty()) {
    RecordUnsigned(session, refusal);
    return false;
  }
  HttpRequest request(*session.m_hConnect, "GET", url);
  request.ReadAnswerOfAnyStatus();
  if (!request.IsOpen() || !request.AddHeaders("Accept: */*\r\n") || !request.Send())
    return RecordFailure(session, request.Failure());
  return ReadOAuthXmlAnswer(session, request, root, refusal);
}

bool ReadOAuthXmlAnswer(CFlickrSession& session, const HttpRequest& request, XmlElement& root,
                        OAuthError* refusal) {
  root = {};
  if (!AcceptOAuthAnswer(session, request, refusal)) return false;
  if (request.Answer().empty())
    return RecordFailure(session,
                         {.kind = ErrorKind::NotXml, .httpStatus = 200, .detail = "empty"});
  root = LoadXmlStream(request.Answer());
  return true;
}

bool PostOAuthForm(CFlickrSession& session, std::span<const RequestParam> urlParams,
                   std::span<const RequestParam> fields, XmlElement& root) {
  root = {};
  if (!session.m_hConnect) return RecordFailure(session, {.kind = ErrorKind::NoConnection});
  // Everything goes in the form, so the signature covers one list and the address has no query.
  std::vector<RequestParam> all = WithoutLegacyCredentials(urlParams);
  for (RequestParam& field : WithoutLegacyCredentials(fields)) all.push_back(std::move(field));
  const std::vector<RequestParam> protocol =
      SignOAuthForm(session.m_hConnect->Endpoint(), kOAuthRestPath, all, session.OAuthAccess());
  if (protocol.empty()) {
    RecordUnsigned(session, nullptr);
    return false;
  }
  all.insert(all.end(), protocol.begin(), protocol.end());
  // RFC 5849 counts only a form-urlencoded body as parameters (section 3.4.1.3), and the
  // service reads its REST posts that way.
  const std::string body = BuildUrlEncodedBody(all);

  HttpRequest request(*session.m_hConnect, "POST", std::string(kOAuthRestPath));
  request.ReadAnswerOfAnyStatus();
  const std::string headers = "Content-Type: application/x-www-form-urlencoded\r\nHost: " +
                              session.m_hConnect->Endpoint().HostHeader() +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!request.IsOpen() || !request.AddHeaders(headers) || !request.BeginSend(body.size()))
    return RecordFailure(session, request.Failure());
  request.Write(body.data(), body.size());
  if (!request.EndRequest()) return RecordFailure(session, request.Failure());
  return ReadOAuthXmlAnswer(session, request, root, nullptr);
}

std::vector<RequestParam> SignedOAuthUploadFields(const CFlickrSession& session,
                                                  std::span<const RequestParam> fields) {
  const HttpConnection* upload = session.UploadConnection();
  if (!upload) return {};
  std::vector<RequestParam> parts = WithoutLegacyCredentials(fields);
  const std::vector<RequestParam> protocol =
      SignOAuthForm(upload->Endpoint(), kUploadPath, parts, session.OAuthAccess());
  if (protocol.empty()) return {};
  parts.insert(parts.end(), protocol.begin(), protocol.end());
  return parts;
}

bool CheckOAuthToken(CFlickrSession& session) {
  BeginCall(session, "flickr.auth.oauth.checkToken");
  // Without a pair there is nothing to ask about; the user has to authorize first.
  if (session.m_authToken.empty() || session.m_authTokenSecret.empty()) return false;
  const RequestParam params[] = {{"method", "flickr.auth.oauth.checkToken"},
                                 {"api_key", session.m_apiKey}};
  XmlElement root;
  // A refusal of the program itself (its key, its signature, the clock, too many calls) is not
  // cured by authorizing again: it stays in m_lastError for the caller to tell the user.
  if (!RestGetOAuth(session, session.MethodUrl(params, true), root)) return false;
  if (!IsAnswerOk(root)) {
    ReadServiceError(session, root);
    return false;
  }
  const XmlElement oauth = GetChildElement(root, "oauth", 0);
  std::string answeredToken;
  GetElementText(GetChildElement(oauth, "token", 0), answeredToken);
  GetElementText(GetChildElement(oauth, "perms", 0), session.m_perms);
  if (const XmlElement user = GetChildElement(oauth, "user", 0)) {
    session.m_userNsid = GetAttributeText(user, "nsid");
    session.m_userName = GetAttributeText(user, "username");
    session.m_fullName = GetAttributeText(user, "fullname");
  }
  if (answeredToken.empty() || answeredToken != session.m_authToken) return false;
  // A token that may only read would have every upload refused: it needs a grant to write.
  const std::string& perms = session.m_perms;
  if (!perms.empty() && perms != "write" && perms != "delete") {
    return RecordFailure(session, {.kind = ErrorKind::Malformed,
                                   .detail = "the authorization allows only \"" + session.m_perms +
                                             "\", not \"write\""});
  }
  return true;
}

OAuthCredentials CFlickrSession::OAuthAccess() const {
  return OAuthCredentials{m_apiKey, m_sharedSecret, m_authToken, m_authTokenSecret};
}

std::string CFlickrSession::MethodUrl(std::span<const RequestParam> params, bool sign) const {
  if (m_authScheme == AuthScheme::Legacy) return BuildRequestUrl(*this, params, false, sign);
  // Under OAuth every call is signed.
  if (!m_hConnect) return {};
  return BuildOAuthRestUrl(m_hConnect->Endpoint(), WithoutLegacyCredentials(params), OAuthAccess());
}

HttpConnection* CFlickrSession::UploadConnection() const {
  return m_hUploadConnect ? m_hUploadConnect.get() : m_hConnect.get();
}

bool CFlickrSession::RequestOAuthAuthorization(
    const std::string& callback, const std::function<void(const std::string&)>& beforeOpening) {
  BeginCall(*this, "oauth.request_token");
  m_oauthRequestToken.clear();
  m_oauthRequestTokenSecret.clear();
  m_authPageUrl.clear();
  m_authPageOpened = false;
  const HttpConnection* authHost = AuthConnection(*this);
  if (!authHost) return false;
  const OAuthTokenReply reply = RequestOAuthRequestToken(
      *authHost, OAuthCredentials{m_apiKey, m_sharedSecret, {}, {}}, callback);
  if (!reply.ok) {
    ShowOAuthError(*this, reply.error);
    return false;
  }
  m_oauthRequestToken = reply.token;
  m_oauthRequestTokenSecret = reply.tokenSecret;
  m_authPageUrl = OAuthAuthorizationPageUrl(authHost->Endpoint(), reply.token, "write");
  // The browser may come back before the page opener returns (some wait for the browser).
  if (beforeOpening) beforeOpening(reply.token);
  if (m_services.webPages) m_authPageOpened = m_services.webPages->TryOpenWebPage(m_authPageUrl);
  return true;
}

bool CFlickrSession::CompleteOAuthAuthorization(const std::string& verifier) {
  BeginCall(*this, "oauth.access_token");
  const std::string code = TrimmedCode(verifier);
  const HttpConnection* authHost = AuthConnection(*this);
  if (!authHost || m_oauthRequestToken.empty() || code.empty()) return false;
  const OAuthTokenReply reply = RequestOAuthAccessToken(
      *authHost,
      OAuthCredentials{m_apiKey, m_sharedSecret, m_oauthRequestToken, m_oauthRequestTokenSecret},
      code);
  if (!reply.ok) {
    ShowOAuthError(*this, reply.error);
    return false;
  }
  // A request token is good for one exchange only.
  m_oauthRequestToken.clear();
  m_oauthRequestTokenSecret.clear();
  m_authToken = reply.token;
  m_authTokenSecret = reply.tokenSecret;
  m_userNsid = reply.userNsid;
  m_userName = reply.userName;
  m_fullName = reply.fullName;
  m_perms = "write";
  return true;
}

}  // namespace flickr
