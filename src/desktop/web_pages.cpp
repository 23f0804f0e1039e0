#include "desktop/web_pages.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "flickr/request_url.h"

extern char** environ;

namespace desktop {
namespace {

// The argument and environment vectors of a child, kept alive until the spawn returns.
class ChildArguments {
 public:
  ChildArguments(const std::string& program, const std::string& url, const HostSystem& system)
      : m_program(program), m_url(url) {
    m_argv = {m_program.data(), m_url.data(), nullptr};
    if (system.environment) {
      m_environment = *system.environment;
      for (std::string& entry : m_environment) m_envp.push_back(entry.data());
      m_envp.push_back(nullptr);
    }
  }

  // The vectors point into the strings; a copy would point into the original's.
  ChildArguments(const ChildArguments&) = delete;
  ChildArguments& operator=(const ChildArguments&) = delete;

  char* const* Argv() { return m_argv.data(); }
  char* const* Envp() { return m_envp.empty() ? environ : m_envp.data(); }

 private:
  std::string m_program;
  std::string m_url;
  std::vector<char*> m_argv;
  std::vector<std::string> m_environment;
  std::vector<char*> m_envp;
};

// Starts program with the URL as its only argument: no shell, so nothing in the URL can change
// the command. The child gets default signal handling, no open descriptors of ours, and a
// session of its own in "/", so it outlives the program and its terminal and keeps no folder
// busy. Its standard input, output and error are /dev/null: a browser logs freely, and neither
// its log (which may hold an authorization's verifier) nor its holding on to our standard output
// may reach a script that reads the link there: `link=$(Klipso2Flickr shot.png)` returns when the
// program ends, with the link alone.
std::optional<pid_t> Spawn(const std::string& program, const std::string& url,
                           const HostSystem& system) {
  ChildArguments arguments(program, url, system);

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attributes) != 0) return std::nullopt;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return std::nullopt;
  }

  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t defaultSignals;
  sigemptyset(&defaultSignals);
  sigaddset(&defaultSignals, SIGPIPE);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, "/");

  pid_t pid = 0;
  const int result =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.Argv(), arguments.Envp());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return std::nullopt;
  return pid;
}

std::optional<int> WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// How a child that was waited for a while stands.
struct ChildWait {
  bool running = false;
  std::optional<int> exitStatus;  // when it exited normally
};

ChildWait WaitForExitWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (!WIFEXITED(status)) return {};
      return {false, WEXITSTATUS(status)};
    }
    if (ended < 0 && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() >= deadline) return {true, std::nullopt};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A thread collects the child's exit status so it leaves no zombie. Without a thread the exited
// child lingers as a zombie until the program ends, which harms nothing else.
void ReapInBackground(pid_t pid) {
  try {
    std::thread([pid] { WaitForExit(pid); }).detach();
  } catch (const std::system_error&) {
  }
}

// Hands the URL to the desktop's handler or to a browser. The handler answers once it has
// handed the URL on, and a browser once it has given it to a browser already running; either
// counts as having taken the page only with exit status 0. One still running after the wait is
// showing the page itself (a handler without a desktop environment runs the browser and returns
// only when it closes). So one that fails at once (BROWSER=false, a browser that finds no
// display) is told, and the next is tried.
bool HandOver(const std::string& program, const std::string& url, const HostSystem& system) {
  const auto pid = Spawn(program, url, system);
  if (!pid) return false;
  const ChildWait wait = WaitForExitWithin(*pid, system.handlerWait);
  if (wait.running) {
    ReapInBackground(*pid);
    return true;
  }
  return wait.exitStatus && *wait.exitStatus == 0;
}

std::optional<std::string> LocateBrowser(const std::string& candidate, const HostSystem& system) {
  // $BROWSER may name a program by its full path.
  if (candidate.starts_with('/')) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    return std::nullopt;
  }
  std::string path;
  if (!FindProgramPath(candidate, path, true, system)) return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> BrowserCandidates(const HostSystem& system) {
  std::vector<std::string> candidates;
  const std::string browsers = system.Variable("BROWSER");
  std::size_t start = 0;
  while (start < browsers.size()) {
    std::size_t end = browsers.find(':', start);
    if (end == std::string::npos) end = browsers.size();
    if (end > start) candidates.push_back(browsers.substr(start, end - start));
    start = end + 1;
  }
  for (const char* name : {"x-www-browser", "firefox", "chromium", "google-chrome"})
    candidates.emplace_back(name);
  return candidates;
}

WebPageLaunch LaunchWebPage(const std::string& url, const HostSystem& system) {
  if (url.empty()) return {};
  if (const auto handler = FindOnPath("xdg-open", system)) {
    if (HandOver(*handler, url, system)) return {WebPageOpener::DesktopHandler, *handler};
  }
  for (const std::string& candidate : BrowserCandidates(system)) {
    const auto browser = LocateBrowser(candidate, system);
    if (browser && HandOver(*browser, url, system)) return {WebPageOpener::Browser, *browser};
  }
  return {};
}

void OpenWebPage(const std::string& url, const HostSystem& system) {
  LaunchWebPage(url, system);
}

void OpenWebPage(const std::string& url) {
  if (url.empty()) return;
  LaunchWebPage(url, HostSystem::OfProcess());
}

void DesktopWebPages::OpenWebPage(const std::string& url) {
  if (url.empty()) return;
  // The handler may take seconds, or wait for the browser it started; whoever asked (a window's
  // Help button) is not kept waiting. The launch owns all it reads, so it may outlive the
  // caller.
  HostSystem system = m_system ? *m_system : HostSystem::OfProcess();
  try {
    std::thread([url, system] { LaunchWebPage(url, system); }).detach();
  } catch (const std::system_error&) {
    LaunchWebPage(url, system);
  }
}

bool DesktopWebPages::TryOpenWebPage(const std::string& url) {
  if (url.empty()) return false;
  const WebPageLaunch launch = LaunchWebPage(url, m_system ? *m_system : HostSystem::OfProcess());
  return launch.opener != WebPageOpener::Nothing;
}

}  // namespace desktop
