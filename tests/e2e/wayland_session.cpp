#include "wayland_session.h"

#include <unistd.h>

#include <fstream>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uid_t kUnprivileged = 65534;  // nobody
constexpr auto kStartTimeout = 20s;
constexpr auto kClientTimeout = 15s;
const char kPath[] = "PATH=/usr/bin:/bin";

// The compositor's socket once it listens: "wayland-N" in the runtime folder.
std::optional<std::string> FindSocket(const fs::path& runtime) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(runtime, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket(error))
      return name;
  }
  return std::nullopt;
}

}  // namespace

const char* CompositorName(Compositor compositor) {
  return compositor == Compositor::Sway ? "sway" : "mutter";
}

void GiveToUser(const fs::path& folder, uid_t uid) {
  if (::geteuid() != 0) return;
  std::error_code error;
  if (::chown(folder.c_str(), uid, uid) != 0) return;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (::lchown(entry.path().c_str(), uid, uid) != 0) return;
  }
}

WaylandSession::~WaylandSession() {
  Stop();
}

std::vector<std::string> WaylandSession::RunAs() const {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--reuid=" + std::to_string(m_uid),
          "--regid=" + std::to_string(m_uid), "--clear-groups", "--"};
}

std::vector<std::string> WaylandSession::ClientEnvironment() const {
  return {kPath, "LANG=C.UTF-8", "HOME=" + m_runtime.string(),
          "XDG_RUNTIME_DIR=" + m_runtime.string(), "WAYLAND_DISPLAY=" + m_display};
}

bool WaylandSession::Start(Compositor compositor, std::string* error) {
  const char* program = compositor == Compositor::Sway ? "sway" : "mutter";
  if (!FindProgram(program, "/usr/bin:/bin")) {
    if (error) *error = std::string(program) + " is not installed";
    return false;
  }
  m_uid = ::geteuid() == 0 ? kUnprivileged : ::geteuid();
  char pattern[] = "/tmp/klipso-wayland-XXXXXX";
  if (!::mkdtemp(pattern)) {
    if (error) *error = "no runtime folder";
    return false;
  }
  m_runtime = pattern;
  m_log = m_runtime.string() + ".log";
  GiveToUser(m_runtime, m_uid);

  ChildOptions options;
  options.arguments = RunAs();
  options.environment = {kPath, "HOME=" + m_runtime.string(),
                         "XDG_RUNTIME_DIR=" + m_runtime.string()};
  if (compositor == Compositor::Sway) {
    const fs::path config = m_runtime / "sway.conf";
    std::ofstream(config) << "output HEADLESS-1 resolution 1280x800\n";
    GiveToUser(m_runtime, m_uid);
    for (const char* entry :
         {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"})
      options.environment.push_back(entry);
    for (const std::string argument : {"/usr/bin/sway", "-c", config.c_str()})
      options.arguments.push_back(argument);
  } else {
    for (const char* argument : {"/usr/bin/dbus-run-session", "--", "/usr/bin/mutter", "--wayland",
                                 "--no-x11", "--headless", "--virtual-monitor", "1280x800"})
      options.arguments.push_back(argument);
  }
  options.outputFile = m_log;
  std::string startError;
  if (!m_compositor.Start(options, &startError)) {
    if (error) *error = startError;
    Stop();
    return false;
  }
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline && m_compositor.Running()) {
    if (const auto socket = FindSocket(m_runtime)) {
      m_display = *socket;
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (error) {
    std::string log = ReadWholeFile(m_log);
    if (log.size() > 2000) log = "..." + log.substr(log.size() - 2000);
    *error = std::string(program) + " did not come up: " + log;
  }
  Stop();
  return false;
}

void WaylandSession::Stop() {
  m_compositor.Stop();
  m_display.clear();
  std::error_code error;
  if (!m_runtime.empty()) fs::remove_all(m_runtime, error);
  if (!m_log.empty()) fs::remove(m_log, error);
  m_runtime.clear();
  m_log.clear();
}

std::optional<Completed> WaylandSession::Client(std::vector<std::string> arguments) {
  std::vector<std::string> command = RunAs();
  const std::string name = arguments.front();
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto result = RunToEnd(std::move(command), ClientEnvironment(), kClientTimeout);
  if (!result)
    m_lastError = name + " did not start or did not end";
  else if (result->status != 0)
    m_lastError = name + " ended with " + std::to_string(result->status) + ": " + result->output;
  return result;
}

std::optional<std::string> WaylandSession::Paste() {
  const auto result = Client({"/usr/bin/wl-paste", "--no-newline"});
  if (!result || result->status != 0) return std::nullopt;
  return result->output;
}

bool WaylandSession::Copy(const std::string& text) {
  // The test's own text: on the command line is fine here.
  const auto result = Client({"/usr/bin/wl-copy", "--", text});
  return result && result->status == 0;
}

bool WaylandSession::Type(const std::vector<std::string>& wtypeArguments) {
  std::vector<std::string> arguments = {"/usr/bin/wtype"};
  arguments.insert(arguments.end(), wtypeArguments.begin(), wtypeArguments.end());
  const auto result = Client(std::move(arguments));
  return result && result->status == 0;
}

}  // namespace e2e
