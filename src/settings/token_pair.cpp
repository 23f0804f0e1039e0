#include "settings/token_pair.h"

namespace settings {
namespace {

constexpr std::string_view kTag = "oauth1\n";

}  // namespace

std::string ComposeTokenPair(const TokenPair& pair) {
  if (pair.token.empty()) return {};
  return std::string(kTag) + pair.token + "\n" + pair.secret;
}

std::optional<TokenPair> ParseTokenPair(std::string_view text) {
  if (!text.starts_with(kTag)) return std::nullopt;
  text.remove_prefix(kTag.size());
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  TokenPair pair{std::string(text.substr(0, newline)), std::string(text.substr(newline + 1))};
  // The service's tokens and secrets are single words; anything else is not a pair it issued.
  if (pair.token.empty() || pair.secret.empty() || pair.secret.find('\n') != std::string::npos)
    return std::nullopt;
  return pair;
}

}  // namespace settings
