#include "settings/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace settings {
namespace {

bool IsAbsolute(const char* path) {
  return path && path[0] == '/';
}

// $HOME, or the account's home folder from the user database when HOME is unset or relative.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !IsAbsolute(found->pw_dir)) {
    return {};
  }
  return found->pw_dir;
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string XdgFolder(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (IsAbsolute(value)) return value;
  std::string home = HomeFolder();
  if (home.empty()) return {};
  if (home.back() == '/') home.pop_back();
  return home + fallbackUnderHome;
}

void RemoveTrailingSeparators(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

bool IsTrailingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string GetFolderPath(FolderId folder, std::int32_t flags) {
  std::string path;
  switch (folder) {
    case FolderId::AppData:
      path = XdgFolder("XDG_CONFIG_HOME", "/.config");
      break;
    case FolderId::LocalAppData:
      path = XdgFolder("XDG_DATA_HOME", "/.local/share");
      break;
    case FolderId::Windows:
      path = "/usr/local/bin";
      break;
    case FolderId::System:
      path = "/usr/bin";
      break;
    case FolderId::ProgramFiles:
      path = "/opt";
      break;
    case FolderId::OldSystem:
      path = "/bin";
      break;
  }
  RemoveTrailingSeparators(path);
  if (!path.empty() && (flags & kFolderFlagCreate) != 0) EnsureFolder(path, 0700);
  return path;
}

bool AddTrailingSeparator(std::string& text) {
  if (text.empty() || text.back() != '/') text += '/';
  return text.size() < kMaxPathLength;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0;
}

std::string ParentFolder(const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && IsTrailingSpace(trimmed.back())) trimmed.pop_back();
  const std::size_t separator = trimmed.rfind('/');
  if (separator == std::string::npos) return trimmed;
  std::string parent = trimmed.substr(0, separator);
  if (separator + 1 == trimmed.size()) return ParentFolder(parent);
  return parent;
}

bool CreateFolderPath(const std::string& path, mode_t mode) {
  if (path.empty()) return true;
  const std::string parent = ParentFolder(path);
  if (IsFolder(path) || path == parent) return true;
  CreateFolderPath(parent, mode);
  // Another process may create the same folder at the same moment; it exists either way.
  return mkdir(path.c_str(), mode) == 0 || IsFolder(path);
}

bool EnsureFolder(const std::string& path, mode_t mode) {
  return IsFolder(path) || CreateFolderPath(path, mode);
}

}  // namespace settings
