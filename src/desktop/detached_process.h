#pragma once

// Helper programs that outlive this one: wl-copy, which serves a copied text from its own
// background process, and our own clipboard keeper. Each starts in a session of its own (a
// capture tool that ends its process group, or a closed terminal, does not end it), in "/" (it
// keeps no folder busy), and inherits none of our descriptors: in particular not our standard
// output, so `link=$(Klipso2Flickr shot.png)` returns when this program ends, not when the helper
// does.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

struct DetachedOptions {
  // arguments[0] is the name the helper sees as its own.
  std::vector<std::string> arguments;
  // The file to run: a path, or a name looked up on PATH when it holds no '/'.
  std::string program;
  // Our descriptor the helper gets as its standard error; -1: /dev/null.
  int errorDescriptor = -1;
  // Whether we read the helper's standard output (otherwise it goes to /dev/null).
  bool readOutput = false;
};

// A started helper: its pid, the write end of its standard input and, when asked for, the read
// end of its standard output. Both ends are closed with the object; the helper is not touched.
class DetachedProcess {
 public:
  DetachedProcess() = default;
  ~DetachedProcess();
  DetachedProcess(const DetachedProcess&) = delete;
  DetachedProcess& operator=(const DetachedProcess&) = delete;

  // False with errno's value in *error (ENOENT: the program is missing) when it cannot start.
  bool Start(const DetachedOptions& options, int* error);

  // Writes all of text to the helper's standard input, then closes it. False when the helper
  // stopped reading (it ended), without a SIGPIPE ending this program.
  bool SendInputAndClose(std::string_view text);

  // One line of the helper's standard output (without its line feed); nothing when the helper
  // closed it first or the time passed.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

  // The helper's wait status once it ended within the time; nothing while it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

  // Ends a helper that did not do its part (SIGKILL) and reaps it.
  void Kill();

  pid_t Pid() const { return m_pid; }
  // The read end of the helper's standard output (readOutput), for an event loop to watch; -1
  // without one.
  int OutputDescriptor() const { return m_output; }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  bool m_reaped = false;
};

// What a wait status says, for a message: "ended with status 1", "was killed by signal 9".
std::string DescribeExit(int waitStatus);

}  // namespace desktop
