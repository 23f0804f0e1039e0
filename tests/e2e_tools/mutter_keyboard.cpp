// Gives a headless mutter a keyboard and types on it, for the end-to-end runs on Wayland.
// Headless mutter starts with no input device, and a Wayland seat without a keyboard lets no
// client set the selection. A remote-desktop session of mutter's own
// (org.gnome.Mutter.RemoteDesktop on the compositor's session bus) adds a virtual keyboard for
// as long as the session's owner stays connected: this program is that owner. It says "ready"
// once the keyboard exists, then takes lines "KEYSYM PRESSED" (hexadecimal keysym, 1 or 0) on
// standard input and answers each with "ok" or "failed".

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

const char kService[] = "org.gnome.Mutter.RemoteDesktop";

void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  QDBusInterface desktop(kService, "/org/gnome/Mutter/RemoteDesktop", kService, bus);
  const QDBusReply<QDBusObjectPath> created = desktop.call("CreateSession");
  if (!created.isValid()) {
    std::fprintf(stderr, "CreateSession: %s\n", qPrintable(created.error().message()));
    return 1;
  }
  QDBusInterface session(kService, created.value().path(), "org.gnome.Mutter.RemoteDesktop.Session",
                         bus);
  const QDBusMessage started = session.call("Start");
  if (started.type() == QDBusMessage::ErrorMessage) {
    std::fprintf(stderr, "Start: %s\n", qPrintable(started.errorMessage()));
    return 1;
  }
  const auto key = [&](unsigned keysym, bool pressed) {
    return session.call("NotifyKeyboardKeysym", keysym, pressed).type() !=
           QDBusMessage::ErrorMessage;
  };
  // The seat gets its keyboard with the first key.
  constexpr unsigned kShift = 0xffe1;
  if (!key(kShift, true) || !key(kShift, false)) {
    std::fprintf(stderr, "NotifyKeyboardKeysym failed\n");
    return 1;
  }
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
  return 0;
}
