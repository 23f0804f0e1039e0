#include "wayland_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <map>
#include <thread>

#include "support/private_bus.h"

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

// Waits until the condition holds while the process runs; false at the time-out.
template <typename Condition>
bool WaitWhileRunning(ChildProcess& process, Condition condition) {
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline && process.Running()) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::string Tail(const fs::path& log) {
  std::string text = ReadWholeFile(log);
  if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
  return text;
}

// X keysyms of the keys the tests press.
std::optional<unsigned> Keysym(const std::string& name) {
  static const std::map<std::string, unsigned> named = {
      {"alt", 0xffe9},    {"ctrl", 0xffe3},   {"shift", 0xffe1},
      {"Return", 0xff0d}, {"Escape", 0xff1b}, {"Shift_L", 0xffe1},
  };
  if (const auto found = named.find(name); found != named.end()) return found->second;
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return static_cast<unsigned>(std::tolower(static_cast<unsigned char>(name[0])));
  return std::nullopt;
}

// "alt+u" as its words: {"alt", "u"}.
std::vector<std::string> Chord(const std::string& key) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    const auto plus = key.find('+', start);
    words.push_back(key.substr(start, plus - start));
    if (plus == std::string::npos) return words;
    start = plus + 1;
  }
}

// The compositor's program on PATH.
const char* ProgramOf(Compositor compositor) {
  switch (compositor) {
    case Compositor::Sway:
      return "sway";
    case Compositor::Mutter:
      return "mutter";
    case Compositor::KWin:
      return "kwin_wayland";
  }
  return "";
}

// kwin_wayland carries a file capability (cap_sys_resource on Debian 12). Where the bounding set
// lacks it, as in many containers, the kernel refuses to start the program at all; where it is
// granted, the loader runs it in secure mode, which ignores LD_ settings. A copy has no
// capability and runs as any program does; it keeps the name, as KWin loads its own Qt platform
// only into a program called kwin_wayland.
std::optional<fs::path> CopyWithoutCapabilities(const fs::path& program, const fs::path& folder) {
  const fs::path copy = folder / program.filename();
  std::error_code error;
  if (!fs::copy_file(program, copy, error)) return std::nullopt;
  return copy;
}

}  // namespace

const char* CompositorName(Compositor compositor) {
  return compositor == Compositor::KWin ? "kwin" : ProgramOf(compositor);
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
  std::vector<std::string> environment = {kPath, "LANG=C.UTF-8", "HOME=" + m_runtime.string(),
                                          "XDG_RUNTIME_DIR=" + m_runtime.string(),
                                          "WAYLAND_DISPLAY=" + m_display};
  if (m_kind == Compositor::Mutter)
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (m_runtime / "bus").string());
  return environment;
}

bool WaylandSession::Start(Compositor compositor, std::string* error) {
  m_kind = compositor;
  const char* program = ProgramOf(compositor);
  for (const char* needed : {program, compositor == Compositor::Mutter ? "dbus-daemon" : program}) {
    if (!FindProgram(needed, "/usr/bin:/bin")) {
      if (error) *error = std::string(needed) + " is not installed";
      return false;
    }
  }
  m_uid = ::geteuid() == 0 ? kUnprivileged : ::geteuid();
  char pattern[] = "/tmp/klipso-wayland-XXXXXX";
  if (!::mkdtemp(pattern)) {
    if (error) *error = "no runtime folder";
    return false;
  }
  m_runtime = pattern;
  m_log = m_runtime.string() + ".log";

  ChildOptions options;
  options.arguments = RunAs();
  options.environment = {kPath, "HOME=" + m_runtime.string(),
                         "XDG_RUNTIME_DIR=" + m_runtime.string()};
  options.outputFile = m_log;
  if (compositor == Compositor::Sway) {
    const fs::path config = m_runtime / "sway.conf";
    std::ofstream(config) << "output HEADLESS-1 resolution 1280x800\n";
    for (const char* entry :
         {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"})
      options.environment.push_back(entry);
    for (const std::string& argument : std::vector<std::string>{"/usr/bin/sway", "-c", config})
      options.arguments.push_back(argument);
  } else if (compositor == Compositor::KWin) {
    const auto kwin = CopyWithoutCapabilities("/usr/bin/kwin_wayland", m_runtime);
    if (!kwin) {
      if (error) *error = "kwin_wayland could not be copied to " + m_runtime.string();
      Stop();
      return false;
    }
    // KWin offers its fake-input protocol (kwin-keyboard's) only to the programs that its
    // desktop entries name, unless told not to check.
    options.environment.push_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
    for (const std::string& argument : std::vector<std::string>{
             *kwin, "--virtual", "--width", "1280", "--height", "800", "--socket", "wayland-0",
             "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"})
      options.arguments.push_back(argument);
  } else {
    // mutter's own session bus, which the keyboard helper reaches too. It starts no service on
    // demand: the desktop's keyring would come up on it with an unlock prompt that no one answers.
    const fs::path bus = m_runtime / "bus";
    const fs::path busConfiguration = m_runtime / "bus.conf";
    test_support::WritePrivateBusConfiguration(busConfiguration, bus);
    ChildOptions busOptions = options;
    for (const std::string& argument : std::vector<std::string>{
             "/usr/bin/dbus-daemon", "--nofork", "--config-file=" + busConfiguration.string()})
      busOptions.arguments.push_back(argument);
    GiveToUser(m_runtime, m_uid);
    std::string busError;
    if (!m_bus.Start(busOptions, &busError) ||
        !WaitWhileRunning(m_bus, [&] { return fs::exists(bus); })) {
      if (error) *error = "the session bus did not come up: " + busError + Tail(m_log);
      Stop();
      return false;
    }
    options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string());
    for (const char* argument : {"/usr/bin/mutter", "--wayland", "--no-x11", "--headless",
                                 "--virtual-monitor", "1280x800"})
      options.arguments.push_back(argument);
  }
  GiveToUser(m_runtime, m_uid);
  std::string startError;
  if (!m_compositor.Start(options, &startError)) {
    if (error) *error = startError;
    Stop();
    return false;
  }
  if (!WaitWhileRunning(m_compositor, [&] { return FindSocket(m_runtime).has_value(); })) {
    if (error) *error = std::string(program) + " did not come up: " + Tail(m_log);
    Stop();
    return false;
  }
  m_display = *FindSocket(m_runtime);
  // Headless mutter and KWin start without a keyboard, and a client's own selection goes with the
  // keyboard focus (mutter's seat takes none at all without one): give them one now. Where that
  // fails, the tests' probe or CanType says why.
  switch (compositor) {
    case Compositor::Sway:
      StartSwayKeyboard();
      break;
    case Compositor::Mutter:
#ifdef MUTTER_KEYBOARD_BINARY
      StartKeyboardHelper(MUTTER_KEYBOARD_BINARY);
#else
      m_lastError = "mutter-keyboard was not built (Qt's D-Bus module is missing)";
#endif
      break;
    case Compositor::KWin:
#ifdef KWIN_KEYBOARD_BINARY
      StartKeyboardHelper(KWIN_KEYBOARD_BINARY);
#else
      m_lastError =
          "kwin-keyboard was not built (libwayland-dev, wayland-scanner or "
          "plasma-wayland-protocols is missing; scripts/install-deps.sh installs them)";
#endif
      break;
  }
  return true;
}

// Headless sway has no keyboard of its own, and each wtype brings one only for as long as it
// runs: the seat gains a keyboard, the clients are told and ask for it, and by then wtype has
// pressed its key, so a client sees only the key's release. A user's keyboard stays plugged in;
// so does this one, a wtype that only waits, for the whole session. The other wtype runs type
// through the seat it keeps.
bool WaylandSession::StartSwayKeyboard() {
  if (!FindProgram("wtype", "/usr/bin:/bin")) return false;  // CanType says why
  ChildOptions options;
  options.arguments = RunAs();
  for (const char* argument : {"/usr/bin/wtype", "-s", "86400000"})
    options.arguments.push_back(argument);
  options.environment = ClientEnvironment();
  if (!m_keyboard.Start(options, &m_lastError)) return false;
  // Ready once sway lists it among its inputs.
  std::optional<fs::path> ipc;
  const bool listed = WaitWhileRunning(m_keyboard, [&] {
    if (!ipc) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(m_runtime, error)) {
        if (entry.path().filename().string().starts_with("sway-ipc.")) ipc = entry.path();
      }
      if (!ipc) return false;
    }
    const auto inputs = Client({"/usr/bin/swaymsg", "-s", ipc->string(), "-t", "get_inputs"});
    return inputs && inputs->status == 0 &&
           inputs->output.find("\"type\": \"keyboard\"") != std::string::npos;
  });
  if (!listed) m_lastError = "sway lists no keyboard for the waiting wtype";
  return listed;
}

bool WaylandSession::StartKeyboardHelper(const char* binary) {
  const std::string name = fs::path(binary).filename().string();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  m_keyboardOutput = m_runtime.string() + ".keyboard";
  ChildOptions options;
  options.arguments = RunAs();
  options.arguments.push_back(binary);
  options.environment = ClientEnvironment();
  options.outputFile = m_keyboardOutput;
  options.inputDescriptor = ends[0];
  const bool started = m_keyboard.Start(options, &m_lastError);
  ::close(ends[0]);
  if (!started) {
    ::close(ends[1]);
    return false;
  }
  m_keyboardInput = ends[1];
  if (!WaitWhileRunning(m_keyboard, [&] {
        return ReadWholeFile(m_keyboardOutput).find("ready\n") != std::string::npos;
      })) {
    m_lastError = name + ": " + ReadWholeFile(m_keyboardOutput);
    return false;
  }
  return true;
}

void WaylandSession::Stop() {
  if (m_keyboardInput >= 0) ::close(m_keyboardInput);
  m_keyboardInput = -1;
  m_keyboard.Stop();
  m_compositor.Stop();
  m_bus.Stop();
  m_display.clear();
  std::error_code error;
  if (!m_runtime.empty()) fs::remove_all(m_runtime, error);
  for (const fs::path& file : {m_log, m_keyboardOutput}) {
    if (!file.empty()) fs::remove(file, error);
  }
  m_runtime.clear();
  m_log.clear();
  m_keyboardOutput.clear();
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

bool WaylandSession::CanType(std::string* reason) {
  if (m_kind != Compositor::Sway) {
    if (m_keyboardInput >= 0 && m_keyboard.Running()) return true;
    if (reason)
      *reason = std::string("no keyboard on ") + CompositorName(m_kind) + ": " + m_lastError;
    return false;
  }
  if (!FindProgram("wtype", "/usr/bin:/bin")) {
    if (reason) *reason = "wtype is not installed (scripts/install-deps.sh installs it)";
    return false;
  }
  if (!PressKeys({"Shift_L"})) {
    if (reason) *reason = "keys cannot be typed on sway: " + m_lastError;
    return false;
  }
  return true;
}

bool WaylandSession::SendKeysym(unsigned keysym, bool pressed) {
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%x %d\n", keysym, pressed ? 1 : 0);
  // The helper gone, a write would raise SIGPIPE in the test.
  if (m_keyboardInput < 0 || !m_keyboard.Running()) return false;
  return ::write(m_keyboardInput, line, static_cast<std::size_t>(length)) == length;
}

bool WaylandSession::PressKeys(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const std::vector<std::string> chord = Chord(key);
    if (m_kind == Compositor::Sway) {
      // wtype: -M holds a modifier, -k presses a named key, -m lets the modifier go.
      std::vector<std::string> arguments = {"/usr/bin/wtype"};
      for (std::size_t i = 0; i + 1 < chord.size(); ++i) {
        arguments.push_back("-M");
        arguments.push_back(chord[i]);
      }
      arguments.push_back("-k");
      arguments.push_back(chord.back());
      for (std::size_t i = 0; i + 1 < chord.size(); ++i) {
        arguments.push_back("-m");
        arguments.push_back(chord[i]);
      }
      const auto result = Client(std::move(arguments));
      if (!result || result->status != 0) return false;
      continue;
    }
    std::vector<unsigned> keysyms;
    for (const std::string& word : chord) {
      const auto keysym = Keysym(word);
      if (!keysym) {
        m_lastError = "no keysym for " + word;
        return false;
      }
      keysyms.push_back(*keysym);
    }
    bool sent = true;
    for (const unsigned keysym : keysyms) sent = SendKeysym(keysym, true) && sent;
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
      sent = SendKeysym(*it, false) && sent;
    if (!sent) {
      m_lastError = "the keyboard helper is gone: " + ReadWholeFile(m_keyboardOutput);
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace e2e
