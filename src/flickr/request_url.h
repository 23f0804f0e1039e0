#pragma once

#include <span>
#include <string>
#include <string_view>

namespace flickr {

// One request parameter, name then value.
struct RequestParam {
  std::string name;
  std::string value;
};

// Percent-encodes everything but the RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~),
// byte by byte over the UTF-8 text, with capital hexadecimal digits.
std::string PercentEncode(std::string_view text);

// The api_sig value over the parameters: MD5 of the shared secret followed by every name and
// value, sorted by name (byte order), with nothing between the pieces. Values are taken raw.
std::string SignParameters(std::string_view sharedSecret, std::span<const RequestParam> params);

// The parameters appended to a path (or a path and query) as percent-encoded "name=value"
// pairs, the first behind "?" unless the text already has a query, the others behind "&".
std::string AppendQuery(std::string url, std::span<const RequestParam> params);

// Path and query of a REST call ("/services/rest/") or of the authorization page
// ("/services/auth/"), with the parameters in the caller's order and, when asked, api_sig last.
// Names and values are percent-encoded in the query; the signature covers the raw values, so
// the keys, tokens, frobs, ids and method names the program sends come out unchanged.
std::string BuildRequestUrl(std::string_view sharedSecret, std::span<const RequestParam> params,
                            bool authPage, bool sign);

}  // namespace flickr
