/*
 * Launches a helper with posix_spawn and talks to it over pipes. Start has to succeed first: it
 * leaves the pid and our pipe ends in the object, where -1 means there is none, and the other
 * methods give up at once on a missing one. A helper that reads its input to the end, as the
 * clipboard keeper does, answers only after SendInputAndClose, so ReadLine comes after that.
 * WaitForExit and Kill share m_reaped, which records that the pid has been collected and must not
 * be used again.
 */
#include "desktop/detached_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace desktop {
namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose ends are not 0, 1 or 2, so that placing them there in the helper always clears
// close-on-exec (a capture tool may start us with a standard descriptor closed).
bool MakePipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > 2) continue;
    // With descriptor 0 closed at our start, pipe2 may return 0 as the read end; it is then
    // duplicated to the lowest free number from 3 up. A failed duplication stores -1, and the
    // check below closes the other end.
    const int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
    ::close(ends[i]);
    ends[i] = moved;
  }
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) ::close(ends[i]);
  }
  return false;
}

void CloseIfOpen(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

// Clamped at 0 because poll takes a negative timeout as "wait forever".
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

}  // namespace

DetachedProcess::~DetachedProcess() {
  CloseIfOpen(m_input);
  CloseIfOpen(m_output);
}

bool DetachedProcess::Start(const DetachedOptions& options, int* error) {
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (!MakePipe(input) || (options.readOutput && !MakePipe(output))) {
    if (error) *error = errno;
    CloseIfOpen(input[0]);
    CloseIfOpen(input[1]);
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  if (options.readOutput)
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (options.errorDescriptor >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.errorDescriptor, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The actions run in the order added: the pipe ends lie at 3 or above, so this must follow the
  // dup2 calls that copy them.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Happens before the exec, so a relative program path that holds a '/' is resolved from "/".
  posix_spawn_file_actions_addchdir_np(&actions, "/");

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // An exec keeps blocked and ignored signals, so both are reset for the helper. The flags below
  // are what make these settings count.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> arguments = options.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const bool onPath = options.program.find('/') == std::string::npos;
  const int result = onPath ? ::posix_spawnp(&m_pid, options.program.c_str(), &actions, &attributes,
                                             argv.data(), environ)
                            : ::posix_spawn(&m_pid, options.program.c_str(), &actions, &attributes,
                                            argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);

  ::close(input[0]);
  // The helper's ends are closed on our side: if we kept the output's write end, ReadLine would
  // never see end of file.
  m_input = input[1];
  if (options.readOutput) {
    ::close(output[1]);
    m_output = output[0];
  }
  // posix_spawn returns the error number itself instead of setting errno.
  if (result != 0) {
    m_pid = -1;
    CloseIfOpen(m_input);
    CloseIfOpen(m_output);
    if (error) *error = result;
    return false;
  }
  m_reaped = false;
  return true;
}

bool DetachedProcess::SendInputAndClose(std::string_view text) {
  // A helper that ended early would make the write raise SIGPIPE, which ends a program by
  // default: hold it back on this thread and take it away again.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool complete = m_input >= 0;
  while (complete && !text.empty()) {
    const ssize_t written = ::write(m_input, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      complete = false;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // A SIGPIPE from write is pending on this thread; it must be consumed before the old mask
  // returns, or it would be delivered then.
  if (!complete) {
    const timespec noWait{0, 0};
    while (::sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  CloseIfOpen(m_input);
  return complete;
}

std::optional<std::string> DetachedProcess::ReadLine(std::chrono::milliseconds timeout) {
  if (m_output < 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  std::string line;
  while (true) {
    pollfd wait{m_output, POLLIN, 0};
    const int ready = ::poll(&wait, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;  // the time passed
    char c;
    // One byte at a time, so whatever follows the line feed stays in the pipe for the next call.
    const ssize_t got = ::read(m_output, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;  // closed before a whole line
    if (c == '\n') return line;
    line.push_back(c);
  }
}

std::optional<int> DetachedProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (m_pid < 0 || m_reaped) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    // Asked before the deadline is checked, so a timeout of 0 still collects a helper that has
    // already ended.
    const pid_t answer = ::waitpid(m_pid, &status, WNOHANG);
    if (answer == m_pid) {
      m_reaped = true;
      return status;
    }
    if (answer < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DetachedProcess::Kill() {
  // Once reaped, the pid may belong to an unrelated process, which the signal would hit.
  if (m_pid < 0 || m_reaped) return;
  ::kill(m_pid, SIGKILL);
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_reaped = true;
}

// On Linux, a wait status of 256 gives "ended with status 1", and 9 gives "was killed by signal 9
// (Killed)".
std::string DescribeExit(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "ended with status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus))
    return "was killed by signal " + std::to_string(WTERMSIG(waitStatus)) + " (" +
           std::string(::strsignal(WTERMSIG(waitStatus))) + ")";
  return "ended abnormally";
}

}  // namespace desktop
