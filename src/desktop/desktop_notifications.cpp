#include "desktop/desktop_notifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "desktop/detached_process.h"
#include "desktop/session_bus.h"
#include "desktop/web_pages.h"

namespace desktop {
namespace {

const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";
// The action a click on the notification itself invokes.
const char kDefaultAction[] = "default";

// Answers come from a desktop component that may hang; none of them is worth a long wait.
constexpr int kCallTimeoutMs = 3000;

// Watches the server's signals for one notification: a click on it ends the wait with the action
// taken; its closing, for whatever reason, ends the wait without it.
class ActionWatcher : public QObject {
  Q_OBJECT
 public:
  explicit ActionWatcher(QEventLoop* loop) : m_loop(loop) {}

  uint m_id = 0;
  bool m_invoked = false;

 public slots:
  void OnActionInvoked(uint id, const QString& key) {
    if (id != m_id || key != kDefaultAction) return;
    m_invoked = true;
    m_loop->quit();
  }
  void OnClosed(uint id, uint /*reason*/) {
    if (id == m_id) m_loop->quit();
  }

 private:
  QEventLoop* m_loop;
};

QDBusMessage NotificationCall(const char* method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Servers that speak markup in the body would take a link's "&" or an HTML snippet's tags as
// markup of their own.
QString BodyFor(const std::string& body, const QStringList& capabilities) {
  const QString text = QString::fromStdString(body);
  return capabilities.contains("body-markup") ? text.toHtmlEscaped() : text;
}

}  // namespace

std::string EncodeNotification(const desktop::Notification& notification) {
  std::string text;
  for (const std::string* field : {&notification.summary, &notification.body,
                                   &notification.actionUrl, &notification.actionLabel}) {
    text += *field;
    text += '\0';
  }
  text += notification.failure ? '1' : '0';
  return text;
}

bool DecodeNotification(const std::string& text, desktop::Notification* notification) {
  std::size_t from = 0;
  for (std::string* field : {&notification->summary, &notification->body, &notification->actionUrl,
                             &notification->actionLabel}) {
    const std::size_t end = text.find('\0', from);
    if (end == std::string::npos) return false;
    field->assign(text, from, end - from);
    from = end + 1;
  }
  if (text.size() != from + 1 || (text[from] != '0' && text[from] != '1')) return false;
  notification->failure = text[from] == '1';
  return true;
}

bool DesktopNotifications::Available() const {
  return SessionBusGiven();
}

void DesktopNotifications::Notify(const desktop::Notification& notification) {
  DetachedOptions options;
  options.program = "/proc/self/exe";
  options.arguments = {kNotifierName,
                       std::to_string(std::chrono::milliseconds(kNotificationActionLimit).count())};
  DetachedProcess notifier;
  int error = 0;
  // Nobody to tell when the helper cannot start: a notification is never worth an error.
  if (notifier.Start(options, &error)) notifier.SendInputAndClose(EncodeNotification(notification));
}

int RunNotifier(int argc, char** argv) {
  const long long limitMs = argc > 1 ? std::atoll(argv[1]) : 0;
  const std::string input{std::istreambuf_iterator<char>(std::cin),
                          std::istreambuf_iterator<char>()};
  desktop::Notification notification;
  if (!DecodeNotification(input, &notification)) return 2;
  if (!SessionBusGiven()) return 1;

  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication application(qtArgc, qtArgv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return 1;

  const QDBusReply<QStringList> capabilities =
      bus.call(NotificationCall("GetCapabilities"), QDBus::Block, kCallTimeoutMs);
  if (!capabilities.isValid()) return 1;  // no notification server
  const bool withAction =
      capabilities.value().contains("actions") && !notification.actionUrl.empty() && limitMs > 0;

  QEventLoop loop;
  ActionWatcher watcher(&loop);
  if (withAction) {
    // Listening before the notification exists, so a quick click is not missed.
    bus.connect(kService, kPath, kInterface, "ActionInvoked", &watcher,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, "NotificationClosed", &watcher,
                SLOT(OnClosed(uint, uint)));
  }

  QStringList actions;
  if (withAction) actions << kDefaultAction << QString::fromStdString(notification.actionLabel);
  QVariantMap hints;
  hints["desktop-entry"] = QStringLiteral("klipso2flickr");
  hints["category"] =
      notification.failure ? QStringLiteral("transfer.error") : QStringLiteral("transfer.complete");
  QDBusMessage notify = NotificationCall("Notify");
  notify << QStringLiteral("Klipso to Flickr") << uint(0) << QStringLiteral("klipso2flickr")
         << QString::fromStdString(notification.summary)
         << BodyFor(notification.body, capabilities.value()) << actions << hints << int(-1);
  const QDBusReply<uint> id = bus.call(notify, QDBus::Block, kCallTimeoutMs);
  if (!id.isValid()) return 1;
  if (!withAction) return 0;

  watcher.m_id = id.value();
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(std::chrono::milliseconds(limitMs));
  loop.exec();

  // Once its action has run, or nobody will answer it any more, the notification is withdrawn
  // rather than left with a dead button: some servers (dunst) keep it up after its action.
  if (watcher.m_invoked || !limit.isActive()) {
    QDBusMessage close = NotificationCall("CloseNotification");
    close << watcher.m_id;
    bus.call(close, QDBus::Block, kCallTimeoutMs);
  }
  if (watcher.m_invoked) desktop::OpenWebPage(notification.actionUrl);
  return 0;
}

}  // namespace desktop

#include "desktop_notifications.moc"
