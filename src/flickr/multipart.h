#pragma once

// The multipart/form-data bodies the program posts (the photo upload and the set methods):
// text fields as UTF-8, each behind its delimiter line and a Content-Type line, and the header
// block that announces the body.

#include <cstdint>
#include <string>
#include <string_view>

#include "flickr/http.h"

namespace flickr {

// Appends one text field: "--" boundary CRLF, the text/plain Content-Type line, the
// Content-Disposition line for name, an empty line, the value as it is, CRLF.
void AppendTextPart(std::string& body, std::string_view boundary, std::string_view name,
                    std::string_view value);

// Appends the closing delimiter "--" boundary "--", with no line break after it.
void AppendClosingDelimiter(std::string& body, std::string_view boundary);

// The header lines of a form post: Content-Type with the boundary, Host for the endpoint and
// Content-Length of the body, each ending in CRLF.
std::string FormHeaderBlock(std::string_view boundary, const ApiEndpoint& endpoint,
                            std::uint64_t bodyLength);

}  // namespace flickr
