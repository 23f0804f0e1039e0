#pragma once

#include <string>
#include <string_view>

namespace flickr {

// Escapes &, <, > and " so a text can stand in XML or HTML, inside an attribute value too.
std::string EscapeMarkup(std::string_view text);

}  // namespace flickr
