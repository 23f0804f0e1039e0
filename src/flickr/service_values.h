#pragma once

// Checks on values the service sends before the program uses them: in a later request, on the
// clipboard, in the user's web page.

#include <cstdint>
#include <optional>
#include <string_view>

namespace flickr {

// A photo or set id: one or more ASCII digits, nothing else.
bool IsServiceId(std::string_view id);

// An absolute http or https address: scheme, a host of letters, digits, dots and hyphens, an
// optional port, then an optional path, query and fragment of the characters RFC 3986 allows
// (percent escapes included). No spaces, control characters, quotes or angle brackets.
bool IsWebUrl(std::string_view url);

// A count the service gives: the whole text one decimal number that fits 64 bits, else nothing.
std::optional<std::uint64_t> ParseCount(std::string_view text);

}  // namespace flickr
