// Gives a headless KWin a keyboard and types on it, for the end-to-end runs on Wayland.
// KWin has no virtual-keyboard protocol for wtype; it has its own fake-input protocol
// (org_kde_kwin_fake_input), which the test compositor offers to any client. Binding it adds an
// input device with a keyboard for as long as this client stays connected, and a Wayland seat
// without a keyboard lets no client set the selection. Like mutter-keyboard, it types what it is
// asked for in the line protocol of key_lines.h.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "key_lines.h"

#include "fake-input-client-protocol.h"

namespace {

// keyboard_key came with the protocol's fourth version.
constexpr unsigned kKeyboardVersion = 4;
constexpr unsigned kShift = 0xffe1;

// Fake input takes the keyboard's own key codes, not keysyms: the codes of the keys that give
// these keysyms on KWin's default (US) layout.
std::optional<unsigned> KeyCode(unsigned keysym) {
  static const std::map<unsigned, unsigned> named = {
      {0xffe9, KEY_LEFTALT}, {0xffe3, KEY_LEFTCTRL}, {kShift, KEY_LEFTSHIFT},
      {0xff0d, KEY_ENTER},   {0xff1b, KEY_ESC},      {0x20, KEY_SPACE},
  };
  if (const auto found = named.find(keysym); found != named.end()) return found->second;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  static const unsigned kLetterCodes[] = {
      KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
      KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
  if (keysym < 0x80 && keysym != 0) {
    if (const char* letter = std::strchr(kLetters, static_cast<int>(keysym)))
      return kLetterCodes[letter - kLetters];
  }
  if (keysym >= '1' && keysym <= '9') return KEY_1 + (keysym - '1');
  if (keysym == '0') return KEY_0;
  return std::nullopt;
}

struct Globals {
  org_kde_kwin_fake_input* fakeInput = nullptr;
  unsigned version = 0;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0) return;
  globals->version = version;
  if (version < kKeyboardVersion) return;
  globals->fakeInput = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kKeyboardVersion));
}

void OnGlobalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemoved};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "no Wayland display\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(display) < 0) {
    std::fprintf(stderr, "the compositor went away\n");
    return 1;
  }
  if (!globals.fakeInput) {
    if (globals.version == 0)
      std::fprintf(stderr,
                   "the compositor offers no fake input (a KWin that checks permissions)\n");
    else
      std::fprintf(stderr, "fake input version %u has no keyboard\n", globals.version);
    return 1;
  }
  // KWin drops a device's events until the device has asked to be let in; it lets every one in.
  org_kde_kwin_fake_input_authenticate(globals.fakeInput, "Klipso2Flickr end-to-end tests",
                                       "types the keys of the tests");
  const auto key = [&](unsigned keysym, bool pressed) {
    const auto code = KeyCode(keysym);
    if (!code) return false;
    org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, *code, pressed ? 1 : 0);
    return wl_display_roundtrip(display) >= 0;
  };
  // The seat has its keyboard once a key has come through.
  if (!key(kShift, true) || !key(kShift, false)) {
    std::fprintf(stderr, "the compositor went away: %d\n", wl_display_get_error(display));
    return 1;
  }
  e2e_tools::ServeKeyLines(key);
  wl_display_disconnect(display);
  return 0;
}
