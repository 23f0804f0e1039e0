#pragma once

// Keeps the auth token unreadable to other accounts: it is sealed with libsodium's secretbox
// (XSalsa20-Poly1305) under a random key that only this user can read. The stored text is
// Base64 of one format byte, the nonce and the sealed bytes; every write uses a fresh nonce.
//
// The key lives in "<key folder>token.key", mode 0600, in a folder of mode 0700 created on first
// use. A key file that is not a plain file, that another account owns, that group or others may
// read or write, or that has the wrong size is never used (and never replaced).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr char kTokenKeyFileName[] = "token.key";

// Why the key file cannot be used, so the user can be told how to mend it.
enum class KeyFault {
  None,
  Exposed,     // the group or others may read or write it
  OtherOwner,  // another account owns it
  Link,        // it is a symbolic link
  WrongSize,   // it is not the size of a key
  NotAFile,    // a folder, a pipe or another kind of file
  Unreadable,  // it cannot be opened or read
  NotCreated,  // there was none, and none could be made
};

struct KeyProblem {
  KeyFault fault = KeyFault::None;
  std::string path;        // the key file
  unsigned mode = 0;       // its permission bits (Exposed)
  unsigned owner = 0;      // its owner's user id (OtherOwner)
  long long size = 0;      // its size in bytes (WrongSize)
  std::string linkTarget;  // what the link points to (Link)
  int error = 0;           // the system's error number (Unreadable, NotCreated)
};

// The size of a key file, in bytes.
std::size_t TokenKeySize();

// True when the text has the shape of a stored form, whether or not a key at hand opens it. Such
// a text is never a token kept in clear text, whose characters Base64 does not use.
bool IsProtectedForm(std::string_view stored);

// The stored form of the token. Empty for an empty token, and also when no usable key can be had
// (the problem then says why): an empty token is better than one written in clear text.
std::string ProtectToken(const std::string& token, const std::string& keyFolder,
                         KeyProblem* problem = nullptr);

// The token, when the text is a stored form that this user's key opens; nothing otherwise, with
// the problem set when a key file is there but cannot be used. Never creates the key or its folder.
std::optional<std::string> UnprotectToken(std::string_view stored, const std::string& keyFolder,
                                          KeyProblem* problem = nullptr);

}  // namespace settings
