#pragma once

// The desktop keyring (the Secret Service on the session bus: GNOME Keyring, KWallet, KeePassXC)
// as a place for the token's key, through libsecret. The keyring is unlocked by the user's login
// and encrypted at rest, so a copied home folder or backup does not carry the key along with the
// token it protects.
//
// The key is one item labelled kKeyringKeyLabel, found by its attributes: application
// "Klipso2Flickr" and purpose "token key". Its secret is the key in Base64.
//
// Every call but SecretServiceReachable may wait for the keyring's own unlock prompt, for up to
// the wait it is given: call it off the window's thread.

#include <chrono>
#include <string>
#include <string_view>

namespace settings {

inline constexpr char kKeyringKeyLabel[] = "Klipso to Flickr token key";

enum class KeyringAnswer {
  Done,     // the key was read or stored
  Missing,  // the keyring holds no key of ours
  Locked,   // the user refused to unlock the keyring, or did not answer in time
  Failed,   // the service answered with an error
};

struct KeyringReply {
  KeyringAnswer answer = KeyringAnswer::Failed;
  std::string key;     // Done, on reading: the key's bytes
  std::string detail;  // Failed: the service's words
};

// Whether DBUS_SESSION_BUS_ADDRESS names a bus on which a Secret Service runs or can be started.
// Never connects to an address of the "disabled:" kind, and never to any when the variable is
// unset: the D-Bus libraries would start a bus of their own for the occasion.
bool SecretServiceReachable();

KeyringReply ReadKeyringKey(std::chrono::milliseconds promptWait);
KeyringReply StoreKeyringKey(std::string_view key, std::chrono::milliseconds promptWait);

}  // namespace settings
