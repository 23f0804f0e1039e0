#pragma once

// The session bus this program, and every program it starts, may talk to: the one the
// environment names, or the user's bus socket in XDG_RUNTIME_DIR, and never one started for the
// occasion. Left to itself, the D-Bus library "autolaunches" a bus (dbus-launch, from dbus-x11)
// whenever DBUS_SESSION_BUS_ADDRESS is unset and DISPLAY is set, as from a script, cron, or SSH
// with a forwarded display: each run would leave a dbus-launch and a dbus-daemon behind for
// good. Qt's own uses of the bus (accessibility, the desktop theme) would do it as readily as our
// notifications. No Qt here.

#include <string>

namespace desktop {

// DBUS_SESSION_BUS_ADDRESS when there is no bus: an address of a kind neither libdbus nor GLib
// knows, so that connecting fails at once and starts nothing.
inline constexpr char kNoSessionBus[] = "disabled:";

// The given address when there is one, else the bus socket in the runtime folder when it exists,
// else kNoSessionBus. Either may be null.
std::string ChooseSessionBusAddress(const char* givenAddress, const char* runtimeFolder);

// Puts the chosen address into DBUS_SESSION_BUS_ADDRESS, where this process and every process
// it starts read it. main() calls it first, before any thread runs.
void SettleSessionBusAddress();

// Whether a session bus may be reached: DBUS_SESSION_BUS_ADDRESS names one that may exist.
bool SessionBusGiven();

}  // namespace desktop
