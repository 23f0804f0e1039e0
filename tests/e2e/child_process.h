#pragma once

// Programs the end-to-end tests start: the built Klipso2Flickr, Xvfb, xdotool, xclip. Each runs
// with exactly the environment given, in a process group of its own, and is killed (with
// whatever it started) when its object goes, so a failing test leaves nothing running.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct ChildOptions {
  std::vector<std::string> arguments;    // arguments[0] is the program: a path, or a name on PATH
  std::vector<std::string> environment;  // "NAME=value"; nothing else is inherited but the
                                         // sanitizers' settings
  std::filesystem::path outputFile;      // stdout and stderr; empty: /dev/null
  // A descriptor of ours handed to the child as its descriptor 3 (Xvfb's -displayfd).
  int passDescriptor = -1;
  // A descriptor of ours the child reads as its standard input; -1: /dev/null.
  int inputDescriptor = -1;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False with a reason when the program cannot be started.
  bool Start(const ChildOptions& options, std::string* error);

  bool Running();
  // The exit status once the child ended by itself within the time; nothing when it was killed
  // by a signal or is still running.
  std::optional<int> WaitFor(std::chrono::milliseconds timeout);
  // Ends the child and its group: SIGTERM, then SIGKILL when it lingers.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

  pid_t Pid() const { return m_pid; }
  bool Exited() const { return m_exited; }
  // How it ended, as waitpid reported it (valid once Exited()).
  int RawStatus() const { return m_status; }

 private:
  bool Reap(bool block);

  pid_t m_pid = -1;
  bool m_exited = false;
  int m_status = 0;
};

// Runs a program to its end and returns its exit status and what it printed (stdout and stderr
// together); kills it and returns nothing after the time-out or when it cannot start.
struct Completed {
  int status = -1;
  std::string output;
};
std::optional<Completed> RunToEnd(std::vector<std::string> arguments,
                                  std::vector<std::string> environment,
                                  std::chrono::milliseconds timeout);

// The full path of a program on PATH, or nothing.
std::optional<std::string> FindProgram(const std::string& name, const std::string& path);

std::string ReadWholeFile(const std::filesystem::path& path);

// The processes whose environment holds this entry ("HOME=/tmp/..."): how the tests find what a
// run left behind in a session of its own (the clipboard keeper, wl-copy).
std::vector<pid_t> ProcessesWithEnvironment(const std::string& entry);
// Waits until none is left; false when some still run at the time-out.
bool WaitUntilNoProcessWithEnvironment(const std::string& entry, std::chrono::milliseconds timeout);
// Ends them all (SIGKILL).
void KillProcessesWithEnvironment(const std::string& entry);

}  // namespace e2e
