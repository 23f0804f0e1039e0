#pragma once

// The per-user settings file "flickrsettings.xml": the upload defaults and the auth token.
//
// The file is fifteen lines of UTF-8 XML, each ending in CRLF, one tab of indentation:
//   <?xml version="1.0" encoding="utf-8" ?>
//   <userdefaults>
//   	<authtoken>…</authtoken>        the token or OAuth token pair, protected
//   	<title>…</title> <description>…</description> <tags>…</tags> <set>…</set>
//   	<dialog show="1" />
//   	<clipboard type="3" />
//   	<privacy type="2" friends="0" family="0" />
//   	<screenshotsset hide="0" />
//   	<content type="2" />               1 photo, 2 screenshot, 3 other
//   	<search hidden="0" />              0 the account's preference, 1 shown, 2 hidden
//   	<safety level="0" />               0 the account's preference, 1 safe, 2 moderate, 3
//   restricted
//   </userdefaults>
// The layout is fixed: files written by earlier releases must keep loading, and they read ours.
// Items only ever come after the ones before them, each an element of its own: a release that
// does not know them finds its own items where they always were and passes over the rest. A
// file without them reads as their defaults.
// The token is protected as token_protection.h says; under OAuth it is the tagged pair of
// token_pair.h, protected the same way.
//
// None of these operations ever shows a message: a file that is missing counts as no file, and a
// write that cannot be done leaves the old file and the values in memory alone. What the user
// must hear of (a write that failed, a key that cannot be used, a file that cannot be read or is
// damaged) goes to the dialog's reportProblem.
//
// A file that is there but cannot be read whole (cut short, not XML, unreadable) gives every item
// it holds whole; the others keep their values. Before any write replaces such a file, it is kept
// beside it as "flickrsettings.xml.damaged-<date>-<time>", so nothing the user had is destroyed.
//
// A stored token is never replaced by an empty one, nor by one that cannot be protected: the
// file then keeps the text it had. A stored form that no usable key opens is no token, but it
// stays in the file, so mending the key brings it back.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/token_protection.h"
#include "settings/upload_options.h"

namespace settings {

// Where the settings file and the token's key live. Both folders end with "/".
struct SettingsLocation {
  std::string settingsFolder;
  std::string keyFolder;
  // The run's key from the desktop keyring (PrepareKeyringKey); null: the key file in keyFolder.
  std::shared_ptr<const KeyringTokenKey> keyring = nullptr;

  std::string SettingsFile() const { return settingsFolder + "flickrsettings.xml"; }
};

// The user's own folders: "<config home>/Vantorix/Klipso/" for the settings, where config home is
// $XDG_CONFIG_HOME or ~/.config (created when missing), and "<data home>/Vantorix/Klipso/" for the
// key, where data home is $XDG_DATA_HOME or ~/.local/share. Resolved anew on every call.
SettingsLocation DefaultSettingsLocation();

// Something the user should be told about the settings file or the token's key.
struct SettingsProblem {
  enum class Kind {
    KeyUnusable,   // the key file cannot be used: the token is neither read nor stored
    NotSaved,      // the settings file could not be written; the old one stays
    Unreadable,    // the settings file is there but cannot be read at all
    Damaged,       // the settings file could be read only in part
    TokenTooLong,  // the stored token is longer than any the service issues: no token
  };
  Kind kind = Kind::NotSaved;
  KeyProblem key;  // KeyUnusable
  // NotSaved: the file or folder that could not be written; the others: the settings file.
  std::string path;
  // NotSaved, Unreadable: the system's error number (Unreadable: 0 for a path that is no plain
  // file, such as a pipe or a device).
  int error = 0;
  std::string parseError;       // Damaged: what is wrong with the text
  std::size_t parseOffset = 0;  // Damaged: the byte where reading had to stop
  std::size_t tokenLength = 0;  // TokenTooLong: the stored token's length in bytes
};

// The longest stored token text a settings file may hold; the service's tokens, in clear text or
// protected, are a fraction of it.
inline constexpr std::size_t kLongestStoredToken = 1024;

// What the settings operations need of the options dialog. The dialog builds one from its own
// members for each call, for example
//
//   settings::SettingsDialog view{.options = m_options, .setChoice = m_setChoice,
//                                 .noCapture = m_noCapture != 0,
//                                 .authToken = run.credentials.token,
//                                 .exchangeFromControls = [this] { TakeControlContents(); }};
//   settings::SaveSettings(view);
//
// A silent upload, whose dialog object never gets a window, leaves exchangeFromControls empty:
// there are no controls whose contents could be newer than the fields.
struct SettingsDialog {
  UploadOptions& options;
  // The set list's text as last read from the controls; this, not options.setName, is what the
  // writers store as the set.
  std::string& setChoice;
  // Settings-only mode: the program was started without a capture.
  bool noCapture = false;
  // The run's token (the user's grant, as the client signs with it).
  std::string& authToken;
  // Takes the title, description, tags, set text, the two visibility check boxes and the three
  // listing choices from the controls into options and setChoice. May be empty.
  std::function<void()> exchangeFromControls;
  // Under OAuth, the token's secret: token and secret then
  // travel together in the authtoken item (token_pair.h), and an old-scheme token read from the
  // file counts as no token. Null under the old scheme, where a stored pair counts as no token.
  std::string* authTokenSecret = nullptr;
  // Hears of the problems the user should be told about. May be empty.
  std::function<void(const SettingsProblem&)> reportProblem;
  // The run's token (as token_pair.h stores it) as the file held it when this run last read or
  // wrote it. SaveSettings stores the run's token only when it differs, that is when the run
  // obtained a new one; otherwise the token the file holds at that moment stays, which another
  // run may have stored meanwhile. Null: SaveSettings always stores the run's token.
  std::string* tokenOnFile = nullptr;
};

// The names of the file's fourteen items, in file order, as SaveSetting takes them.
enum class SettingKey {
  AuthToken,           // "authtoken": the session's token
  Title,               // "title"
  Description,         // "description"
  Tags,                // "tags"
  Set,                 // "set": the dialog's setChoice
  DialogShow,          // "dialog show": alwaysDisplay
  ClipboardType,       // "clipboard type"
  PrivacyType,         // "privacy type"
  PrivacyFriends,      // "privacy friends"
  PrivacyFamily,       // "privacy family"
  ScreenshotsSetHide,  // "screenshotsset hide"
  ContentType,         // "content type"
  SearchHidden,        // "search hidden"
  SafetyLevel,         // "safety level"
};

std::string_view SettingKeyText(SettingKey key);
// The key with exactly this text (case matters), or nothing.
std::optional<SettingKey> FindSettingKey(std::string_view text);

// Fills the options (the set into options.setName) and the token from the file. Items the file
// lacks, or does not hold whole, keep their values. True when the whole file was read; false when
// there is none, and when it could be read only in part or not at all, which is reported.
bool LoadSettings(SettingsDialog& dialog,
                  const SettingsLocation& location = DefaultSettingsLocation());

// Takes the controls' contents into the fields, then writes every current value; the token only
// as tokenOnFile says.
void SaveSettings(SettingsDialog& dialog,
                  const SettingsLocation& location = DefaultSettingsLocation());

// Rewrites the file so that the item named by `key` comes from the program and every other item
// from the file, or from the built-in defaults where the file has none. A key that names no item
// rewrites the file from its own values. Never changes the dialog's options, except through its
// data exchange, which runs when alwaysDisplay is on or in settings-only mode.
void SaveSetting(SettingsDialog& dialog, std::string_view key,
                 const SettingsLocation& location = DefaultSettingsLocation());

// Stores the dialog's token and changes nothing else: every byte of the file outside the
// authtoken element stays as it is (one is added after the root's start tag when the file has
// none). Without a file, writes the built-in values with the token, as SaveSetting does; a file
// that cannot be read whole is rewritten the same way from the items it holds. Takes nothing
// from the controls.
void StoreToken(SettingsDialog& dialog,
                const SettingsLocation& location = DefaultSettingsLocation());

}  // namespace settings
