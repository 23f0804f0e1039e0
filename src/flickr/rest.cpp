#include "flickr/rest.h"

namespace flickr {
namespace {

CallError StatusFailure(const HttpRequest& request, std::uint32_t status) {
  CallError error;
  error.kind = ErrorKind::HttpStatus;
  error.httpStatus = status;
  error.reasonPhrase = request.ReasonPhrase();
  error.retryAfterSeconds = request.RetryAfterSeconds();
  return error;
}

}  // namespace

bool QueryHttpNumber(const HttpRequest& request, HttpQuery query, std::uint32_t& value) {
  const auto number = request.QueryNumber(query);
  if (!number) return false;
  value = *number;
  return true;
}

CallError ForCall(std::string_view call, CallError error) {
  if (error.call.empty()) error.call = call;
  return error;
}

Outcome<XmlElement> OkAnswer(std::string_view call, Outcome<XmlElement> answer) {
  if (!answer) return ForCall(call, answer.Error());
  if (!IsAnswerOk(*answer)) return ForCall(call, ServiceError(*answer));
  return answer;
}

CallError RequestFailure(const HttpRequest& request) {
  CallError error = request.Failure();
  if (error) return error;
  if (const auto status = request.QueryNumber(HttpQuery::StatusCode); status && *status != 200)
    return StatusFailure(request, *status);
  return error;
}

Outcome<XmlElement> RestGetOn(const HttpConnection* connection, const std::string& url) {
  if (!connection) return CallError{.kind = ErrorKind::NoConnection};
  HttpRequest request(*connection, "GET", url);
  if (!request.IsOpen() || !request.AddHeaders("Accept: */*\r\n") || !request.Send())
    return RequestFailure(request);
  XmlElement root;
  CallError error;
  if (!LoadAnswer(request, root, &error)) return error;
  return root;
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

CallError ServiceError(const XmlElement& root) {
  const XmlElement err = GetChildElement(root, "err", 0);
  CallError error;
  // A document without "stat" (a web page that happens to be well-formed) is no answer of the
  // service's either.
  const bool serviceAnswer = root && root.Node().attribute("stat");
  error.kind = !serviceAnswer ? ErrorKind::NotXml : err ? ErrorKind::Service : ErrorKind::Malformed;
  if (error.kind == ErrorKind::Malformed) error.detail = "neither \"ok\" nor an error";
  error.serviceCode = GetAttributeText(err, "code");
  error.serviceMessage = GetAttributeText(err, "msg");
  return error;
}

}  // namespace flickr
