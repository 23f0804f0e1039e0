/*
 * Starts programs with posix_spawn, each in its own process group, and finds stray ones by
 * scanning /proc. Start sets m_pid, Reap collects the exit status once, and Running, WaitFor and
 * Stop build on what Reap recorded. RunToEnd joins these steps for a program whose output is
 * wanted whole. The /proc functions need no ChildProcess: they match an exact environment entry,
 * so they also reach processes that have left the group.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// How the sanitizer builds of the tests check a program; a child built the same way must be
// checked alike (suppressions, where reports go), whatever environment its test gives it.
constexpr const char* kSanitizerSettings[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                              "TSAN_OPTIONS"};

// argv and envp for posix_spawn, pointing into strings kept alive beside them.
struct Vectors {
  // The pointers are taken only after the last push_back: a growing vector moves its strings, and
  // a short string keeps its characters inside itself. For the same reason a Vectors must stay
  // where it was built.
  explicit Vectors(const ChildOptions& options)
      : arguments(options.arguments), environment(options.environment) {
    for (const char* name : kSanitizerSettings) {
      if (const char* value = std::getenv(name))
        environment.push_back(std::string(name) + "=" + value);
    }
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Gives the PATH the child will see, not the test's own. The first entry wins:
// "PATH=/opt/bin:/bin" loses its five leading characters and gives "/opt/bin:/bin".
std::string PathOf(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return "/usr/bin:/bin";
}

}  // namespace

std::optional<std::string> FindProgram(const std::string& name, const std::string& path) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    std::error_code error;
    // A folder can pass X_OK too, hence the file check. With the error code, a missing folder on
    // PATH is passed over instead of throwing.
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// Reads up to the end instead of asking for the size, which /proc reports as 0. A file that cannot
// be opened gives an empty string.
std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

ChildProcess::~ChildProcess() {
  Stop();
}

// Expects no child of this object to be still running, because m_pid is overwritten.
bool ChildProcess::Start(const ChildOptions& options, std::string* error) {
  if (options.arguments.empty()) {
    if (error) *error = "no program given";
    return false;
  }
  const auto program = FindProgram(options.arguments[0], PathOf(options.environment));
  if (!program) {
    if (error) *error = options.arguments[0] + " not found";
    return false;
  }
  Vectors vectors(options);

  // The child carries out these actions in the order they are added, so standard input is copied
  // before descriptor 3 is replaced and before the rest are closed.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.inputDescriptor >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.inputDescriptor, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string output = options.outputFile.empty() ? "/dev/null" : options.outputFile.string();
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  // Sharing one open file keeps stdout and stderr in the order they were written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int firstClosed = 3;
  if (options.passDescriptor >= 0) {
    // dup2 onto itself would keep close-on-exec; 3 is never one of ours at this point.
    posix_spawn_file_actions_adddup2(&actions, options.passDescriptor, 3);
    firstClosed = 4;
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Blocked and ignored signals survive exec, so without this reset a child could inherit a state
  // in which Stop's SIGTERM has no effect.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // 0 makes the child's pid its group id too, which is what lets Stop signal -m_pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  const int result = ::posix_spawn(&m_pid, program->c_str(), &actions, &attributes,
                                   vectors.argv.data(), vectors.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself and may leave m_pid unspecified on failure.
  if (result != 0) {
    m_pid = -1;
    if (error) *error = *program + ": " + std::strerror(result);
    return false;
  }
  m_exited = false;
  return true;
}

// An ended child can be waited for only once, so the result is kept and later calls answer from
// it. Without block, waitpid returns 0 while the child runs, and m_exited stays false.
bool ChildProcess::Reap(bool block) {
  if (m_pid < 0 || m_exited) return m_exited;
  int status = 0;
  pid_t answer;
  do {
    answer = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
  } while (answer < 0 && errno == EINTR);
  if (answer == m_pid) {
    m_exited = true;
    m_status = status;
  }
  return m_exited;
}

bool ChildProcess::Running() {
  return m_pid >= 0 && !Reap(false);
}

// Looks every 20 ms, and at least once even with a zero time-out. A child that ended earlier still
// gives its recorded status.
std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Running() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!m_exited || !WIFEXITED(m_status)) return std::nullopt;
  return WEXITSTATUS(m_status);
}

// Does nothing once the child is reaped, as its pid may then belong to another process.
void ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (m_pid < 0 || m_exited) return;
  ::kill(-m_pid, SIGTERM);
  // Unreaped, the ended child keeps its group's id taken, so the group can still be named.
  const auto deadline = Clock::now() + grace;
  siginfo_t info{};
  while (Clock::now() < deadline) {
    // With WNOHANG, waitid also returns 0 when nothing has ended; only si_pid tells the cases
    // apart.
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == m_pid)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Whatever the child left in its group goes too.
  ::kill(-m_pid, SIGKILL);
  // Must come after the last kill, since reaping frees the pid.
  Reap(true);
}

std::optional<Completed> RunToEnd(std::vector<std::string> arguments,
                                  std::vector<std::string> environment,
                                  std::chrono::milliseconds timeout) {
  char name[] = "/tmp/klipso-e2e-output-XXXXXX";
  // mkstemp creates the file and writes its real name over the X's; the child opens it again by
  // that name.
  const int descriptor = ::mkstemp(name);
  if (descriptor < 0) return std::nullopt;
  ::close(descriptor);
  const std::filesystem::path outputFile = name;

  std::optional<Completed> completed;
  {
    // The inner block ends the child before its output is read and the file removed, also after a
    // time-out.
    ChildProcess child;
    ChildOptions options{std::move(arguments), std::move(environment), outputFile};
    if (child.Start(options, nullptr)) {
      if (const auto status = child.WaitFor(timeout)) completed = Completed{*status, {}};
    }
  }
  if (completed) completed->output = ReadWholeFile(outputFile);
  std::filesystem::remove(outputFile);
  return completed;
}

std::vector<pid_t> ProcessesWithEnvironment(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = ReadWholeFile(process.path() / "environ");
    std::size_t start = 0;
    while (start < environment.size()) {
      std::size_t end = environment.find('\0', start);
      if (end == std::string::npos) end = environment.size();
      // Compares whole entries: "HOME=/tmp/a" does not match "HOME=/tmp/ab". A process whose
      // environment cannot be read yields no entries and is skipped.
      if (environment.compare(start, end - start, entry) == 0) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      start = end + 1;
    }
  }
  return found;
}

bool WaitUntilNoProcessWithEnvironment(const std::string& entry,
                                       std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Scans before looking at the clock, so a zero time-out still gets one check.
  while (!ProcessesWithEnvironment(entry).empty()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Signals what a single scan found and does not wait for the ends. The caller's own environment
// must not hold the entry, or it kills itself.
void KillProcessesWithEnvironment(const std::string& entry) {
  for (const pid_t pid : ProcessesWithEnvironment(entry)) ::kill(pid, SIGKILL);
}

}  // namespace e2e
