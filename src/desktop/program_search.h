#pragma once

// Finding a program to show web pages with, when the desktop's own URL handler cannot: desktop
// entries, PATH, the folders below /opt and the system's program folders. No Qt here, so the
// search runs and is tested without a display.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// What the search and the launching read of the machine: the environment and the folders where
// programs live. OfProcess() describes the running program; tests describe a temporary tree.
struct HostSystem {
  // "NAME=VALUE" entries in the environment's own order; nothing when it cannot be read.
  std::optional<std::vector<std::string>> environment;
  // Below this folder (/opt) every installed program has a folder of its own, or two levels.
  std::string programFilesFolder;
  // The system's program folders, searched in this order (/usr/local/bin, /usr/bin, /bin).
  // Empty folders are not searched; without the first, none of them is.
  std::string windowsFolder;
  std::string systemFolder;
  std::string oldSystemFolder;
  // How long the desktop's URL handler, or a browser, is waited for. Without a desktop
  // environment xdg-open runs the browser itself and returns only when the browser closes, as
  // does a browser that was not running yet; past this wait the page counts as shown, so the
  // window that asked for it does not freeze meanwhile.
  std::chrono::milliseconds handlerWait{3000};

  static HostSystem OfProcess();

  // The value of the first entry with exactly that name; empty when there is none.
  std::string Variable(std::string_view name) const;
};

// Replaces every %NAME% token (any case) with the variable's value, entry by entry in the
// environment's order. False, with the text unchanged, only when there is no environment.
bool ExpandEnvironmentTokens(std::string& text, const HostSystem& system);

// The program folders, each ending with "/", or empty when not known.
std::string GetProgramFilesFolder(const HostSystem& system);
std::string GetWindowsFolder(const HostSystem& system);
std::string GetSystemFolder(const HostSystem& system);
std::string GetOldSystemFolder(const HostSystem& system);

// The first folder of PATH that holds an executable file of that name, joined with the name.
std::optional<std::string> FindOnPath(const std::string& name, const HostSystem& system);

// The full path of an existing program called name (a file name, no folder): its desktop entry's
// Exec, then its TryExec, then PATH; with searchFolders also /opt one and two levels down and the
// system's program folders. path is set only on success.
bool FindProgramPath(const std::string& name, std::string& path, bool searchFolders,
                     const HostSystem& system);

}  // namespace desktop
