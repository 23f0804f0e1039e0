#pragma once

// Desktop notifications through the freedesktop.org notification service on the session bus.
//
// The program ends as soon as its work is done, but a notification's action ("Open Photo Page")
// only works while someone listens for it. So a notification is sent by a small detached helper
// of ours (this same program file, started under another name, the notification handed over on
// a pipe): it sends it and, only when the server offers actions, waits for the user's click, for
// the notification to close, or for a bounded time, whichever comes first. The program itself
// never waits on the bus, and without a bus or a server nothing happens at all.

#include <chrono>
#include <string>

#include "desktop/services.h"

namespace desktop {

// The name the helper is started under; main() runs RunNotifier when it sees it.
inline constexpr char kNotifierName[] = "klipso2flickr-notifier";

// How long the helper keeps a notification's action alive. After that the notification is
// withdrawn, so no dead button stays behind.
inline constexpr std::chrono::minutes kNotificationActionLimit{10};

// The notification as it travels to the helper on its standard input, and back.
std::string EncodeNotification(const desktop::Notification& notification);
bool DecodeNotification(const std::string& text, desktop::Notification* notification);

// The desktop's notifications: each one goes to a detached helper.
class DesktopNotifications final : public desktop::INotifications {
 public:
  // A session bus to reach: its address is given, or the usual socket in XDG_RUNTIME_DIR
  // (never one started for the occasion, see session_bus.h).
  bool Available() const override;
  void Notify(const desktop::Notification& notification) override;
};

// The helper's run: reads one notification from standard input, sends it, and when the server
// offers actions waits up to the limit given as its one argument (milliseconds) for the action,
// which opens the page in the user's browser. Exit status 0 when the server took it.
int RunNotifier(int argc, char** argv);

}  // namespace desktop
