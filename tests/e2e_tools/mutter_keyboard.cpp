// Gives a headless mutter a keyboard and types on it, for the end-to-end runs on Wayland.
// Headless mutter starts with no input device, and a Wayland seat without a keyboard lets no
// client set the selection. A remote-desktop session of mutter's own
// (org.gnome.Mutter.RemoteDesktop on the compositor's session bus) adds a virtual keyboard for
// as long as the session's owner stays connected: this program is that owner. It types what it
// is asked for in the line protocol of key_lines.h.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <cstdio>
#include <iostream>
#include <string>

#include "key_lines.h"

namespace {

const char kService[] = "org.gnome.Mutter.RemoteDesktop";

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
  e2e_tools::ServeKeyLines(key);
  return 0;
}
