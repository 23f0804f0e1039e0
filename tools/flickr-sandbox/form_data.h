#pragma once

// Reading what clients send: query strings, url-encoded forms and multipart forms. The
// multipart reader follows RFC 2046 rather than any one client, so it takes the program's body
// as sent: a boundary that itself begins with "--", a Content-Type line before each
// Content-Disposition, and a closing delimiter with nothing after it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

using NameValues = std::vector<std::pair<std::string, std::string>>;

struct FormPart {
  std::string name;
  std::string fileName;  // present only for file parts
  bool hasFileName = false;
  std::string contentType;
  NameValues headers;
  std::string value;
};

// %XX sequences become bytes; with plusIsSpace a "+" becomes a blank (forms and queries).
// A malformed escape is kept as it is.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// "a=1&b=x%20y" into decoded pairs, in order; a name without "=" has an empty value.
NameValues ParseQueryString(std::string_view query);

// The boundary parameter of a multipart Content-Type, quotes removed; nothing when absent.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

// The parts of a multipart body; nothing, with the reason, when the body does not hold a
// well-formed sequence of parts ended by the closing delimiter.
std::optional<std::vector<FormPart>> ParseMultipart(std::string_view body,
                                                    std::string_view boundary,
                                                    std::string* error = nullptr);

// ASCII lower case, for header names and method names.
std::string ToLower(std::string_view text);

}  // namespace sandbox
