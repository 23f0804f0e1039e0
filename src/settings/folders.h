#pragma once

// Small path operations for the settings file and the search for a browser program. Paths are
// UTF-8 text with "/" as separator. None of them shows anything to the user.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace settings {

// The folders the program asks for. The values are the identifiers the program has always used
// for them, so callers can keep passing numbers they already know.
enum class FolderId : std::int32_t {
  AppData = 0x001A,       // $XDG_CONFIG_HOME, else ~/.config
  LocalAppData = 0x001C,  // $XDG_DATA_HOME, else ~/.local/share
  Windows = 0x0024,       // /usr/local/bin: the first system program folder searched
  System = 0x0025,        // /usr/bin
  ProgramFiles = 0x0026,  // /opt: the root of separately installed programs
  OldSystem = 0x7F25,     // /bin: the old program folder, searched last
};

// Flag for GetFolderPath: create the folder (mode 0700, as per-user folders are) when missing.
inline constexpr std::int32_t kFolderFlagCreate = 0x8000;

// Longest path the program composes; AddTrailingSeparator reports whether a text stays below it.
inline constexpr std::size_t kMaxPathLength = 4096;

// The folder's path without a trailing "/", or empty text when it cannot be determined (no
// usable home folder). Environment values that are not absolute paths are ignored, as the
// desktop conventions ask.
std::string GetFolderPath(FolderId folder, std::int32_t flags = 0);

// Appends "/" unless the text ends with one; empty text becomes "/". True when the result is
// shorter than kMaxPathLength. (The Windows form of this program called it AddTrailingBackslash.)
bool AddTrailingSeparator(std::string& text);

// True when the path names an existing folder (symbolic links followed).
bool IsFolder(const std::string& path);
// True when the path names an existing file or folder (symbolic links followed).
bool PathExists(const std::string& path);

// The folder part of the path: trailing whitespace is ignored, then everything before the last
// "/". A path without "/" is its own parent; "/a/b/" and "/a/b" both give "/a"; "/a" gives "".
std::string ParentFolder(const std::string& path);

// Creates the folder and every missing folder above it, each with `mode` (less the umask).
// True when the folder exists afterwards or nothing had to be created; false when creating the
// last folder failed. A relative path's first name is never created.
bool CreateFolderPath(const std::string& path, mode_t mode = 0777);
// True at once for an existing folder; otherwise CreateFolderPath.
bool EnsureFolder(const std::string& path, mode_t mode = 0777);

}  // namespace settings
