#pragma once

// Keeps the auth token unreadable to other accounts: it is sealed with libsodium's secretbox
// (XSalsa20-Poly1305) under a random key that only this user can read. The stored text is
// Base64 of one format byte, the nonce and the sealed bytes; every write uses a fresh nonce.
//
// Without a desktop keyring, the key lives in "<key folder>token.key", mode 0600, in a folder of
// mode 0700 created on first use. A key file that is not a plain file, that another account owns,
// that group or others may read or write, or that has the wrong size is never used (and never
// replaced).
//
// With one (a Secret Service on the session bus), the key lives in the keyring instead, so that a
// copied home folder or backup no longer carries the key beside the token: PrepareKeyringKey
// fetches it once per run, off the window's thread, moving a key file's key in on the way. The
// stored form is the same either way.

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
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
  // The key is in the keyring, and:
  KeyringLocked,  // the user refused to unlock the keyring, or did not answer in time
  KeyringLost,    // the keyring's key does not open the stored token (reset, another computer)
  KeyringFailed,  // the keyring answered with an error
};

struct KeyProblem {
  KeyFault fault = KeyFault::None;
  std::string path;        // the key file
  unsigned mode = 0;       // its permission bits (Exposed)
  unsigned owner = 0;      // its owner's user id (OtherOwner)
  long long size = 0;      // its size in bytes (WrongSize)
  std::string linkTarget;  // what the link points to (Link)
  int error = 0;           // the system's error number (Unreadable, NotCreated)
  std::string detail;      // the keyring's words (KeyringFailed)
};

// The key as the keyring gave it for this run, or why it could not.
struct KeyringTokenKey {
  KeyringTokenKey() = default;
  ~KeyringTokenKey();
  KeyringTokenKey(const KeyringTokenKey&) = delete;
  KeyringTokenKey& operator=(const KeyringTokenKey&) = delete;

  // KeyringLocked or KeyringFailed: there is no key, and no token is read or stored this run.
  KeyFault fault = KeyFault::None;
  std::string detail;  // KeyringFailed
  std::array<unsigned char, 32> key{};
};

// How long the keyring's unlock prompt may wait for the user before the keyring counts as locked.
inline constexpr std::chrono::minutes kKeyringPromptWait{5};

// Blocks, for as long as the keyring's unlock prompt waits for the user: never on the window's
// thread. Null when no Secret Service is reachable, and when the key cannot be moved into the
// keyring: the key file then stays in use as before. Otherwise the keyring's key, found there,
// moved in from the key file (which is removed once the keyring gives the key back), or made
// anew; or the reason there is none.
std::shared_ptr<const KeyringTokenKey> PrepareKeyringKey(
    const std::string& keyFolder, std::chrono::milliseconds promptWait = kKeyringPromptWait);

// The size of a key file, in bytes.
std::size_t TokenKeySize();

// True when the text has the shape of a stored form, whether or not a key at hand opens it. Such
// a text is never a token kept in clear text, whose characters Base64 does not use.
bool IsProtectedForm(std::string_view stored);

// The stored form of the token. Empty for an empty token, and also when no usable key can be had
// (the problem then says why): an empty token is better than one written in clear text. With a
// keyring key, that key is used and the key folder is not.
std::string ProtectToken(const std::string& token, const std::string& keyFolder,
                         KeyProblem* problem = nullptr, const KeyringTokenKey* keyring = nullptr);

// The token, when the text is a stored form that this user's key opens; nothing otherwise, with
// the problem set when a key file is there but cannot be used, or when the keyring's key is
// missing or does not open it. Never creates the key or its folder.
std::optional<std::string> UnprotectToken(std::string_view stored, const std::string& keyFolder,
                                          KeyProblem* problem = nullptr,
                                          const KeyringTokenKey* keyring = nullptr);

}  // namespace settings
