/*
 * Starts an X server and then drives it from outside by running command line tools as child
 * processes. XvfbDisplay learns the display number through a pipe and keeps it as a name such as
 * ":99". A Desktop built on that name passes it to each tool as DISPLAY. Desktop's tool calls go
 * through Tool, which bounds their time and records a failure in m_lastError, while the clipboard
 * holder is started directly because it has to outlive the call. Window ids come from
 * WaitForWindow as strings and are handed back to the key, text and mouse methods.
 */
#include "x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds one tool run, not a whole method. WaitForWindow looks at its own deadline only between
// runs, so it can overrun by about one of these.
constexpr auto kToolTimeout = 15s;

// What the server writes to the descriptor once it accepts clients: the display number and a
// line feed.
std::optional<std::string> ReadDisplayNumber(int descriptor, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string number;
  while (Clock::now() < deadline) {
    pollfd wait{descriptor, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The wait is at least 1 ms, because a negative time-out would make poll wait without end once
    // the deadline has just passed. A time-out or an interrupted poll goes back to the loop
    // condition, which decides whether to go on.
    if (::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 1))) <= 0) continue;
    char buffer[16];
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;  // the server went away
    number.append(buffer, static_cast<std::size_t>(got));
    // The number may arrive in pieces, such as "9" and then "9\n", so it counts as complete only
    // at the line feed, which is cut off.
    if (const auto end = number.find('\n'); end != std::string::npos) {
      number.resize(end);
      return number.empty() ? std::nullopt : std::optional<std::string>(number);
    }
  }
  return std::nullopt;
}

// The code points of UTF-8 text beyond ASCII (the tests type valid UTF-8 only).
std::set<char32_t> CharactersBeyondAscii(const std::string& text) {
  std::set<char32_t> found;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > 1 && i + length <= text.size()) {
      // The mask keeps the lead byte's payload bits, and each following byte adds six more. For C3
      // A9 the length is 2, so C3 & 1F gives 3, and (3 << 6) | 29 gives E9.
      char32_t point = lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k)
        point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      found.insert(point);
    }
    i += length;
  }
  return found;
}

}  // namespace

bool XvfbDisplay::Start(std::string* error) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    if (error) *error = "no pipe for Xvfb";
    return false;
  }
  ChildOptions options;
  // The 3 is the descriptor number Xvfb writes to, so the pipe end in passDescriptor has to carry
  // that number in the child.
  options.arguments = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                       "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  options.environment = {"PATH=/usr/bin:/bin"};
  options.passDescriptor = pipeEnds[1];
  // Our copy of the write end is closed straight after this, whatever the outcome. While it stayed
  // open, a server that died would cause no end of file, and ReadDisplayNumber would wait out its
  // full time.
  const bool started = m_server.Start(options, error);
  ::close(pipeEnds[1]);
  if (!started) {
    ::close(pipeEnds[0]);
    return false;
  }
  const auto number = ReadDisplayNumber(pipeEnds[0], 20s);
  ::close(pipeEnds[0]);
  if (!number) {
    m_server.Stop();
    if (error) *error = "Xvfb did not report a display";
    return false;
  }
  // Set only after the server has reported, since IsUp goes by this name being non-empty.
  m_name = ":" + *number;
  return true;
}

void XvfbDisplay::Stop() {
  m_server.Stop();
  m_name.clear();
}

std::vector<std::string> Desktop::Environment() const {
  // A UTF-8 locale: xdotool types and xclip reads text beyond ASCII.
  return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "DISPLAY=" + m_display};
}

std::optional<Completed> Desktop::Tool(std::vector<std::string> arguments) {
  // Copied first because the arguments are moved away on the next line and the messages still need
  // the name.
  const std::string command = arguments.front();
  auto result = RunToEnd(std::move(arguments), Environment(), kToolTimeout);
  if (!result)
    m_lastError = command + " did not start or did not end";
  else if (result->status != 0)
    m_lastError = command + " ended with " + std::to_string(result->status) + ": " + result->output;
  // A run with a non-zero status is returned too, so callers check both that there is a result and
  // that its status is 0.
  return result;
}

std::optional<std::string> Desktop::WaitForWindow(const std::string& namePattern,
                                                  ChildProcess& program,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && program.Running()) {
    // xdotool exits with non-zero when nothing matches, so each miss also overwrites m_lastError.
    // After giving up, it may just describe the last empty search.
    const auto found = Tool({"xdotool", "search", "--onlyvisible", "--name", namePattern});
    if (found && found->status == 0) {
      // One id a line; the newest window comes last.
      std::string output = found->output;
      while (!output.empty() && output.back() == '\n') output.pop_back();
      // With the trailing line feeds gone, "123\n456" yields "456", and a single id without a line
      // feed is taken whole.
      const auto lineStart = output.rfind('\n');
      const std::string id = lineStart == std::string::npos ? output : output.substr(lineStart + 1);
      if (!id.empty()) return id;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

bool Desktop::PressKeys(const std::string& window, const std::vector<std::string>& keys) {
  // Focus and keys go in one xdotool call, whose chained commands run in order, so the keys follow
  // the focus change.
  std::vector<std::string> arguments = {"xdotool", "windowfocus", "--sync", window,
                                        "key",     "--delay",     "50"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  const auto result = Tool(std::move(arguments));
  return result && result->status == 0;
}

// xdotool types a character the keyboard map lacks through a keycode it maps for a moment and
// maps back right after the key; a program slower than that (on a loaded machine) reads the key
// with the old map and gets nothing. So each such character gets a keycode of its own for good
// first, one the server leaves empty.
bool Desktop::MapCharactersOf(const std::string& text) {
  std::vector<char32_t> missing;
  for (const char32_t point : CharactersBeyondAscii(text))
    if (!m_mapped.contains(point)) missing.push_back(point);
  if (missing.empty()) return true;
  const auto map = Tool({"xmodmap", "-pke"});
  if (!map || map->status != 0) return false;
  std::vector<std::string> empty;
  // Matches lines with nothing after the equals sign, such as "keycode  93 =", and captures the
  // 93.
  const std::regex emptyKeycode(R"(^keycode +([0-9]+) = *$)");
  std::istringstream lines(map->output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, emptyKeycode)) empty.push_back(match[1]);
  }
  // Checked before the first change, so a shortage leaves the keyboard map as it was.
  if (empty.size() < missing.size()) {
    m_lastError = "the keyboard map has too few empty keycodes";
    return false;
  }
  for (std::size_t i = 0; i < missing.size(); ++i) {
    char keysym[16];
    std::snprintf(keysym, sizeof keysym, "U%04X", static_cast<unsigned>(missing[i]));
    // The keysym is given twice so that the key yields the same character with and without Shift:
    // "keycode 93 = U00E9 U00E9" for E9.
    const std::string expression = "keycode " + empty[i] + " = " + keysym + " " + keysym;
    const auto result = Tool({"xmodmap", "-e", expression});
    if (!result || result->status != 0) return false;
    // Recorded one at a time, so if a later character fails, the next call maps only those still
    // missing, using a freshly read list of empty keycodes.
    m_mapped.insert(missing[i]);
  }
  return true;
}

bool Desktop::Type(const std::string& window, const std::string& text) {
  // The mapping has to be in place before xdotool looks up the characters it is to type.
  if (!MapCharactersOf(text)) return false;
  const auto result =
      Tool({"xdotool", "windowfocus", "--sync", window, "type", "--delay", "30", text});
  return result && result->status == 0;
}

std::optional<Desktop::Point> Desktop::SizeOf(const std::string& window) {
  const auto result = Tool({"xdotool", "getwindowgeometry", "--shell", window});
  if (!result || result->status != 0) return std::nullopt;
  std::smatch width, height;
  const std::regex widthLine("WIDTH=([0-9]+)"), heightLine("HEIGHT=([0-9]+)");
  if (!std::regex_search(result->output, width, widthLine) ||
      !std::regex_search(result->output, height, heightLine)) {
    m_lastError = "xdotool told no size: " + result->output;
    return std::nullopt;
  }
  // Output with WIDTH=640 and HEIGHT=480 becomes {640, 480}.
  return Point{std::stoi(width[1]), std::stoi(height[1])};
}

bool Desktop::Drag(const std::string& window, Point from, Point to) {
  // A move with --sync waits until the pointer has moved, for ever when it is there already.
  const auto moveTo = [&](Point at) {
    return std::vector<std::string>{"mousemove", "--window",           window,
                                    "--sync",    std::to_string(at.x), std::to_string(at.y)};
  };
  std::vector<std::string> arguments = {"xdotool", "windowfocus", "--sync", window};
  const auto add = [&](const std::vector<std::string>& words) {
    arguments.insert(arguments.end(), words.begin(), words.end());
  };
  add(moveTo(from));
  add({"mousedown", "1"});
  if (to.x != from.x || to.y != from.y) add(moveTo(to));
  add({"mouseup", "1"});
  // The whole gesture is one xdotool call, so press, move and release stay in order. With both
  // points equal, the release directly follows the press.
  const auto result = Tool(std::move(arguments));
  return result && result->status == 0;
}

std::optional<std::string> Desktop::ReadClipboard() {
  const auto result = Tool({"xclip", "-selection", "clipboard", "-o"});
  if (!result || result->status != 0) return std::nullopt;
  return result->output;
}

bool Desktop::TakeClipboard(const std::string& text, const std::string& scratchFile,
                            ChildProcess& holder) {
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // xclip opens the file. Binary mode keeps its bytes unchanged.
  std::ofstream(scratchFile, std::ios::binary) << text;
  ChildOptions options;
  // -quiet keeps it in the foreground, as our child; -loops 1 ends it after one paste.
  options.arguments = {"xclip",  "-selection", "clipboard", "-quiet",
                       "-loops", "1",          "-i",        scratchFile};
  options.environment = Environment();
  // The null pointer drops the reason for a failed start, and m_lastError is not updated here
  // either.
  return holder.Start(options, nullptr);
}

}  // namespace e2e
