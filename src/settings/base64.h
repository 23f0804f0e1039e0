#pragma once

// Base64 with the standard alphabet and padding (RFC 4648, section 4).

#include <optional>
#include <string>
#include <string_view>

namespace settings {

std::string Base64Encode(std::string_view bytes);

// Strict: the text must be exactly what Base64Encode would produce for some bytes (no blanks or
// line breaks, padded to a multiple of four, unused bits zero). Nothing otherwise.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace settings
