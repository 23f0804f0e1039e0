// A small desktop notification server for the end-to-end tests: it owns
// org.freedesktop.Notifications on the session bus it is given, offers the capabilities named on
// its command line, and writes each call it gets to a file, one line per call, fields separated
// by tabs (line breaks and tabs inside a field written as \n and \t). With --click it answers a
// notification that has a default action as a user would, by invoking it; with --dismiss the
// user closes it instead.
//
//   notification-server RECORD_FILE [--capabilities a,b,...] [--click | --dismiss]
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

namespace {

const char kPath[] = "/org/freedesktop/Notifications";
const char kInterface[] = "org.freedesktop.Notifications";

QString Field(QString text) {
  return text.replace('\\', "\\\\").replace('\n', "\\n").replace('\t', "\\t");
}

class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  NotificationServer(QString recordFile, QStringList capabilities, bool click, bool dismiss)
      : m_recordFile(std::move(recordFile)),
        m_capabilities(std::move(capabilities)),
        m_click(click),
        m_dismiss(dismiss) {}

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
    if (m_click && actions.contains("default"))
      QTimer::singleShot(200, this, [this, id] {
        Emit("ActionInvoked", {id, QString("default")});
      });
    // Closed by the user (reason 2), after a click as well.
    if ((m_click || m_dismiss) && actions.contains("default"))
      QTimer::singleShot(400, this, [this, id] { Emit("NotificationClosed", {id, uint(2)}); });
    return id;
  }

  void CloseNotification(uint id) {
    Record({"CloseNotification", QString::number(id)});
    Emit("NotificationClosed", {id, uint(3)});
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

  void Emit(const char* signal, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal(kPath, kInterface, signal);
    message.setArguments(arguments);
    QDBusConnection::sessionBus().send(message);
  }

  QString m_recordFile;
  QStringList m_capabilities;
  bool m_click;
  bool m_dismiss;
  uint m_lastId = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QStringList arguments = application.arguments().mid(1);
  if (arguments.isEmpty()) {
    std::fprintf(
        stderr,
        "usage: notification-server RECORD_FILE [--capabilities a,b] [--click | --dismiss]\n");
    return 2;
  }
  const QString recordFile = arguments.takeFirst();
  QStringList capabilities;
  bool click = false;
  bool dismiss = false;
  while (!arguments.isEmpty()) {
    const QString option = arguments.takeFirst();
    if (option == "--click") {
      click = true;
    } else if (option == "--dismiss") {
      dismiss = true;
    } else if (option == "--capabilities" && !arguments.isEmpty()) {
      capabilities = arguments.takeFirst().split(',', Qt::SkipEmptyParts);
    } else {
      std::fprintf(stderr, "unknown option %s\n", qPrintable(option));
      return 2;
    }
  }

  QDBusConnection bus = QDBusConnection::sessionBus();
  NotificationServer server(recordFile, capabilities, click, dismiss);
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
