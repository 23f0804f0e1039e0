#include "desktop/program_search.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "settings/folders.h"

extern char** environ;

namespace desktop {
namespace {

namespace fs = std::filesystem;

// A program is a file: a folder of the same name (a product folder below /opt is often named
// after its program) must not end the search.
bool ProgramFileExists(const std::string& path) {
  return settings::PathExists(path) && !settings::IsFolder(path);
}

bool IsExecutableFile(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

// Empty stays empty: an unknown folder must not turn into the root folder.
std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty()) settings::AddTrailingSeparator(folder);
  return folder;
}

// Byte-wise, so UTF-8 text keeps its length and the lowered copy stays aligned with the text.
std::string AsciiLower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

std::vector<std::string> SplitList(std::string_view list, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string_view::npos) end = list.size();
    items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// Replaces every occurrence of token (compared in lower case) and goes on behind the inserted
// value, so a value that holds its own token is inserted once per occurrence and no more.
void ReplaceToken(std::string& text, std::string& lowered, const std::string& token,
                  const std::string& value) {
  const std::string loweredValue = AsciiLower(value);
  std::size_t from = 0;
  while ((from = lowered.find(token, from)) != std::string::npos) {
    text.replace(from, token.size(), value);
    lowered.replace(from, token.size(), loweredValue);
    from += value.size();
  }
}

// Where desktop entries live, the user's own folder first; relative folders do not count.
std::vector<std::string> DesktopEntryFolders(const HostSystem& system) {
  std::vector<std::string> folders;
  std::string dataHome = system.Variable("XDG_DATA_HOME");
  if (dataHome.empty() || dataHome.front() != '/') {
    const std::string home = system.Variable("HOME");
    dataHome = home.empty() ? std::string() : WithTrailingSlash(home) + ".local/share";
  }
  if (!dataHome.empty()) folders.push_back(WithTrailingSlash(dataHome) + "applications/");

  std::string dataDirs = system.Variable("XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  for (const std::string& folder : SplitList(dataDirs, ':'))
    if (!folder.empty() && folder.front() == '/')
      folders.push_back(WithTrailingSlash(folder) + "applications/");
  return folders;
}

// The entry that the desktop uses for this name: the first one found, as the user's own entry
// hides the system's.
std::optional<std::string> FindDesktopEntry(const std::string& name, const HostSystem& system) {
  std::string fileName = name;
  if (!fileName.ends_with(".desktop")) fileName += ".desktop";
  for (const std::string& folder : DesktopEntryFolders(system)) {
    std::error_code error;
    if (fs::is_regular_file(folder + fileName, error)) return folder + fileName;
  }
  return std::nullopt;
}

std::string TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// A key of the entry's main group ("[Desktop Entry]"); empty when it is not there.
std::string ReadDesktopEntryKey(const std::string& file, std::string_view key) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup || line.starts_with('#')) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (TrimBlanks(std::string_view(line).substr(0, equals)) == key)
      return TrimBlanks(std::string_view(line).substr(equals + 1));
  }
  return {};
}

// The program of a desktop entry's command: what stands between the quotes, or everything up
// to the first blank, with %NAME% tokens expanded; a bare name is looked up on PATH. Nothing
// unless that names an existing file.
std::optional<std::string> ProgramOfCommand(std::string value, const HostSystem& system) {
  if (value.empty()) return std::nullopt;
  if (value.front() == '"') {
    const auto closing = value.find('"', 1);
    value = closing == std::string::npos ? value.substr(1) : value.substr(1, closing - 1);
  } else {
    const auto blank = value.find(' ');
    if (blank != std::string::npos) value.resize(blank);
  }
  ExpandEnvironmentTokens(value, system);
  if (!value.empty() && value.find('/') == std::string::npos) {
    const auto onPath = FindOnPath(value, system);
    if (!onPath) return std::nullopt;
    value = *onPath;
  }
  if (!ProgramFileExists(value)) return std::nullopt;
  return value;
}

// Installed programs keep their own folder below the root, sometimes one level deeper
// (a vendor folder, then the product's).
std::optional<std::string> SearchProgramFiles(const std::string& name, const HostSystem& system) {
  const std::string root = GetProgramFilesFolder(system);
  if (root.empty()) return std::nullopt;
  std::error_code error;
  for (fs::directory_iterator entries(root, error), end; !error && entries != end;
       entries.increment(error)) {
    std::error_code typeError;
    if (!entries->is_directory(typeError)) continue;
    const std::string folder = root + entries->path().filename().string() + "/";
    if (ProgramFileExists(folder + name)) return folder + name;

    std::error_code subError;
    for (fs::directory_iterator subEntries(folder, subError); !subError && subEntries != end;
         subEntries.increment(subError)) {
      std::error_code subTypeError;
      if (!subEntries->is_directory(subTypeError)) continue;
      const std::string candidate = folder + subEntries->path().filename().string() + "/" + name;
      if (ProgramFileExists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> SearchSystemFolders(const std::string& name, const HostSystem& system) {
  const std::string windows = GetWindowsFolder(system);
  if (windows.empty()) return std::nullopt;
  for (const std::string& folder : {windows, GetSystemFolder(system), GetOldSystemFolder(system)}) {
    if (!folder.empty() && ProgramFileExists(folder + name)) return folder + name;
  }
  return std::nullopt;
}

}  // namespace

HostSystem HostSystem::OfProcess() {
  HostSystem system;
  system.programFilesFolder = settings::GetFolderPath(settings::FolderId::ProgramFiles);
  system.windowsFolder = settings::GetFolderPath(settings::FolderId::Windows);
  system.systemFolder = settings::GetFolderPath(settings::FolderId::System);
  system.oldSystemFolder = settings::GetFolderPath(settings::FolderId::OldSystem);
  if (environ) {
    system.environment.emplace();
    for (char** entry = environ; *entry; ++entry) system.environment->emplace_back(*entry);
  }
  return system;
}

std::string HostSystem::Variable(std::string_view name) const {
  if (!environment) return {};
  for (const std::string& entry : *environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return {};
}

bool ExpandEnvironmentTokens(std::string& text, const HostSystem& system) {
  if (!system.environment) return false;
  std::string lowered = AsciiLower(text);
  for (const std::string& entry : *system.environment) {
    if (entry.empty() || entry.front() == '=') continue;
    const auto equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    const std::string value =
        equals == std::string::npos ? std::string() : entry.substr(equals + 1);
    ReplaceToken(text, lowered, AsciiLower("%" + name + "%"), value);
  }
  return true;
}

std::string GetProgramFilesFolder(const HostSystem& system) {
  return WithTrailingSlash(system.programFilesFolder);
}

std::string GetWindowsFolder(const HostSystem& system) {
  return WithTrailingSlash(system.windowsFolder);
}

std::string GetSystemFolder(const HostSystem& system) {
  return WithTrailingSlash(system.systemFolder);
}

std::string GetOldSystemFolder(const HostSystem& system) {
  return WithTrailingSlash(system.oldSystemFolder);
}

std::optional<std::string> FindOnPath(const std::string& name, const HostSystem& system) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  // Only absolute folders: an empty or relative entry would run programs from wherever the
  // program happens to have been started.
  for (const std::string& folder : SplitList(system.Variable("PATH"), ':')) {
    if (folder.empty() || folder.front() != '/') continue;
    const std::string candidate = WithTrailingSlash(folder) + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

bool FindProgramPath(const std::string& name, std::string& path, bool searchFolders,
                     const HostSystem& system) {
  if (name.empty() || name.find('/') != std::string::npos) return false;

  std::optional<std::string> found;
  if (const auto entry = FindDesktopEntry(name, system)) {
    found = ProgramOfCommand(ReadDesktopEntryKey(*entry, "Exec"), system);
    if (!found) found = ProgramOfCommand(ReadDesktopEntryKey(*entry, "TryExec"), system);
  }
  if (!found) found = FindOnPath(name, system);
  if (!found && searchFolders) found = SearchProgramFiles(name, system);
  if (!found && searchFolders) found = SearchSystemFolders(name, system);

  if (!found) return false;
  path = *found;
  return true;
}

}  // namespace desktop
