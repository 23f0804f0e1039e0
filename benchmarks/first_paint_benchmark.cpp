// How long the options dialog takes to show its first complete frame, against a plain Qt dialog
// holding the same controls, with a service that answers every call after 2 s; the same with a
// 5760 x 5760 capture against a 640 x 400 one; the same dialog as a run of the program shows it,
// from the program's start (the user's folders, the token's key from the desktop keyring and the
// settings file included); and how long a silent run takes to show its first window with that
// service. Runs are interleaved and the figures are medians, with their ratios. Run by hand:
//   ninja -C build first_paint_benchmark && build/benchmarks/first_paint_benchmark [--runs N]
// It uses the platform QT_QPA_PLATFORM names (offscreen unless set; under xvfb-run, xcb). The
// program's runs take their folders in the benchmark's own temporary folder, and the keyring on
// the session bus the environment names: run it on a bus of its own with an unlocked GNOME
// Keyring (dbus-run-session, gnome-keyring-daemon --unlock) to count the keyring in, and with
// DBUS_SESSION_BUS_ADDRESS unset to leave it out.

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/skyloft_app.h"
#include "flickr-sandbox/sandbox_service.h"
#include "flickr/http.h"
#include "flickr/session.h"
#include "settings/settings_file.h"
#include "ui/dialog_builder.h"
#include "ui/progress_dialog.h"
#include "ui/run_state.h"
#include "ui/skyloft_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kServiceDelay{2000};

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Notes when a window with that title has finished its first frame: its first paint event has
// been handled and the event loop has come round again (the frame is flushed by then), and then
// runs the action that ends the run.
class FirstFrameWatch : public QObject {
 public:
  FirstFrameWatch(QString title, std::function<void()> done)
      : m_title(std::move(title)), m_done(std::move(done)) {
    qApp->installEventFilter(this);
    // A window that never paints ends the run all the same, reported as such.
    QTimer::singleShot(std::chrono::seconds(20), this, [this] {
      if (m_seen) return;
      std::fprintf(stderr, "no first frame from \"%s\"\n", qPrintable(m_title));
      m_seen = true;
      m_done();
    });
  }
  ~FirstFrameWatch() override { qApp->removeEventFilter(this); }

  Clock::time_point FramedAt() const { return m_framedAt; }
  bool Framed() const { return m_framed; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow() || widget->windowTitle() != m_title) return false;
    m_seen = true;
    QTimer::singleShot(0, this, [this] {
      m_framedAt = Clock::now();
      m_framed = true;
      m_done();
    });
    return false;
  }

 private:
  QString m_title;
  std::function<void()> m_done;
  bool m_seen = false;
  bool m_framed = false;
  Clock::time_point m_framedAt;
};

// A capture with real detail, so the PNG does not compress to nothing.
std::string WriteCapture(const fs::path& folder, int width, int height) {
  const fs::path path =
      folder / ("capture-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
  if (fs::exists(path)) return path.string();
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(42);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x)
      line[x] = qRgb((x / 8) % 256, (y / 8) % 256, static_cast<int>(random.bounded(64)));
  }
  image.save(QString::fromStdString(path.string()));
  return path.string();
}

struct Figures {
  double firstFrame = 0;  // ms from the start of the run
  double close = 0;       // ms from asking the window to close until the run has returned
};

// The options dialog's template controls in a plain QDialog: what Qt itself needs to show them.
Figures PlainDialog() {
  const auto start = Clock::now();
  QDialog dialog;
  ui::CreateTemplateControls(dialog, *ui::FindDialogTemplate(ui::IDD_SKYLOFT_DIALOG));
  dialog.setWindowTitle("Plain dialog");
  Clock::time_point closing;
  FirstFrameWatch watch("Plain dialog", [&] {
    closing = Clock::now();
    dialog.done(QDialog::Rejected);
  });
  dialog.exec();
  return {Milliseconds(watch.FramedAt() - start), Milliseconds(Clock::now() - closing)};
}

// The options dialog, closed with Cancel as soon as its first frame is out.
Figures OptionsDialog(ui::RunState& state, const std::string& capture, const fs::path& settings) {
  const auto start = Clock::now();
  ui::SkyloftServices services;
  services.run = &state;
  services.capturePath = capture;
  services.settingsLocation =
      settings::SettingsLocation{settings.string() + "/", settings.string() + "/"};
  Figures figures;
  Clock::time_point closing;
  {
    ui::CSkyloftDlg dialog(false, services);
    FirstFrameWatch watch("Klipso to Flickr Output Options", [&] {
      closing = Clock::now();
      dialog.ClickDlgButton(ui::IDCANCEL);
    });
    dialog.DoModal();
    if (!watch.Framed()) std::fprintf(stderr, "the options dialog never painted\n");
    figures.firstFrame = Milliseconds(watch.FramedAt() - start);
  }  // the dialog goes, and with it its account load, called off
  figures.close = Milliseconds(Clock::now() - closing);
  return figures;
}

// The options dialog as the program shows it: a run of the whole program with the user's own
// folders (the token's key from the desktop keyring, when the session bus has a Secret Service)
// and a settings file that asks for the dialog, cancelled as soon as its first frame is out.
Figures ProgramDialog(const sandbox::SandboxService& service, const std::string& capture,
                      const fs::path& settings, const std::string& token) {
  std::ofstream(settings / "flickrsettings.xml", std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n<authtoken>" << token
      << "</authtoken>\r\n<dialog show=\"1\" />\r\n</userdefaults>\r\n";
  app::Configuration configuration;
  configuration.apiKey = service.ApiKey();
  configuration.sharedSecret = service.SharedSecret();
  configuration.apiHost = service.BaseUrl();
  app::AppServices services;
  ui::CDialog* shown = nullptr;
  services.beforeOptionsDialog = [&shown](ui::CDialog& dialog) { shown = &dialog; };
  Clock::time_point closing;
  FirstFrameWatch watch("Klipso to Flickr Output Options", [&] {
    closing = Clock::now();
    if (shown) shown->ClickDlgButton(ui::IDCANCEL);
  });
  const auto start = Clock::now();
  {
    app::CSkyloftApp application(configuration, services);
    const char* arguments[] = {"Klipso2Flickr", capture.c_str()};
    application.InitInstance(2, arguments);
  }
  return {Milliseconds(watch.FramedAt() - start), Milliseconds(Clock::now() - closing)};
}

// A silent run of the whole program, cancelled as soon as its first window is out.
Figures SilentRun(const sandbox::SandboxService& service, const std::string& capture,
                  const fs::path& settings, const std::string& token) {
  std::ofstream(settings / "flickrsettings.xml", std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n<authtoken>" << token
      << "</authtoken>\r\n<dialog show=\"0\" />\r\n</userdefaults>\r\n";
  app::Configuration configuration;
  configuration.apiKey = service.ApiKey();
  configuration.sharedSecret = service.SharedSecret();
  configuration.apiHost = service.BaseUrl();
  ui::QtProgressDialogs dialogs;
  app::AppServices services;
  services.progressDialogs = &dialogs;
  services.settingsLocation =
      settings::SettingsLocation{settings.string() + "/", settings.string() + "/"};
  Clock::time_point closing;
  FirstFrameWatch watch("Klipso to Flickr Upload Progress", [&] {
    closing = Clock::now();
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isVisible() && window->windowTitle() == "Klipso to Flickr Upload Progress")
        static_cast<QDialog*>(window)->reject();
    }
  });
  const auto start = Clock::now();
  app::CSkyloftApp application(configuration, services);
  const char* arguments[] = {"Klipso2Flickr", capture.c_str()};
  application.InitInstance(2, arguments);
  return {Milliseconds(watch.FramedAt() - start), Milliseconds(Clock::now() - closing)};
}

void Report(const char* what, const std::vector<Figures>& runs) {
  std::vector<double> frames, closes;
  for (const Figures& figures : runs) {
    frames.push_back(figures.firstFrame);
    closes.push_back(figures.close);
  }
  std::printf("%-44s first frame %8.1f ms   closed after %7.1f ms\n", what, Median(frames),
              Median(closes));
}

double MedianFrame(const std::vector<Figures>& runs) {
  std::vector<double> frames;
  for (const Figures& figures : runs) frames.push_back(figures.firstFrame);
  return Median(frames);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The program's runs use folders of the benchmark's own as the user's.
  const fs::path folder = fs::temp_directory_path() / "klipso-first-paint-benchmark";
  fs::create_directories(folder / "settings");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folder / "config").string()));
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((folder / "data").string()));
  QApplication application(argc, argv);
  // Set for every window at start-up, as the program does; the plain dialog shows it too.
  QApplication::setWindowIcon(ui::ProgramIcon());
  flickr::HttpSession::GlobalInit();

  sandbox::SandboxService service;
  std::string error;
  if (!service.Start(&error)) {
    std::fprintf(stderr, "could not start the sandbox service: %s\n", error.c_str());
    return 1;
  }
  service.SetFault("*", {.delay = kServiceDelay});
  const std::string token = service.IssueToken(service.DefaultUser().nsid, "write");

  const fs::path userSettings = settings::DefaultSettingsLocation().settingsFolder;
  const std::string small = WriteCapture(folder, 640, 400);
  const std::string large = WriteCapture(folder, 5760, 5760);

  ui::RunState state;
  state.credentials = {
      .apiKey = service.ApiKey(), .sharedSecret = service.SharedSecret(), .token = token};
  state.hosts.api = flickr::ApiEndpoint::Parse(service.BaseUrl());

  // One run of each first, so fonts, styles and the image plugins are loaded for all.
  PlainDialog();
  OptionsDialog(state, small, folder / "settings");
  OptionsDialog(state, large, folder / "settings");
  ProgramDialog(service, small, userSettings, token);
  QThreadPool::globalInstance()->waitForDone();

  // Each run starts as the program does, with no decode of an earlier run still going.
  const auto quiet = [] { QThreadPool::globalInstance()->waitForDone(); };
  std::vector<Figures> plain, withSmall, withLarge, program, silent;
  for (int run = 0; run < runs; ++run) {
    plain.push_back(PlainDialog());
    quiet();
    withSmall.push_back(OptionsDialog(state, small, folder / "settings"));
    quiet();
    withLarge.push_back(OptionsDialog(state, large, folder / "settings"));
    quiet();
    program.push_back(ProgramDialog(service, small, userSettings, token));
    quiet();
    fs::remove(folder / "settings" / "flickrsettings.xml");
    silent.push_back(SilentRun(service, small, folder / "settings", token));
    fs::remove(folder / "settings" / "flickrsettings.xml");
  }

  std::printf("platform %s, service answering every call after %lld ms, %d interleaved runs\n",
              qPrintable(QGuiApplication::platformName()),
              static_cast<long long>(kServiceDelay.count()), runs);
  Report("plain Qt dialog, same controls", plain);
  Report("options dialog, 640 x 400 capture", withSmall);
  Report("options dialog, 5760 x 5760 capture", withLarge);
  Report("program's options dialog, 640 x 400", program);
  Report("silent run, first window (progress)", silent);
  std::printf("options dialog / plain dialog:        %.2fx (goal 1.2x)\n",
              MedianFrame(withSmall) / MedianFrame(plain));
  // From the program's start, the keyring's key and the settings file included.
  std::printf("first paint: options dialog vs plain Qt dialog: %.2f (goal 1.1)\n",
              MedianFrame(program) / MedianFrame(plain));
  std::printf("5760 x 5760 capture / 640 x 400:      %.2fx (goal 1.3x)\n",
              MedianFrame(withLarge) / MedianFrame(withSmall));
  service.Stop();
  return 0;
}
