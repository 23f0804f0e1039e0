#pragma once

// Keeps the auth token unreadable to other accounts: it is sealed with libsodium's secretbox
// (XSalsa20-Poly1305) under a random key that only this user can read. The stored text is
// Base64 of one format byte, the nonce and the sealed bytes; every write uses a fresh nonce.
//
// The key lives in "<key folder>token.key", mode 0600, in a folder of mode 0700 created on first
// use. A key file that is not a plain file, that another account owns, that group or others may
// read or write, or that has the wrong size is never used (and never replaced).

#include <optional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr char kTokenKeyFileName[] = "token.key";

// The stored form of the token. Empty for an empty token, and also when no usable key can be had:
// an empty token is better than one written in clear text.
std::string ProtectToken(const std::string& token, const std::string& keyFolder);

// The token, when the text is a stored form that this user's key opens; nothing otherwise.
// Never creates the key or its folder.
std::optional<std::string> UnprotectToken(std::string_view stored, const std::string& keyFolder);

}  // namespace settings
