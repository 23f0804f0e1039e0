#pragma once

// The line protocol of the tests' keyboard helpers (mutter-keyboard, kwin-keyboard): "ready" once
// the keyboard exists, then lines "KEYSYM PRESSED" (hexadecimal keysym, 1 or 0) on standard
// input, each answered with "ok" or "failed". The end-to-end session (wayland_session.cpp) speaks
// the other side.

#include <cstdio>
#include <iostream>
#include <string>

namespace e2e_tools {

inline void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// Says "ready", then presses or lets go of each key asked for until standard input ends.
template <typename PressKey>
void ServeKeyLines(PressKey key) {
  Say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    unsigned keysym = 0;
    int pressed = 0;
    if (std::sscanf(line.c_str(), "%x %d", &keysym, &pressed) != 2) {
      Say("failed");
      continue;
    }
    Say(key(keysym, pressed != 0) ? "ok" : "failed");
  }
}

}  // namespace e2e_tools
