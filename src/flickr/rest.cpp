#include "flickr/rest.h"

#include "flickr/oauth_session.h"
#include "flickr/session.h"

namespace flickr {
namespace {

CallError StatusFailure(const HttpRequest& request, std::uint32_t status) {
  CallError error;
  error.kind = ErrorKind::HttpStatus;
  error.httpStatus = status;
  error.reasonPhrase = request.ReasonPhrase();
  return error;
}

}  // namespace

bool QueryHttpNumber(const HttpRequest& request, HttpQuery query, std::uint32_t& value) {
  const auto number = request.QueryNumber(query);
  if (!number) return false;
  value = *number;
  return true;
}

void BeginCall(CFlickrSession& session, std::string call) {
  session.m_lastError = CallError{};
  session.m_lastError.call = std::move(call);
  session.m_errorCode.clear();
  session.m_errorMessage.clear();
}

bool RecordFailure(CFlickrSession& session, CallError error) {
  if (error.call.empty()) error.call = session.m_lastError.call;
  if (error.kind == ErrorKind::Service) {
    session.m_errorCode = error.serviceCode;
    session.m_errorMessage = error.serviceMessage;
  } else {
    session.m_errorCode = error.kind == ErrorKind::HttpStatus
                              ? "HTTP " + std::to_string(error.httpStatus)
                              : std::string();
    session.m_errorMessage = !error.reasonPhrase.empty() ? error.reasonPhrase : error.detail;
  }
  session.m_lastError = std::move(error);
  return false;
}

CallError RequestFailure(const HttpRequest& request) {
  CallError error = request.Failure();
  if (error) return error;
  if (const auto status = request.QueryNumber(HttpQuery::StatusCode); status && *status != 200)
    return StatusFailure(request, *status);
  return error;
}

bool RestGet(CFlickrSession& session, const std::string& url, XmlElement& root) {
  if (session.m_authScheme == AuthScheme::OAuth) return RestGetOAuth(session, url, root);
  root = {};
  if (!session.m_hConnect) return RecordFailure(session, {.kind = ErrorKind::NoConnection});
  HttpRequest request(*session.m_hConnect, "GET", url);
  if (!request.IsOpen() || !request.AddHeaders("Accept: */*\r\n") || !request.Send())
    return RecordFailure(session, RequestFailure(request));
  CallError error;
  if (!LoadAnswer(request, root, &error)) return RecordFailure(session, std::move(error));
  return true;
}

bool LoadAnswer(const HttpRequest& request, XmlElement& root, CallError* error) {
  std::uint32_t status = 0;
  if (QueryHttpNumber(request, HttpQuery::StatusCode, status) && status != 200) {
    if (error) *error = StatusFailure(request, status);
    return false;
  }
  // An answer must say how long it is; the length itself does not limit the reading.
  std::uint32_t length = 0;
  if (!QueryHttpNumber(request, HttpQuery::ContentLength, length) || length == 0) {
    if (error) {
      *error = length == 0 && request.QueryNumber(HttpQuery::ContentLength)
                   ? CallError{.kind = ErrorKind::NotXml, .httpStatus = 200, .detail = "empty"}
                   : CallError{.kind = ErrorKind::NoLength, .httpStatus = 200};
    }
    return false;
  }

  root = LoadXmlStream(request.Answer());
  return true;
}

bool IsAnswerOk(const XmlElement& root) {
  return GetAttributeText(root, "stat") == "ok";
}

void ReadServiceError(CFlickrSession& session, const XmlElement& root) {
  const XmlElement err = GetChildElement(root, "err", 0);
  CallError error;
  // A document without "stat" (a web page that happens to be well-formed) is no answer of the
  // service's either.
  const bool serviceAnswer = root && root.Node().attribute("stat");
  error.kind = !serviceAnswer ? ErrorKind::NotXml : err ? ErrorKind::Service : ErrorKind::Malformed;
  if (error.kind == ErrorKind::Malformed) error.detail = "neither \"ok\" nor an error";
  error.serviceCode = GetAttributeText(err, "code");
  error.serviceMessage = GetAttributeText(err, "msg");
  RecordFailure(session, std::move(error));
  // The mirror keeps what the "err" element said, empty without one.
  session.m_errorCode = GetAttributeText(err, "code");
  session.m_errorMessage = GetAttributeText(err, "msg");
}

std::string ServiceErrorText(const CFlickrSession& session) {
  return session.m_strings.Load(res::IDS_ERROR) + " " + session.m_errorCode + " - " +
         session.m_errorMessage;
}

}  // namespace flickr
