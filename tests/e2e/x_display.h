#pragma once

// A private X server (Xvfb) for the runs that show windows, and the user at its keyboard:
// xdotool finds windows by name and types into them, xclip reads and takes the clipboard.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

namespace e2e {

class XvfbDisplay {
 public:
  // On the first free display number, which the server reports itself (-displayfd). False with
  // a reason when Xvfb is missing or does not come up.
  bool Start(std::string* error);
  void Stop();
  bool IsUp() const { return !m_name.empty(); }
  const std::string& Name() const { return m_name; }  // ":N"

 private:
  ChildProcess m_server;
  std::string m_name;
};

// Tools the tests drive the display with; each returns false or nothing when the tool fails or
// hangs (a time-out ends every call).
class Desktop {
 public:
  explicit Desktop(std::string display) : m_display(std::move(display)) {}

  // A visible window whose name matches the pattern (an extended regular expression, as xdotool
  // takes it). Gives up at the time-out, or as soon as the program that would show it has ended.
  std::optional<std::string> WaitForWindow(const std::string& namePattern, ChildProcess& program,
                                           std::chrono::milliseconds timeout);
  // Gives the window the keyboard focus, then presses the keys ("Return", "alt+i", "ctrl+a").
  bool PressKeys(const std::string& window, const std::vector<std::string>& keys);
  // Gives the window the keyboard focus, then types the text.
  bool Type(const std::string& window, const std::string& text);

  // A place in a window, in its own pixels from its top left corner.
  struct Point {
    int x = 0;
    int y = 0;
  };
  // The window's inside, in pixels; nothing when it cannot be asked for.
  std::optional<Point> SizeOf(const std::string& window);
  // The left mouse button pressed at `from` and let go at `to`: a click where both are one place,
  // and a press called off where the button is let go away from what it was pressed on.
  bool Drag(const std::string& window, Point from, Point to);

  // The clipboard's text, read as another program would paste it; nothing when nobody holds it.
  std::optional<std::string> ReadClipboard();
  // Takes the clipboard with this text. The holder serves one paste, then ends; it is started
  // into `holder` so the test ends it in any case.
  bool TakeClipboard(const std::string& text, const std::string& scratchFile, ChildProcess& holder);

  std::vector<std::string> Environment() const;
  // What the last tool that failed said, for the test's message.
  const std::string& LastError() const { return m_lastError; }

 private:
  std::optional<Completed> Tool(std::vector<std::string> arguments);
  bool MapCharactersOf(const std::string& text);

  std::string m_display;
  std::string m_lastError;
  std::set<char32_t> m_mapped;  // characters given a keycode of their own
};

}  // namespace e2e
