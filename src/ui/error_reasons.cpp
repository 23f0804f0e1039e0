#include "ui/error_reasons.h"

namespace ui {
namespace {

using flickr::ErrorKind;

// The HTTP layer's own words, or the kind's when it had none.
std::string WithDetail(const res::StringTable& strings, int id, const std::string& detail) {
  return FormatText(strings.Load(id), {detail.empty() ? std::string("no details") : detail});
}

std::string StatusText(const flickr::CallError& error) {
  std::string text = std::to_string(error.httpStatus);
  if (!error.reasonPhrase.empty()) text += " " + error.reasonPhrase;
  return text;
}

std::string ServiceText(const flickr::CallError& error, const res::StringTable& strings) {
  // An OAuth refusal that was not XML names its problem and came with an HTTP status; its text
  // is a whole sentence of its own, which does not fit in here.
  std::string message = error.serviceMessage;
  if (error.httpStatus != 0) message = "HTTP " + StatusText(error);
  if (message.empty()) message = "no message";
  return FormatText(strings.Load(res::IDS_REASON_SERVICE),
                    {error.serviceCode.empty() ? std::string("?") : error.serviceCode, message});
}

}  // namespace

std::string ReasonText(const flickr::CallError& error, const res::StringTable& strings) {
  switch (error.kind) {
    case ErrorKind::None:
      return strings.Load(res::IDS_REASON_UNKNOWN);
    case ErrorKind::NoConnection:
      return strings.Load(res::IDS_REASON_NO_CONNECTION);
    case ErrorKind::Refused:
      return WithDetail(strings, res::IDS_REASON_REFUSED, error.detail);
    case ErrorKind::Resolve:
      return WithDetail(strings, res::IDS_REASON_RESOLVE, error.detail);
    case ErrorKind::Timeout:
      return WithDetail(strings, res::IDS_REASON_TIMEOUT, error.detail);
    case ErrorKind::Tls:
      return WithDetail(strings, res::IDS_REASON_TLS, error.detail);
    case ErrorKind::Transport:
      return WithDetail(strings, res::IDS_REASON_TRANSPORT, error.detail);
    case ErrorKind::HttpStatus:
      return FormatText(strings.Load(res::IDS_REASON_HTTP_STATUS), {StatusText(error)});
    case ErrorKind::NoLength:
      return strings.Load(res::IDS_REASON_NO_LENGTH);
    case ErrorKind::NotXml:
      return strings.Load(res::IDS_REASON_NOT_XML);
    case ErrorKind::Truncated:
      return strings.Load(res::IDS_REASON_TRUNCATED);
    case ErrorKind::TooLarge:
      return FormatText(strings.Load(res::IDS_REASON_TOO_LARGE), {error.detail});
    case ErrorKind::Service:
      return ServiceText(error, strings);
    case ErrorKind::Malformed:
      return FormatText(strings.Load(res::IDS_REASON_MALFORMED), {error.detail});
    case ErrorKind::Cancelled:
      return strings.Load(res::IDS_REASON_CANCELLED);
    case ErrorKind::LocalFile:
      return FormatText(strings.Load(res::IDS_REASON_LOCAL_FILE), {error.detail});
    case ErrorKind::CaptureRefused:
      return error.detail;
    case ErrorKind::Unsigned:
      return strings.Load(res::IDS_REASON_UNSIGNED);
    case ErrorKind::NotAuthorized:
      return strings.Load(res::IDS_REASON_UNKNOWN);
  }
  return strings.Load(res::IDS_REASON_UNKNOWN);
}

std::string UploadFailureText(const flickr::CallError& error, const res::StringTable& strings) {
  // The service's own refusal keeps the form users and support have always seen.
  if (error.kind == ErrorKind::Service && error.httpStatus == 0 && !error.serviceCode.empty() &&
      !error.serviceMessage.empty()) {
    return FormatText(strings.Load(res::IDS_UPLOAD_FAILED),
                      {error.serviceCode, error.serviceMessage});
  }
  // The capture's problem is told in a sentence of its own, naming the file.
  if (error.kind == ErrorKind::CaptureRefused)
    return FormatText(strings.Load(res::IDS_UPLOAD_FAILED_CAPTURE), {error.detail});
  return FormatText(strings.Load(res::IDS_UPLOAD_FAILED_BECAUSE), {ReasonText(error, strings)});
}

std::string KeyRefusedText(const flickr::CallError& error, const res::StringTable& strings,
                           const std::string& configurationFile) {
  const bool keyUnknown =
      error.serviceCode == "100" || error.serviceCode.starts_with("consumer_key");
  const std::string what = error.serviceMessage.empty() || error.httpStatus != 0
                               ? error.serviceCode
                               : error.serviceCode + " - " + error.serviceMessage;
  return FormatText(strings.Load(keyUnknown ? res::IDS_KEY_REFUSED : res::IDS_SECRET_REFUSED),
                    {what, configurationFile});
}

std::string TokenCheckFailureText(const flickr::CallError& error, const res::StringTable& strings,
                                  const std::string& configurationFile) {
  if (flickr::IsKeyRefused(error)) return KeyRefusedText(error, strings, configurationFile);
  if (flickr::IsUnreachable(error)) {
    return FormatText(strings.Load(res::IDS_SERVICE_UNREACHABLE), {ReasonText(error, strings)});
  }
  if (flickr::IsRequestRefused(error)) {
    // The OAuth texts say what to do about it (check the clock, wait a while).
    return FormatText(strings.Load(res::IDS_TOKEN_NOT_CHECKED), {error.serviceMessage});
  }
  return {};
}

std::string ServiceErrorText(const flickr::CallError& error, const res::StringTable& strings) {
  return strings.Load(res::IDS_ERROR) + " " + error.serviceCode + " - " + error.serviceMessage;
}

std::string AuthRefusalText(const flickr::CallError& error, bool oauth,
                            const res::StringTable& strings) {
  if (oauth) return flickr::IsTransferFailure(error) ? std::string() : error.detail;
  return error.kind == ErrorKind::Service ? ServiceErrorText(error, strings) : std::string();
}

}  // namespace ui
