#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace flickr {

// MD5 digest (RFC 1321) of the given bytes.
std::array<std::uint8_t, 16> Md5Digest(std::string_view bytes);

// MD5 of the UTF-8 bytes of the text as 32 lowercase hexadecimal digits. The service verifies
// signatures over UTF-8, so that is what is hashed; for ASCII text these are the ASCII bytes.
std::string Md5Hex(std::string_view text);

}  // namespace flickr
