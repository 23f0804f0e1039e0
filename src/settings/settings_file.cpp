#include "settings/settings_file.h"

#include <array>
#include <cstdint>
#include <utility>

#include "flickr/xml.h"
#include "settings/atomic_file.h"
#include "settings/folders.h"
#include "settings/token_pair.h"
#include "settings/token_protection.h"

namespace settings {
namespace {

constexpr char kProgramFolder[] = "Vantorix/Klipso/";

constexpr std::array<std::pair<SettingKey, std::string_view>, 11> kSettingKeys{{
    {SettingKey::AuthToken, "authtoken"},
    {SettingKey::Title, "title"},
    {SettingKey::Description, "description"},
    {SettingKey::Tags, "tags"},
    {SettingKey::Set, "set"},
    {SettingKey::DialogShow, "dialog show"},
    {SettingKey::ClipboardType, "clipboard type"},
    {SettingKey::PrivacyType, "privacy type"},
    {SettingKey::PrivacyFriends, "privacy friends"},
    {SettingKey::PrivacyFamily, "privacy family"},
    {SettingKey::ScreenshotsSetHide, "screenshotsset hide"},
}};

// Everything the file holds, the token in clear.
struct StoredValues {
  std::string authToken;
  UploadOptions options;
  std::string set;
};

std::string ProgramFolderUnder(FolderId base, std::int32_t flags) {
  std::string folder = GetFolderPath(base, flags);
  AddTrailingSeparator(folder);
  return folder + kProgramFolder;
}

// ---- Reading ----------------------------------------------------------------------------------

flickr::XmlElement Item(const flickr::XmlElement& root, const char* name) {
  return flickr::GetChildElement(root, name, 0);
}

// An empty element has no text and leaves the target alone.
void ReadText(const flickr::XmlElement& root, const char* name, std::string& target) {
  flickr::GetElementText(Item(root, name), target);
}

std::int32_t OneOrZero(const flickr::XmlElement& element, const char* attribute) {
  return flickr::GetAttributeText(element, attribute) == "1" ? 1 : 0;
}

void ReadToken(const flickr::XmlElement& root, const std::string& keyFolder, std::string& token) {
  std::string stored;
  if (!flickr::GetElementText(Item(root, "authtoken"), stored)) return;
  // Text that our key does not open is a token stored in clear text by an earlier version.
  std::optional<std::string> opened = UnprotectToken(stored, keyFolder);
  token = opened ? std::move(*opened) : std::move(stored);
}

// Attribute values are compared as whole texts: " 1" and "01" are not 1.
void ReadOptions(const flickr::XmlElement& root, UploadOptions& options) {
  if (auto dialog = Item(root, "dialog")) options.alwaysDisplay = OneOrZero(dialog, "show");
  if (auto clipboard = Item(root, "clipboard")) {
    const std::string type = flickr::GetAttributeText(clipboard, "type");
    if (type.size() == 1 && type[0] >= '1' && type[0] <= '6') {
      options.clipboard = static_cast<ClipboardChoice>(type[0] - '0');
    }
  }
  if (auto privacy = Item(root, "privacy")) {
    options.privacy =
        flickr::GetAttributeText(privacy, "type") == "1" ? Privacy::Private : Privacy::Public;
    options.friends = OneOrZero(privacy, "friends");
    options.family = OneOrZero(privacy, "family");
  }
  if (auto screenshots = Item(root, "screenshotsset")) {
    options.hideScreenshotsSet = OneOrZero(screenshots, "hide");
  }
}

// Reads the file over the targets; false, with the targets untouched, when there is none to read.
bool ReadSettingsFile(const SettingsLocation& location, std::string& token, UploadOptions& options,
                      std::string& set) {
  const std::string path = location.SettingsFile();
  if (!PathExists(path)) return false;
  const flickr::XmlElement root = flickr::LoadXmlFile(path);
  if (!root) return false;
  ReadToken(root, location.keyFolder, token);
  ReadText(root, "title", options.title);
  ReadText(root, "description", options.description);
  ReadText(root, "tags", options.tags);
  ReadText(root, "set", set);
  ReadOptions(root, options);
  return true;
}

// ---- Writing ----------------------------------------------------------------------------------

// XML 1.0 allows no control character but tab, CR and LF, not even as a reference. One pasted
// by accident would make the whole file unreadable and lose the token with it, so it is left out.
bool IsForbiddenInXml(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

std::string CharacterData(std::string_view text) {
  std::string data;
  data.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      data += "&amp;";
    } else if (c == '<') {
      data += "&lt;";
    } else if (c == '>') {
      data += "&gt;";
    } else if (!IsForbiddenInXml(static_cast<unsigned char>(c))) {
      data += c;
    }
  }
  return data;
}

std::string Number(std::int32_t value) {
  return std::to_string(value);
}
std::string Number(ClipboardChoice value) {
  return Number(static_cast<std::int32_t>(value));
}
std::string Number(Privacy value) {
  return Number(static_cast<std::int32_t>(value));
}

std::string TextLine(const char* name, std::string_view text) {
  return std::string("\t<") + name + ">" + CharacterData(text) + "</" + name + ">\r\n";
}

std::string ComposeSettingsText(const std::string& storedToken, const UploadOptions& options,
                                const std::string& set) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n";
  text += TextLine("authtoken", storedToken);
  text += TextLine("title", options.title);
  text += TextLine("description", options.description);
  text += TextLine("tags", options.tags);
  text += TextLine("set", set);
  text += "\t<dialog show=\"" + Number(options.alwaysDisplay) + "\" />\r\n";
  text += "\t<clipboard type=\"" + Number(options.clipboard) + "\" />\r\n";
  text += "\t<privacy type=\"" + Number(options.privacy) + "\" friends=\"" +
          Number(options.friends) + "\" family=\"" + Number(options.family) + "\" />\r\n";
  text += "\t<screenshotsset hide=\"" + Number(options.hideScreenshotsSet) + "\" />\r\n";
  text += "</userdefaults>\r\n";
  return text;
}

// A folder that cannot be created or a file that cannot be written leaves everything as it was;
// the next write tries again.
void WriteSettingsFile(const SettingsLocation& location, const StoredValues& values) {
  if (!IsFolder(location.settingsFolder)) EnsureFolder(location.settingsFolder);
  if (!IsFolder(location.settingsFolder)) return;
  const std::string storedToken = ProtectToken(values.authToken, location.keyFolder);
  ReplaceFileContents(location.SettingsFile(),
                      ComposeSettingsText(storedToken, values.options, values.set));
}

// The dialog's token as the file keeps it: the token itself, or the tagged pair under OAuth.
std::string StoredTokenText(const SettingsDialog& dialog) {
  if (!dialog.authTokenSecret) return dialog.authToken;
  return ComposeTokenPair({dialog.authToken, *dialog.authTokenSecret});
}

// The opposite way; a token of the other scheme is no token for this one.
void TakeStoredToken(const std::string& text, SettingsDialog& dialog) {
  const std::optional<TokenPair> pair = ParseTokenPair(text);
  if (dialog.authTokenSecret) {
    dialog.authToken = pair ? pair->token : std::string();
    *dialog.authTokenSecret = pair ? pair->secret : std::string();
  } else {
    dialog.authToken = pair ? std::string() : text;
  }
}

void ExchangeFromControls(SettingsDialog& dialog) {
  if (dialog.exchangeFromControls) dialog.exchangeFromControls();
}

// The program's value for the item that `key` names, over the file's values.
void TakeProgramValue(SettingKey key, const SettingsDialog& dialog, StoredValues& values) {
  const UploadOptions& from = dialog.options;
  UploadOptions& to = values.options;
  switch (key) {
    case SettingKey::AuthToken:
      values.authToken = StoredTokenText(dialog);
      break;
    case SettingKey::Title:
      to.title = from.title;
      break;
    case SettingKey::Description:
      to.description = from.description;
      break;
    case SettingKey::Tags:
      to.tags = from.tags;
      break;
    case SettingKey::Set:
      values.set = dialog.setChoice;
      break;
    case SettingKey::DialogShow:
      to.alwaysDisplay = from.alwaysDisplay;
      break;
    case SettingKey::ClipboardType:
      to.clipboard = from.clipboard;
      break;
    case SettingKey::PrivacyType:
      to.privacy = from.privacy;
      break;
    case SettingKey::PrivacyFriends:
      to.friends = from.friends;
      break;
    case SettingKey::PrivacyFamily:
      to.family = from.family;
      break;
    case SettingKey::ScreenshotsSetHide:
      to.hideScreenshotsSet = from.hideScreenshotsSet;
      break;
  }
}

}  // namespace

SettingsLocation DefaultSettingsLocation() {
  return {.settingsFolder = ProgramFolderUnder(FolderId::AppData, kFolderFlagCreate),
          .keyFolder = ProgramFolderUnder(FolderId::LocalAppData, 0)};
}

std::string_view SettingKeyText(SettingKey key) {
  for (const auto& [item, text] : kSettingKeys) {
    if (item == key) return text;
  }
  return {};
}

std::optional<SettingKey> FindSettingKey(std::string_view text) {
  for (const auto& [item, itemText] : kSettingKeys) {
    if (itemText == text) return item;
  }
  return std::nullopt;
}

bool LoadSettings(SettingsDialog& dialog, const SettingsLocation& location) {
  // Starts from the dialog's own values, so a file without a token leaves them as they are.
  std::string token = StoredTokenText(dialog);
  if (!ReadSettingsFile(location, token, dialog.options, dialog.options.setName)) return false;
  TakeStoredToken(token, dialog);
  return true;
}

void SaveSettings(SettingsDialog& dialog, const SettingsLocation& location) {
  ExchangeFromControls(dialog);
  WriteSettingsFile(location, {StoredTokenText(dialog), dialog.options, dialog.setChoice});
}

void SaveSetting(SettingsDialog& dialog, std::string_view key, const SettingsLocation& location) {
  StoredValues values;
  ReadSettingsFile(location, values.authToken, values.options, values.set);
  if (dialog.options.alwaysDisplay != 0 || dialog.noCapture) ExchangeFromControls(dialog);
  if (const std::optional<SettingKey> item = FindSettingKey(key)) {
    TakeProgramValue(*item, dialog, values);
  }
  WriteSettingsFile(location, values);
}

}  // namespace settings
