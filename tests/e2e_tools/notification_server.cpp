// A small desktop notification server for the end-to-end tests: it owns
// org.freedesktop.Notifications on the session bus it is given, offers the capabilities named on
// its command line, and writes each call it gets to a file, one line per call, fields separated
// by tabs (line breaks and tabs inside a field written as \n and \t), and each closing as a
// "Closed" line with the id and the reason. With --click it answers a notification that has a
// default action as a user would, by invoking it, and closes it as most servers do; with
// --click-and-keep the notification stays up after its action, as dunst leaves it; with --dismiss
// the user closes it instead.
//
//   notification-server RECORD_FILE [--capabilities a,b,...] [--click | --click-and-keep |
//                       --dismiss]
//
// It prints "ready" once the name is its own.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>
#include <set>

namespace {

const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";

QString Field(QString text) {
  return text.replace('\\', "\\\\").replace('\n', "\\n").replace('\t', "\\t");
}

// What the user does with a notification that has an action.
enum class UserAnswer { Nothing, Click, ClickAndKeep, Dismiss };

// Closing reasons.
constexpr uint kClosedByUser = 2;
constexpr uint kClosedByCall = 3;

class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  NotificationServer(QString recordFile, QStringList capabilities, UserAnswer answer)
      : m_recordFile(std::move(recordFile)),
        m_capabilities(std::move(capabilities)),
        m_answer(answer) {}

 public slots:
  QStringList GetCapabilities() {
    Record({"GetCapabilities"});
    return m_capabilities;
  }

  uint Notify(const QString& appName, uint /*replacesId*/, const QString& appIcon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expireTimeout) {
    const uint id = ++m_lastId;
    Record({"Notify", appName, appIcon, summary, body, actions.join('|'),
            hints.value("category").toString(), hints.value("desktop-entry").toString(),
            QString::number(expireTimeout)});
    m_open.insert(id);
    if (!actions.contains("default") || m_answer == UserAnswer::Nothing) return id;
    QTimer::singleShot(200, this, [this, id] {
      if (m_answer != UserAnswer::Dismiss) Emit("ActionInvoked", {id, QString("default")});
      if (m_answer != UserAnswer::ClickAndKeep) Close(id, kClosedByUser);
    });
    return id;
  }

  void CloseNotification(uint id) {
    Record({"CloseNotification", QString::number(id)});
    Close(id, kClosedByCall);
  }

  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = "klipso-tests";
    version = "1";
    specVersion = "1.2";
    return "notification-server";
  }

 private:
  void Record(const QStringList& fields) {
    QStringList written;
    for (const QString& field : fields) written << Field(field);
    QFile file(m_recordFile);
    if (file.open(QIODevice::Append)) file.write((written.join('\t') + '\n').toUtf8());
  }

  void Close(uint id, uint reason) {
    if (m_open.erase(id) == 0) return;
    Record({"Closed", QString::number(id), QString::number(reason)});
    Emit("NotificationClosed", {id, reason});
  }

  void Emit(const char* signal, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal(kPath, kInterface, signal);
    message.setArguments(arguments);
    QDBusConnection::sessionBus().send(message);
  }

  QString m_recordFile;
  QStringList m_capabilities;
  UserAnswer m_answer;
  uint m_lastId = 0;
  std::set<uint> m_open;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QStringList arguments = application.arguments().mid(1);
  if (arguments.isEmpty()) {
    std::fprintf(stderr,
                 "usage: notification-server RECORD_FILE [--capabilities a,b] [--click | "
                 "--click-and-keep | --dismiss]\n");
    return 2;
  }
  const QString recordFile = arguments.takeFirst();
  QStringList capabilities;
  UserAnswer answer = UserAnswer::Nothing;
  while (!arguments.isEmpty()) {
    const QString option = arguments.takeFirst();
    if (option == "--click") {
      answer = UserAnswer::Click;
    } else if (option == "--click-and-keep") {
      answer = UserAnswer::ClickAndKeep;
    } else if (option == "--dismiss") {
      answer = UserAnswer::Dismiss;
    } else if (option == "--capabilities" && !arguments.isEmpty()) {
      capabilities = arguments.takeFirst().split(',', Qt::SkipEmptyParts);
    } else {
      std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
      return 2;
    }
  }

  QDBusConnection bus = QDBusConnection::sessionBus();
  NotificationServer server(recordFile, capabilities, answer);
  if (!bus.isConnected() ||
      !bus.registerObject(kPath, &server,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !bus.registerService(kInterface)) {
    std::fprintf(stderr, "cannot serve %s: %s\n", kInterface,
                 qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return application.exec();
}

#include "notification_server.moc"
