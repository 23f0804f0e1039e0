/*
 * Validates text from the service character by character, reporting a bad value as false or
 * nullopt. IsWebUrl strips the scheme, cuts the remainder at the first path, query or fragment
 * mark, and passes host, port and tail to separate helpers. A failure in one piece rejects the
 * whole address.
 */
#include "flickr/service_values.h"

#include <algorithm>
#include <charconv>

namespace flickr {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3986 unreserved, sub-delims, ":", "@", and the "/", "?", "#" that separate the parts.
bool IsUrlCharacter(char c) {
  static constexpr std::string_view kOthers = "-._~!$&'()*+,;=:@/?#";
  return IsAlnum(c) || kOthers.find(c) != std::string_view::npos;
}

bool IsHost(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.')
    return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return IsAlnum(c) || c == '.' || c == '-'; });
}

bool IsPort(std::string_view port) {
  // The length is bounded, not the value: 99999 passes, 123456 does not.
  return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), IsDigit);
}

bool IsRest(std::string_view rest) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // Both digits must lie inside the text: for "%4", i + 2 equals the size, so it is refused
      // before rest[i + 2] is read.
      if (i + 2 >= rest.size() || !IsHexDigit(rest[i + 1]) || !IsHexDigit(rest[i + 2]))
        return false;
      i += 2;
    } else if (!IsUrlCharacter(rest[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsServiceId(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), IsDigit);
}

bool IsWebUrl(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  const auto pathStart = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, pathStart);
  const std::string_view tail =
      pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  // A colon in the path is already cut off here. "user@host" fails in IsHost, which takes no "@".
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (!IsPort(authority.substr(colon + 1))) return false;
    authority = authority.substr(0, colon);
  }
  return IsHost(authority) && IsRest(tail);
}

std::optional<std::uint64_t> ParseCount(std::string_view text) {
  std::uint64_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // "12a" leaves stop short of end; "-1" and numbers above 64 bits set error.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace flickr
