#include "flickr/call_error.h"

#include <array>
#include <string_view>

#include "flickr/oauth.h"

namespace flickr {

bool IsTransferFailure(const CallError& error) {
  switch (error.kind) {
    case ErrorKind::NoConnection:
    case ErrorKind::Refused:
    case ErrorKind::Resolve:
    case ErrorKind::Timeout:
    case ErrorKind::Tls:
    case ErrorKind::Transport:
    case ErrorKind::Truncated:
    case ErrorKind::TooLarge:
      return true;
    default:
      return false;
  }
}

bool IsUnreachable(const CallError& error) {
  if (IsTransferFailure(error)) return true;
  switch (error.kind) {
    case ErrorKind::NoLength:
    case ErrorKind::NotXml:
      return true;
    case ErrorKind::HttpStatus:
      // A status without the service's own refusal in it came from something in the way (a
      // gateway, a proxy, an overloaded server), not from a judgement on the token.
      return error.serviceCode.empty();
    case ErrorKind::Service:
      return error.serviceCode == "105";  // "Service currently unavailable"
    default:
      return false;
  }
}

bool IsKeyRefused(const CallError& error) {
  if (error.kind != ErrorKind::Service) return false;
  // 100 "Invalid API Key", 96 "Invalid signature"; under OAuth the problem names the key or the
  // signature, which the shared secret makes.
  constexpr std::array<std::string_view, 6> kKeyRefusals{
      "100",
      "96",
      "consumer_key_unknown",
      "consumer_key_rejected",
      "consumer_key_refused",
      "signature_invalid",
  };
  for (const std::string_view code : kKeyRefusals) {
    if (error.serviceCode == code) return true;
  }
  return false;
}

bool IsRequestRefused(const CallError& error) {
  // Only OAuth refusals that are not XML carry an HTTP status beside the service's code.
  return error.kind == ErrorKind::Service && error.httpStatus != 0 && !IsKeyRefused(error) &&
         !OAuthProblemNeedsAuthorization(error.serviceCode);
}

}  // namespace flickr
