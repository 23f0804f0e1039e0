// The session under OAuth: signed REST addresses, signed form posts and uploads, refusals that
// are not XML, the token check, and the two authorization steps the dialog takes.

#include "flickr/oauth_session.h"

#include <string_view>

#include "flickr/oauth_signing.h"
#include "flickr/rest.h"
#include "flickr/session.h"
#include "resources/string_table.h"

namespace flickr {
namespace {

CallError CallErrorOf(const OAuthError& refusal, std::string reasonPhrase = {}) {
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

CallError UnsignedError() {
  return {.kind = ErrorKind::Unsigned,
          .detail = res::StringTable().Load(res::IDS_REQUEST_NOT_SIGNED)};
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

AuthUser ReadOAuthUser(const XmlElement& oauth) {
  AuthUser user;
  GetElementText(GetChildElement(oauth, "perms", 0), user.perms);
  if (const XmlElement element = GetChildElement(oauth, "user", 0)) {
    user.nsid = GetAttributeText(element, "nsid");
    user.userName = GetAttributeText(element, "username");
    user.fullName = GetAttributeText(element, "fullname");
  }
  return user;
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

CallError OAuthAnswerRefusal(const HttpRequest& request) {
  const std::uint32_t status = request.QueryNumber(HttpQuery::StatusCode).value_or(0);
  const OAuthError error = ReadOAuthRefusal(status, request.Answer());
  if (error.failure == OAuthFailure::None) return {};
  CallError refusal = CallErrorOf(error, request.ReasonPhrase());
  refusal.retryAfterSeconds = request.RetryAfterSeconds();
  return refusal;
}

Outcome<XmlElement> RestGetOAuth(const HttpConnection* connection, const std::string& url) {
  if (!connection) return CallError{.kind = ErrorKind::NoConnection};
  if (url.empty()) return UnsignedError();
  HttpRequest request(*connection, "GET", url);
  request.ReadAnswerOfAnyStatus();
  if (!request.IsOpen() || !request.AddHeaders("Accept: */*\r\n") || !request.Send())
    return request.Failure();
  return ReadOAuthXmlAnswer(request);
}

Outcome<XmlElement> ReadOAuthXmlAnswer(const HttpRequest& request) {
  if (CallError refusal = OAuthAnswerRefusal(request)) return refusal;
  if (request.Answer().empty())
    return CallError{.kind = ErrorKind::NotXml, .httpStatus = 200, .detail = "empty"};
  return LoadXmlStream(request.Answer());
}

Outcome<XmlElement> PostOAuthForm(const CFlickrSession& session,
                                  std::span<const RequestParam> urlParams,
                                  std::span<const RequestParam> fields) {
  const HttpConnection* connection = session.ApiConnection();
  if (!connection) return CallError{.kind = ErrorKind::NoConnection};
  // Everything goes in the form, so the signature covers one list and the address has no query.
  std::vector<RequestParam> all = WithoutLegacyCredentials(urlParams);
  for (RequestParam& field : WithoutLegacyCredentials(fields)) all.push_back(std::move(field));
  const std::vector<RequestParam> protocol =
      SignOAuthForm(connection->Endpoint(), kOAuthRestPath, all, session.OAuthAccess());
  if (protocol.empty()) return UnsignedError();
  all.insert(all.end(), protocol.begin(), protocol.end());
  // RFC 5849 counts only a form-urlencoded body as parameters (section 3.4.1.3), and the
  // service reads its REST posts that way.
  const std::string body = BuildUrlEncodedBody(all);

  HttpRequest request(*connection, "POST", std::string(kOAuthRestPath));
  request.ReadAnswerOfAnyStatus();
  const std::string headers = "Content-Type: application/x-www-form-urlencoded\r\nHost: " +
                              connection->Endpoint().HostHeader() +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!request.IsOpen() || !request.AddHeaders(headers) || !request.BeginSend(body.size()))
    return request.Failure();
  request.Write(body.data(), body.size());
  if (!request.EndRequest()) return request.Failure();
  return ReadOAuthXmlAnswer(request);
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

Outcome<AuthUser> CheckOAuthToken(const CFlickrSession& session) {
  constexpr std::string_view kCall = "flickr.auth.oauth.checkToken";
  const Credentials& credentials = session.GetCredentials();
  // Without a pair there is nothing to ask about; the user has to authorize first.
  if (credentials.token.empty() || credentials.tokenSecret.empty())
    return CallError{.kind = ErrorKind::NotAuthorized, .call = std::string(kCall)};
  const RequestParam params[] = {{"method", std::string(kCall)}, {"api_key", credentials.apiKey}};
  // A refusal of the program itself (its key, its signature, the clock, too many calls) is not
  // cured by authorizing again: it comes back for the caller to tell the user.
  const Outcome<XmlElement> root =
      session.ReadMethod(kCall, [&] { return session.MethodUrl(params, true); });
  if (!root) return root.Error();
  const XmlElement oauth = GetChildElement(*root, "oauth", 0);
  std::string answeredToken;
  GetElementText(GetChildElement(oauth, "token", 0), answeredToken);
  AuthUser user = ReadOAuthUser(oauth);
  if (answeredToken.empty() || answeredToken != credentials.token)
    return CallError{.kind = ErrorKind::NotAuthorized, .call = std::string(kCall)};
  // A token that may only read would have every upload refused: it needs a grant to write.
  const std::string& perms = user.perms;
  if (!perms.empty() && perms != "write" && perms != "delete") {
    return CallError{.kind = ErrorKind::Malformed,
                     .call = std::string(kCall),
                     .detail = "the authorization allows only \"" + perms + "\", not \"write\""};
  }
  return user;
}

Outcome<OAuthRequest> CFlickrSession::RequestOAuthAuthorization(const std::string& callback) const {
  constexpr std::string_view kCall = "oauth.request_token";
  const HttpConnection* authHost = AuthConnection();
  if (!authHost) return CallError{.kind = ErrorKind::NoConnection, .call = std::string(kCall)};
  const OAuthTokenReply reply = RequestOAuthRequestToken(
      *authHost, OAuthCredentials{m_credentials.apiKey, m_credentials.sharedSecret, {}, {}},
      callback);
  if (!reply.ok) return ForCall(kCall, CallErrorOf(reply.error));
  return OAuthRequest{reply.token, reply.tokenSecret,
                      OAuthAuthorizationPageUrl(authHost->Endpoint(), reply.token, "write")};
}

Outcome<Grant> CFlickrSession::CompleteOAuthAuthorization(const OAuthRequest& request,
                                                          const std::string& verifier) const {
  constexpr std::string_view kCall = "oauth.access_token";
  const std::string code = TrimmedCode(verifier);
  const HttpConnection* authHost = AuthConnection();
  if (!authHost) return CallError{.kind = ErrorKind::NoConnection, .call = std::string(kCall)};
  if (request.token.empty() || code.empty())
    return CallError{.kind = ErrorKind::NotAuthorized, .call = std::string(kCall)};
  const OAuthTokenReply reply =
      RequestOAuthAccessToken(*authHost,
                              OAuthCredentials{m_credentials.apiKey, m_credentials.sharedSecret,
                                               request.token, request.tokenSecret},
                              code);
  if (!reply.ok) return ForCall(kCall, CallErrorOf(reply.error));
  return Grant{reply.token, reply.tokenSecret,
               AuthUser{reply.userNsid, reply.userName, reply.fullName, "write"}};
}

}  // namespace flickr
