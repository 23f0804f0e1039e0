#pragma once

// The OAuth token pair as one text, so it travels in the authtoken item and is protected there
// exactly as the old scheme's single token is: "oauth1\n<token>\n<secret>". A text without the
// tag is an old-scheme token.

#include <optional>
#include <string>
#include <string_view>

namespace settings {

struct TokenPair {
  std::string token;
  std::string secret;
};

// The tagged text; empty when there is no token, so an empty pair stores as no token.
std::string ComposeTokenPair(const TokenPair& pair);

// The pair in a tagged text; nothing for an old-scheme token, an empty text or a damaged one.
std::optional<TokenPair> ParseTokenPair(std::string_view text);

}  // namespace settings
