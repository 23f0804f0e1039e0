#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <type_traits>
#include <utility>

#include "flickr/xml.h"
#include "settings/atomic_file.h"
#include "settings/folders.h"
#include "settings/token_pair.h"
#include "settings/token_protection.h"

namespace settings {
namespace {

constexpr char kProgramFolder[] = "Vantorix/Klipso/";

constexpr std::array<std::pair<SettingKey, std::string_view>, 14> kSettingKeys{{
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
    {SettingKey::ContentType, "content type"},
    {SettingKey::SearchHidden, "search hidden"},
    {SettingKey::SafetyLevel, "safety level"},
}};

// The file's token: its text as the file has it, and the token when that text could be read
// (kept in clear text by an earlier version, or opened with this user's key).
struct FileToken {
  std::string stored;
  std::optional<std::string> token;
  bool tooLong = false;  // the text is longer than any token: it is no token
};

// The settings file as a read found it.
enum class FileState { Missing, Sound, Damaged, Unreadable };

struct SettingsText {
  FileState state = FileState::Missing;
  std::string bytes;
  // Every item the file holds whole; none when nothing could be read.
  flickr::XmlElement root;
  int error = 0;                // Unreadable: the system's error number, 0 for no plain file
  std::string parseError;       // Damaged
  std::size_t parseOffset = 0;  // Damaged
};

// Everything a write stores: the token in clear, and what the file held before.
struct StoredValues {
  std::string authToken;
  UploadOptions options;
  std::string set;
  FileToken fileToken;
};

void Report(const SettingsDialog& dialog, const SettingsProblem& problem) {
  if (dialog.reportProblem) dialog.reportProblem(problem);
}

void ReportKeyProblem(const SettingsDialog& dialog, const KeyProblem& key) {
  if (key.fault == KeyFault::None) return;
  Report(dialog, {.kind = SettingsProblem::Kind::KeyUnusable, .key = key});
}

void ReportNotSaved(const SettingsDialog& dialog, const std::string& path, int error) {
  Report(dialog, {.kind = SettingsProblem::Kind::NotSaved, .path = path, .error = error});
}

std::string ProgramFolderUnder(FolderId base, std::int32_t flags) {
  std::string folder = GetFolderPath(base, flags);
  AddTrailingSeparator(folder);
  return folder + kProgramFolder;
}

// XML 1.0 allows no control character but tab, CR and LF, not even as a reference. One pasted
// by accident would make the whole file unreadable and lose the token with it, so a write leaves
// it out.
bool IsForbiddenInXml(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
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

// A one-digit choice from first to last; anything else (a hand edit, a later release's value)
// leaves the target as it was.
template <typename Choice>
void ReadChoice(const flickr::XmlElement& root, const char* name, const char* attribute,
                Choice first, Choice last, Choice& target) {
  const flickr::XmlElement item = Item(root, name);
  if (!item) return;
  const std::string text = flickr::GetAttributeText(item, attribute);
  const auto low = static_cast<std::int32_t>(first);
  const auto high = static_cast<std::int32_t>(last);
  if (text.size() == 1 && text[0] >= '0' + low && text[0] <= '0' + high)
    target = static_cast<Choice>(text[0] - '0');
}

FileToken ReadToken(const flickr::XmlElement& root, const SettingsLocation& location,
                    const SettingsDialog& dialog) {
  FileToken file;
  if (!flickr::GetElementText(Item(root, "authtoken"), file.stored)) return file;
  // The token's text is taken as a write would keep it, so that a save can never turn a text
  // that held no token into one that does.
  std::erase_if(file.stored,
                [](char c) { return IsForbiddenInXml(static_cast<unsigned char>(c)); });
  // Sent along with every call, such a text would only make each one fail for a reason no
  // retry can mend.
  if (file.stored.size() > kLongestStoredToken) {
    file.tooLong = true;
    return file;
  }
  // A text that is no stored form is a token kept in clear text by an earlier version.
  if (!IsProtectedForm(file.stored)) {
    file.token = file.stored;
    return file;
  }
  KeyProblem problem;
  file.token = UnprotectToken(file.stored, location.keyFolder, &problem, location.keyring.get());
  ReportKeyProblem(dialog, problem);
  return file;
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
  ReadChoice(root, "content", "type", ContentType::Photo, ContentType::Other, options.contentType);
  ReadChoice(root, "search", "hidden", SearchVisibility::AccountDefault, SearchVisibility::Hidden,
             options.searchVisibility);
  ReadChoice(root, "safety", "level", SafetyLevel::AccountDefault, SafetyLevel::Restricted,
             options.safetyLevel);
}

void ReadItems(const flickr::XmlElement& root, UploadOptions& options, std::string& set) {
  ReadText(root, "title", options.title);
  ReadText(root, "description", options.description);
  ReadText(root, "tags", options.tags);
  ReadText(root, "set", set);
  ReadOptions(root, options);
}

// Just past the ">" of the start tag whose name begins at `nameAt`; npos when there is none.
std::size_t EndOfStartTag(const std::string& bytes, std::ptrdiff_t nameAt, std::string_view name) {
  if (nameAt < 1 || static_cast<std::size_t>(nameAt) >= bytes.size()) return std::string::npos;
  const auto at = static_cast<std::size_t>(nameAt);
  if (bytes[at - 1] != '<' || bytes.compare(at, name.size(), name) != 0) return std::string::npos;
  char quote = 0;
  for (std::size_t i = at + name.size(); i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string::npos;
}

// Whether the element's markup, end tag included, is complete at or before the byte `stop`.
bool ClosesBy(const std::string& bytes, pugi::xml_node element, std::size_t stop) {
  const std::size_t startEnd = EndOfStartTag(bytes, element.offset_debug(), element.name());
  if (startEnd == std::string::npos || startEnd - 1 > stop) return false;
  if (bytes[startEnd - 2] == '/') return true;
  const std::size_t close = bytes.find(std::string("</") + element.name(), startEnd);
  const std::size_t end = close == std::string::npos ? close : bytes.find('>', close);
  return end != std::string::npos && end <= stop;
}

// Reading stopped at the damage, in the middle of whatever the root's last child is: a text cut
// short, an attribute without its value. That child counts only when it was complete by then;
// every one before it is.
void DropItemCutShort(pugi::xml_node root, const std::string& bytes, std::size_t stop) {
  const pugi::xml_node last = root.last_child();
  if (last && !(last.type() == pugi::node_element && ClosesBy(bytes, last, stop)))
    root.remove_child(last);
}

void ParseSettingsText(SettingsText& file) {
  auto document = std::make_shared<pugi::xml_document>();
  const pugi::xml_parse_result result = document->load_buffer(file.bytes.data(), file.bytes.size());
  const pugi::xml_node root = document->document_element();
  file.state = result ? FileState::Sound : FileState::Damaged;
  if (!result) {
    file.parseError = result.description();
    file.parseOffset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(result.offset, 0));
    if (root) DropItemCutShort(root, file.bytes, file.parseOffset);
  }
  if (root) file.root = flickr::XmlElement(std::move(document), root);
}

// The file's bytes and what they hold. Never waits: a pipe at the path is no plain file.
SettingsText ReadSettingsText(const std::string& path) {
  SettingsText file;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Nothing there (a link to a file not made yet included): a first run.
    if (errno == ENOENT || errno == ENOTDIR) return file;
    file.state = FileState::Unreadable;
    file.error = errno;
    return file;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    file.state = FileState::Unreadable;
    file.error = S_ISDIR(info.st_mode) ? EISDIR : 0;
    close(fd);
    return file;
  }
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file.state = FileState::Unreadable;
      file.error = errno;
      file.bytes.clear();
      close(fd);
      return file;
    }
    if (got == 0) break;
    file.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  close(fd);
  ParseSettingsText(file);
  return file;
}

// What a run has to hear of a file it cannot read whole, as it starts.
void ReportReadProblems(const SettingsDialog& dialog, const SettingsText& file,
                        const std::string& path) {
  if (file.state == FileState::Unreadable) {
    Report(dialog, {.kind = SettingsProblem::Kind::Unreadable, .path = path, .error = file.error});
  } else if (file.state == FileState::Damaged) {
    Report(dialog, {.kind = SettingsProblem::Kind::Damaged,
                    .path = path,
                    .parseError = file.parseError,
                    .parseOffset = file.parseOffset});
  }
}

// Reads the file's items over the targets; false, with the targets untouched, when the file holds
// none that can be read.
bool ReadSettingsFile(const SettingsLocation& location, const SettingsDialog& dialog,
                      FileToken& token, UploadOptions& options, std::string& set) {
  const SettingsText file = ReadSettingsText(location.SettingsFile());
  if (!file.root) return false;
  token = ReadToken(file.root, location, dialog);
  ReadItems(file.root, options, set);
  return true;
}

// ---- Writing ----------------------------------------------------------------------------------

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
template <typename Choice>
requires std::is_enum_v<Choice> std::string Number(Choice value) {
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
  // Later items after all the earlier ones, which keep their lines as earlier releases wrote them.
  text += "\t<content type=\"" + Number(options.contentType) + "\" />\r\n";
  text += "\t<search hidden=\"" + Number(options.searchVisibility) + "\" />\r\n";
  text += "\t<safety level=\"" + Number(options.safetyLevel) + "\" />\r\n";
  text += "</userdefaults>\r\n";
  return text;
}

// The authtoken element's text for the token to store. The file keeps its own text when there is
// no token to store, when it holds this very token protected already, and when the token cannot
// be protected: never an empty token in place of a stored one, never one in clear text.
std::string StoredTokenFor(const std::string& token, const FileToken& file,
                           const SettingsLocation& location, const SettingsDialog& dialog) {
  // A write that brings no token of its own still protects one an earlier version kept in clear
  // text.
  const bool clearOnFile = file.token && !IsProtectedForm(file.stored);
  const std::string& kept = token.empty() && clearOnFile ? *file.token : token;
  if (kept.empty()) return file.stored;
  if (file.token == kept && IsProtectedForm(file.stored)) return file.stored;
  KeyProblem problem;
  std::string sealed = ProtectToken(kept, location.keyFolder, &problem, location.keyring.get());
  if (!sealed.empty()) return sealed;
  ReportKeyProblem(dialog, problem);
  return file.stored;
}

// The folder is made when missing; false, reported, when it cannot be.
bool EnsureSettingsFolder(const SettingsLocation& location, const SettingsDialog& dialog) {
  if (IsFolder(location.settingsFolder)) return true;
  errno = 0;
  const bool created = EnsureFolder(location.settingsFolder);
  const int error = created ? ENOTDIR : errno;
  if (IsFolder(location.settingsFolder)) return true;
  ReportNotSaved(dialog, location.settingsFolder, error != 0 ? error : ENOTDIR);
  return false;
}

// ".damaged-20260115-101500": when the damaged file was set aside, in local time.
std::string DamagedSuffix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), ".damaged-%Y%m%d-%H%M%S", &local);
  return text.data();
}

// A file that cannot be read whole still holds what the user had, the items it could not give
// included: it is kept beside before a write replaces it. False, reported, when it cannot be.
bool KeepDamagedFile(const SettingsLocation& location, const SettingsDialog& dialog) {
  const std::string path = location.SettingsFile();
  const FileState state = ReadSettingsText(path).state;
  if (state != FileState::Damaged && state != FileState::Unreadable) return true;
  int error = 0;
  if (KeepFileBeside(path, DamagedSuffix(), nullptr, &error)) return true;
  ReportNotSaved(dialog, path, error);
  return false;
}

bool WriteText(const SettingsLocation& location, const SettingsDialog& dialog,
               std::string_view text) {
  if (!KeepDamagedFile(location, dialog)) return false;
  int error = 0;
  if (ReplaceFileContents(location.SettingsFile(), text, &error)) return true;
  ReportNotSaved(dialog, location.SettingsFile(), error);
  return false;
}

// A write that cannot be done leaves everything as it was and is reported; the next write tries
// again. The authtoken element's text as written, or nothing when nothing was.
std::optional<std::string> WriteSettingsFile(const SettingsLocation& location,
                                             const SettingsDialog& dialog,
                                             const StoredValues& values) {
  if (!EnsureSettingsFolder(location, dialog)) return std::nullopt;
  std::string storedToken = StoredTokenFor(values.authToken, values.fileToken, location, dialog);
  if (!WriteText(location, dialog, ComposeSettingsText(storedToken, values.options, values.set)))
    return std::nullopt;
  return storedToken;
}

// Whether the text a write left in the authtoken element holds the token: newly protected, or the
// file's own text that held it already.
bool HoldsToken(const std::optional<std::string>& written, const std::string& token,
                const FileToken& file) {
  return written && !token.empty() && (*written != file.stored || file.token == token);
}

// The file's bytes with the authtoken element's text replaced, or the element added right after
// the root's start tag; nothing when the element is not plain text that can be replaced in place.
std::optional<std::string> WithTokenText(const std::string& bytes, const std::string& stored) {
  pugi::xml_document document;
  const unsigned flags = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
  if (!document.load_buffer(bytes.data(), bytes.size(), flags, pugi::encoding_utf8))
    return std::nullopt;
  const pugi::xml_node root = document.document_element();
  const std::string text = CharacterData(stored);
  const pugi::xml_node item = root.child("authtoken");
  if (!item) {
    const std::size_t end = EndOfStartTag(bytes, root.offset_debug(), root.name());
    if (end == std::string::npos || bytes[end - 2] == '/') return std::nullopt;
    const std::string newline = bytes.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    return bytes.substr(0, end) + newline + "\t<authtoken>" + text + "</authtoken>" +
           bytes.substr(end);
  }
  for (const pugi::xml_node child : item.children()) {
    if (child.type() != pugi::node_pcdata) return std::nullopt;
  }
  const std::size_t start = EndOfStartTag(bytes, item.offset_debug(), "authtoken");
  if (start == std::string::npos) return std::nullopt;
  if (bytes[start - 2] == '/') {
    return bytes.substr(0, start - 2) + ">" + text + "</authtoken>" + bytes.substr(start);
  }
  const std::size_t end = bytes.find("</authtoken", start);
  if (end == std::string::npos) return std::nullopt;
  return bytes.substr(0, start) + text + bytes.substr(end);
}

// What a reader takes from these bytes, the token as stored; nothing when they do not parse.
struct ReadItemsResult {
  std::string storedToken;
  UploadOptions options;
  std::string set;
};
std::optional<ReadItemsResult> ReadAllItems(const std::string& bytes) {
  const flickr::XmlElement root = flickr::LoadXmlStream(bytes);
  if (!root) return std::nullopt;
  ReadItemsResult items;
  flickr::GetElementText(Item(root, "authtoken"), items.storedToken);
  ReadItems(root, items.options, items.set);
  return items;
}

// The edit is kept only when a reader sees the new token and every other item as before.
bool ChangesOnlyTheToken(const std::string& before, const std::string& after,
                         const std::string& stored) {
  const std::optional<ReadItemsResult> old = ReadAllItems(before);
  const std::optional<ReadItemsResult> now = ReadAllItems(after);
  return old && now && now->storedToken == stored && now->options == old->options &&
         now->set == old->set;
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
    case SettingKey::ContentType:
      to.contentType = from.contentType;
      break;
    case SettingKey::SearchHidden:
      to.searchVisibility = from.searchVisibility;
      break;
    case SettingKey::SafetyLevel:
      to.safetyLevel = from.safetyLevel;
      break;
  }
}

void RememberTokenOnFile(SettingsDialog& dialog, const std::string& token) {
  if (dialog.tokenOnFile) *dialog.tokenOnFile = token;
}

// The run's token when it is not the one the file held as the run last saw it: a grant this run
// obtained. Empty otherwise, so the file keeps the token it holds at the moment of writing.
std::string TokenThisRunObtained(const SettingsDialog& dialog) {
  std::string token = StoredTokenText(dialog);
  if (dialog.tokenOnFile && token == *dialog.tokenOnFile) return {};
  return token;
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
  const std::string path = location.SettingsFile();
  const SettingsText file = ReadSettingsText(path);
  ReportReadProblems(dialog, file, path);
  if (!file.root) return false;
  const FileToken token = ReadToken(file.root, location, dialog);
  if (token.tooLong) {
    Report(dialog, {.kind = SettingsProblem::Kind::TokenTooLong,
                    .path = path,
                    .tokenLength = token.stored.size()});
  }
  ReadItems(file.root, dialog.options, dialog.options.setName);
  // A file without a token that can be read leaves the dialog's as it is.
  if (token.token) TakeStoredToken(*token.token, dialog);
  RememberTokenOnFile(dialog, token.token ? StoredTokenText(dialog) : std::string());
  return file.state == FileState::Sound;
}

void SaveSettings(SettingsDialog& dialog, const SettingsLocation& location) {
  ExchangeFromControls(dialog);
  StoredValues values{.authToken = TokenThisRunObtained(dialog),
                      .options = dialog.options,
                      .set = dialog.setChoice,
                      .fileToken = {}};
  UploadOptions unused;
  std::string unusedSet;
  ReadSettingsFile(location, dialog, values.fileToken, unused, unusedSet);
  const std::optional<std::string> written = WriteSettingsFile(location, dialog, values);
  if (HoldsToken(written, values.authToken, values.fileToken))
    RememberTokenOnFile(dialog, values.authToken);
}

void SaveSetting(SettingsDialog& dialog, std::string_view key, const SettingsLocation& location) {
  StoredValues values;
  ReadSettingsFile(location, dialog, values.fileToken, values.options, values.set);
  values.authToken = values.fileToken.token.value_or(std::string());
  if (dialog.options.alwaysDisplay != 0 || dialog.noCapture) ExchangeFromControls(dialog);
  const std::optional<SettingKey> item = FindSettingKey(key);
  if (item) TakeProgramValue(*item, dialog, values);
  const std::optional<std::string> written = WriteSettingsFile(location, dialog, values);
  if (item == SettingKey::AuthToken && HoldsToken(written, values.authToken, values.fileToken))
    RememberTokenOnFile(dialog, values.authToken);
}

void StoreToken(SettingsDialog& dialog, const SettingsLocation& location) {
  StoredValues values;
  values.authToken = StoredTokenText(dialog);
  const SettingsText file = ReadSettingsText(location.SettingsFile());
  if (file.state != FileState::Sound) {
    // No file to keep, or none that reads whole: what it holds, the rest built-in, with the
    // token, as SaveSetting.
    ReadSettingsFile(location, dialog, values.fileToken, values.options, values.set);
    const std::optional<std::string> written = WriteSettingsFile(location, dialog, values);
    if (HoldsToken(written, values.authToken, values.fileToken))
      RememberTokenOnFile(dialog, values.authToken);
    return;
  }
  values.fileToken = ReadToken(file.root, location, dialog);
  const std::string stored = StoredTokenFor(values.authToken, values.fileToken, location, dialog);
  bool written = stored == values.fileToken.stored;  // nothing would change
  if (!written) {
    const std::optional<std::string> edited = WithTokenText(file.bytes, stored);
    if (edited && ChangesOnlyTheToken(file.bytes, *edited, stored)) {
      written = WriteText(location, dialog, *edited);
    } else {
      // An element that is more than plain text is rewritten the ordinary way.
      ReadItems(file.root, values.options, values.set);
      written =
          EnsureSettingsFolder(location, dialog) &&
          WriteText(location, dialog, ComposeSettingsText(stored, values.options, values.set));
    }
  }
  if (written && HoldsToken(stored, values.authToken, values.fileToken))
    RememberTokenOnFile(dialog, values.authToken);
}

}  // namespace settings
