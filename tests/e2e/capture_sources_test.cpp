// The built Klipso2Flickr given its capture otherwise than as one file: piped in on standard
// input, put on the clipboard by another program (on X11, and on sway through wl-copy), or as
// several files at once, against the sandbox service started here. Silent runs, as a capture
// tool's key binding starts them; the windows that still come up (a message box) are answered by
// keyboard with xdotool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "flickr-sandbox/sandbox_service.h"
#include "support/private_bus.h"
#include "wayland_session.h"
#include "x_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTimeout = 60s;
constexpr auto kWindowTimeout = 30s;
const char kProgramTitle[] = "^Klipso to Flickr$";  // message boxes
const char kOptionsTitle[] = "^Klipso to Flickr Output Options$";

// Silent (or with the options dialog), into "Screenshots", the page's link on the clipboard.
std::string SettingsText(const std::string& token, const char* dialogShow) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n") +
         "\t<authtoken>" + token + "</authtoken>\r\n\t<title>Batch</title>\r\n" +
         "\t<set>Screenshots</set>\r\n\t<dialog show=\"" + dialogShow + "\" />\r\n" +
         "\t<clipboard type=\"3\" />\r\n\t<privacy type=\"1\" friends=\"1\" family=\"0\" />\r\n" +
         "</userdefaults>\r\n";
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

class CaptureRun : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<sandbox::SandboxService>(sandbox::SandboxOptions{});
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    token = service->IssueToken(service->DefaultUser().nsid, "write");
    char pattern[] = "/tmp/klipso-e2e-sources-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    for (const fs::path& made :
         {Home(), ConfigHome() / "Vantorix" / "Klipso", DataHome(), RuntimeFolder()})
      fs::create_directories(made);
    fs::permissions(RuntimeFolder(), fs::perms::owner_all, fs::perm_options::replace);
    png = MakePng(folder / "piped.png", QColor(200, 60, 30));
    variables = {
        {"HOME", Home().string()},
        {"XDG_CONFIG_HOME", ConfigHome().string()},
        {"XDG_DATA_HOME", DataHome().string()},
        {"XDG_RUNTIME_DIR", RuntimeFolder().string()},
        {"PATH", "/usr/bin:/bin"},
        {"BROWSER", ""},
        {"LANG", "C.UTF-8"},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"KLIPSO2FLICKR_API_KEY", service->ApiKey()},
        {"KLIPSO2FLICKR_SHARED_SECRET", service->SharedSecret()},
        {"KLIPSO2FLICKR_API_HOST", service->BaseUrl()},
        {"KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS", "0"},
    };
    WriteSettings("0");
  }

  void TearDown() override {
    program.Stop();
    if (!folder.empty()) e2e::KillProcessesWithEnvironment("HOME=" + Home().string());
    if (service) service->Stop();
    if (!folder.empty()) fs::remove_all(folder);
  }

  fs::path Home() const { return folder / "home"; }
  fs::path ConfigHome() const { return folder / "config"; }
  fs::path DataHome() const { return folder / "data"; }
  fs::path RuntimeFolder() const { return folder / "runtime"; }
  fs::path OutputFile() const { return folder / "program-output.txt"; }
  fs::path StandardOutputFile() const { return folder / "program-stdout.txt"; }
  fs::path HistoryFile() const {
    return DataHome() / "Vantorix" / "Klipso" / "upload-history.jsonl";
  }
  std::string ProgramOutput() const {
    return "\nprogram output:\n" + e2e::ReadWholeFile(OutputFile());
  }

  void WriteSettings(const char* dialogShow) {
    std::ofstream(ConfigHome() / "Vantorix" / "Klipso" / "flickrsettings.xml", std::ios::binary)
        << SettingsText(token, dialogShow);
  }

  static fs::path MakePng(const fs::path& path, const QColor& colour) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    return path;
  }

  // Starts the program with these arguments, in that folder; its standard input from the file
  // (none: /dev/null), its standard output into StandardOutputFile() through a pipe, as a
  // script reads it.
  void Start(const std::vector<std::string>& arguments, const fs::path& input = {},
             const fs::path& workingFolder = "/") {
    e2e::ChildOptions options;
    options.arguments = runAs;
    for (const char* word :
         {"/bin/bash", "-c",
          "cd \"$1\" && out=$2 && shift 2 && set -o pipefail && \"$0\" \"$@\" | /usr/bin/cat > "
          "\"$out\""})
      options.arguments.push_back(word);
    options.arguments.push_back(KLIPSO2FLICKR_BINARY);
    options.arguments.push_back(workingFolder.string());
    options.arguments.push_back(StandardOutputFile().string());
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    for (const auto& [name, value] : variables) options.environment.push_back(name + "=" + value);
    options.outputFile = OutputFile();
    int descriptor = -1;
    if (!input.empty()) {
      descriptor = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(descriptor, 0) << input;
      options.inputDescriptor = descriptor;
    }
    std::string error;
    const bool started = program.Start(options, &error);
    if (descriptor >= 0) ::close(descriptor);
    ASSERT_TRUE(started) << error;
  }

  int WaitForExit() { return program.WaitFor(kRunTimeout).value_or(-1); }

  std::vector<QJsonObject> HistoryLines() const {
    std::vector<QJsonObject> lines;
    std::istringstream in(e2e::ReadWholeFile(HistoryFile()));
    for (std::string line; std::getline(in, line);)
      lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return lines;
  }

  std::string PageUrl(const std::string& photoId) const {
    return service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" + photoId;
  }

  std::size_t CountUploads() const {
    std::size_t count = 0;
    for (const sandbox::LoggedRequest& request : service->Requests()) {
      if (request.path == "/services/upload/") ++count;
    }
    return count;
  }

  // What the runs hold in temporary files, in the runtime folder where the program keeps them.
  std::vector<fs::path> HeldFolders() const {
    std::vector<fs::path> held;
    for (const auto& entry : fs::directory_iterator(RuntimeFolder())) {
      if (entry.path().filename().string().starts_with("Klipso2Flickr-")) held.push_back(entry);
    }
    return held;
  }

  // The one photo of the run came from the capture, under that name; the history and standard
  // output have its link.
  void ExpectTheOnePhoto(const fs::path& capture, const std::string& fileName,
                         const std::string& historyPath) {
    const auto photos = service->Photos();
    ASSERT_EQ(photos.size(), 1u) << ProgramOutput();
    EXPECT_EQ(photos[0].bytes, e2e::ReadWholeFile(capture));
    EXPECT_EQ(photos[0].fileName, fileName);
    EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), PageUrl(photos[0].id) + "\n");
    const std::vector<QJsonObject> lines = HistoryLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["capture_path"].toString().toStdString(), historyPath);
    EXPECT_EQ(lines[0]["photo_id"].toString().toStdString(), photos[0].id);
  }

  std::unique_ptr<sandbox::SandboxService> service;
  std::string token;
  fs::path folder;
  fs::path png;
  std::map<std::string, std::string> variables;
  std::vector<std::string> runAs;  // on Wayland as root: the session's user
  ChildProcess program;
};

// `grim - | Klipso2Flickr -`: the image is uploaded as it came, named after its format, and the
// history says where it came from. Nothing of it is left in the runtime folder.
TEST_F(CaptureRun, PipedImageIsUploadedAndItsTemporaryFileGoes) {
  Start({"-"}, png);
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  ExpectTheOnePhoto(png, "standard-input.png", "(standard input)");
  EXPECT_TRUE(HeldFolders().empty());
}

// A capture tool's path with blanks, passed without quotes, arrives split into words that happen
// to name files of their own: it is still the one capture.
TEST_F(CaptureRun, UnquotedPathWithBlanksIsOneCaptureEvenWhenItsWordsNameFiles) {
  const fs::path shots = folder / "shots";
  fs::create_directories(shots);
  const fs::path capture = MakePng(shots / "shot one.png", QColor(10, 90, 10));
  MakePng(shots / "shot", QColor(90, 10, 10));
  MakePng(shots / "one.png", QColor(10, 10, 90));
  Start({"shot", "one.png"}, {}, shots);
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  ExpectTheOnePhoto(capture, "shot one.png", capture.string());
}

// The installed desktop entry, as a file manager's "Open With" starts it on two selected
// captures: both arrive, and both are uploaded in one run.
TEST_F(CaptureRun, DesktopEntryHandsSeveralSelectedCapturesOver) {
#ifndef KLIPSO_BUILD_DIR
  GTEST_SKIP() << "the build folder is unknown";
#else
  const auto gio = e2e::FindProgram("gio", "/usr/bin:/bin");
  if (!gio) GTEST_SKIP() << "gio is not installed (package libglib2.0-bin)";
  const fs::path stage = folder / "stage";
  const auto installed =
      e2e::RunToEnd({"/usr/bin/cmake", "--install", KLIPSO_BUILD_DIR, "--prefix", "/usr"},
                    {"DESTDIR=" + stage.string(), "PATH=/usr/bin:/bin"}, 120s);
  ASSERT_TRUE(installed && installed->status == 0) << (installed ? installed->output : "");
  const fs::path first = MakePng(folder / "first capture.png", QColor(0, 200, 0));
  const fs::path second = MakePng(folder / "second.png", QColor(0, 0, 200));
  variables["PATH"] = (stage / "usr" / "bin").string() + ":" + variables["PATH"];

  e2e::ChildOptions options;
  options.arguments = {*gio, "launch",
                       (stage / "usr/share/applications/klipso2flickr.desktop").string(),
                       first.string(), second.string()};
  for (const auto& [name, value] : variables) options.environment.push_back(name + "=" + value);
  options.outputFile = OutputFile();
  std::string error;
  ASSERT_TRUE(program.Start(options, &error)) << error;
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();
  EXPECT_TRUE(e2e::WaitUntilNoProcessWithEnvironment("HOME=" + Home().string(), kRunTimeout));

  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 2u) << ProgramOutput();
  EXPECT_EQ(photos[0].fileName, "first capture.png");
  EXPECT_EQ(photos[1].fileName, "second.png");
  // One run: the set its first photo made holds the second too.
  const auto sets = service->Photosets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].photoIds, (std::vector<std::string>{photos[0].id, photos[1].id}));
#endif
}

// Runs on a private X server; xdotool answers the message boxes, xclip plays the other program
// on the clipboard.
class DesktopCaptureRun : public CaptureRun {
 protected:
  static void SetUpTestSuite() {
    skipReason.clear();
    for (const char* tool : {"Xvfb", "xdotool", "xclip"}) {
      if (!e2e::FindProgram(tool, "/usr/bin:/bin")) {
        skipReason = std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
        return;
      }
    }
    display = new e2e::XvfbDisplay;
    std::string error;
    if (!display->Start(&error)) skipReason = "the X server did not start: " + error;
  }
  static void TearDownTestSuite() {
    delete display;
    display = nullptr;
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    CaptureRun::SetUp();
    variables["QT_QPA_PLATFORM"] = "xcb";
    variables["DISPLAY"] = display->Name();
    desktop = std::make_unique<e2e::Desktop>(display->Name());
  }

  void Answer(const char* titlePattern, const std::vector<std::string>& keys) {
    const auto window = desktop->WaitForWindow(titlePattern, program, kWindowTimeout);
    ASSERT_TRUE(window) << "no window " << titlePattern << ProgramOutput();
    ASSERT_TRUE(desktop->PressKeys(*window, keys)) << desktop->LastError();
  }

  // Another program copies the image, as a capture tool's "Copy to Clipboard" does, and serves
  // it until the test ends.
  void CopyImage(const fs::path& image) {
    e2e::ChildOptions options;
    options.arguments = {"xclip", "-quiet",    "-selection", "clipboard",
                         "-t",    "image/png", "-i",         image.string()};
    options.environment = desktop->Environment();
    options.outputFile = folder / "xclip.out";
    std::string error;
    ASSERT_TRUE(copier.Start(options, &error)) << error;
    ASSERT_TRUE(WaitFor([&] {
      const auto targets = e2e::RunToEnd(
          {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, desktop->Environment(), 5s);
      return targets && targets->output.find("image/png") != std::string::npos;
    })) << e2e::ReadWholeFile(options.outputFile);
  }

  static e2e::XvfbDisplay* display;
  static std::string skipReason;
  std::unique_ptr<e2e::Desktop> desktop;
  ChildProcess copier;
};

e2e::XvfbDisplay* DesktopCaptureRun::display = nullptr;
std::string DesktopCaptureRun::skipReason;

// What is not an image is refused before anything reaches the service: the user is told, the run
// ends with 1, and no temporary file stays.
TEST_F(DesktopCaptureRun, PipedTextIsRefusedAndNothingIsSent) {
  const fs::path text = folder / "notes.txt";
  std::ofstream(text) << "not a picture at all\n";
  Start({"-"}, text);
  Answer(kProgramTitle, {"Return"});
  EXPECT_EQ(WaitForExit(), 1) << ProgramOutput();
  EXPECT_EQ(CountUploads(), 0u);
  EXPECT_TRUE(service->Requests().empty()) << "refused before the service was asked anything";
  EXPECT_TRUE(HeldFolders().empty());
}

// The piped capture is held in a private folder while the options dialog waits for the user, and
// the folder goes when the program is ended from outside.
TEST_F(DesktopCaptureRun, HeldCaptureGoesWhenTheProgramIsEndedWhileItWaits) {
  WriteSettings("1");
  Start({"-"}, png);
  ASSERT_TRUE(desktop->WaitForWindow(kOptionsTitle, program, kWindowTimeout)) << ProgramOutput();
  const std::vector<fs::path> held = HeldFolders();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(fs::status(held[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  // Only the program reaches the bytes: the name in the folder leads to its own descriptor.
  EXPECT_TRUE(fs::read_symlink(held[0] / "standard-input.png").string().starts_with("/proc/self/"));
  EXPECT_EQ(std::distance(fs::directory_iterator(held[0]), fs::directory_iterator()), 1);
  program.Stop();  // SIGTERM, as a logout sends it
  ASSERT_TRUE(e2e::WaitUntilNoProcessWithEnvironment("HOME=" + Home().string(), 10s));
  EXPECT_FALSE(fs::exists(held[0]));
  EXPECT_EQ(CountUploads(), 0u);
}

// A capture tool's "Copy to Clipboard", then a key binding that runs `Klipso2Flickr --clipboard`:
// the image is uploaded, and its link then takes the clipboard's place.
TEST_F(DesktopCaptureRun, ImageCopiedByAnotherProgramIsUploadedFromTheClipboard) {
  CopyImage(png);
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "600";
  Start({"--clipboard"});
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  ExpectTheOnePhoto(png, "clipboard.png", "(clipboard)");
  EXPECT_EQ(desktop->ReadClipboard(), PageUrl(service->Photos().at(0).id)) << desktop->LastError();
  EXPECT_TRUE(HeldFolders().empty());
}

// A clipboard with text on it holds no capture: the user is told, nothing is sent, and the run
// ends with 1.
TEST_F(DesktopCaptureRun, ClipboardWithoutAnImageIsToldAndEndsWithOne) {
  ChildProcess holder;
  ASSERT_TRUE(desktop->TakeClipboard("just text", (folder / "holder.txt").string(), holder));
  Start({"--clipboard"});
  Answer(kProgramTitle, {"Return"});
  EXPECT_EQ(WaitForExit(), 1) << ProgramOutput();
  EXPECT_TRUE(service->Requests().empty());
}

// A file manager's "Open With" on three captures, one of which cannot be read (a named pipe):
// the two others are uploaded in order, their links go to the clipboard and to standard output a
// line each, the desktop is told once, and the history has a line for each; the one that could
// not go is told, and the run ends with 1.
TEST_F(DesktopCaptureRun, ThreeFilesInOneRunWithOneThatCannotBeRead) {
#ifndef NOTIFICATION_SERVER_BINARY
  GTEST_SKIP() << "the notification server was not built (Qt's D-Bus module is missing)";
#else
  if (!e2e::FindProgram("dbus-daemon", "/usr/bin:/bin"))
    GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs it)";
  // A private session bus with the tests' notification server, which writes down every call.
  const fs::path socket = RuntimeFolder() / "bus";
  const fs::path configuration = folder / "bus.conf";
  test_support::WritePrivateBusConfiguration(configuration, socket);
  ChildProcess bus;
  e2e::ChildOptions busOptions;
  busOptions.arguments = {"dbus-daemon", "--nofork", "--config-file=" + configuration.string()};
  busOptions.environment = {"PATH=/usr/bin:/bin"};
  busOptions.outputFile = folder / "bus.out";
  std::string error;
  ASSERT_TRUE(bus.Start(busOptions, &error)) << error;
  ASSERT_TRUE(WaitFor([&] { return fs::exists(socket); }));
  const std::string busAddress = "unix:path=" + socket.string();
  const fs::path calls = folder / "notification-calls.txt";
  ChildProcess server;
  e2e::ChildOptions serverOptions;
  serverOptions.arguments = {NOTIFICATION_SERVER_BINARY, calls.string(), "--capabilities",
                             "actions,body", "--dismiss"};
  serverOptions.environment = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress,
                               "QT_QPA_PLATFORM=offscreen"};
  serverOptions.outputFile = folder / "server.out";
  ASSERT_TRUE(server.Start(serverOptions, &error)) << error;
  ASSERT_TRUE(WaitFor([&] {
    return e2e::ReadWholeFile(serverOptions.outputFile).find("ready") != std::string::npos;
  }));
  variables["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "600";

  const fs::path first = MakePng(folder / "first shot.png", QColor(250, 0, 0));
  const fs::path unreadable = folder / "second.png";
  ASSERT_EQ(::mkfifo(unreadable.c_str(), 0600), 0);
  const fs::path third = MakePng(folder / "third.png", QColor(0, 0, 250));
  Start({first.string(), unreadable.string(), third.string()});
  Answer(kProgramTitle, {"Return"});  // "1 of the 3 captures were not uploaded: ..."
  EXPECT_EQ(WaitForExit(), 1) << ProgramOutput();

  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 2u) << ProgramOutput();
  EXPECT_EQ(photos[0].bytes, e2e::ReadWholeFile(first));
  EXPECT_EQ(photos[0].fileName, "first shot.png");
  EXPECT_EQ(photos[1].bytes, e2e::ReadWholeFile(third));
  const std::string links = PageUrl(photos[0].id) + "\n" + PageUrl(photos[1].id);
  EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), links + "\n");
  EXPECT_EQ(desktop->ReadClipboard(), links) << desktop->LastError();

  std::vector<std::string> notifications;
  std::istringstream lines(e2e::ReadWholeFile(calls));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Notify\t")) notifications.push_back(line);
  }
  ASSERT_EQ(notifications.size(), 1u) << e2e::ReadWholeFile(calls);
  EXPECT_NE(notifications[0].find("\t2 of 3 captures uploaded to Flickr\t"), std::string::npos)
      << notifications[0];
  EXPECT_NE(notifications[0].find(unreadable.string() + ": "), std::string::npos)
      << notifications[0];

  const std::vector<QJsonObject> history = HistoryLines();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["capture_path"].toString().toStdString(), first.string());
  EXPECT_EQ(history[1]["capture_path"].toString().toStdString(), third.string());
  EXPECT_EQ(service->Photosets().size(), 1u) << "both in the one Screenshots set";
#endif
}

// On sway, where a program started by a key binding has no keyboard focus to read the clipboard
// with: an image another client copied with wl-copy is read through wl-paste and uploaded.
class SwayCaptureRun : public CaptureRun {
 protected:
  void SetUp() override {
    for (const char* tool : {"wl-copy", "wl-paste"}) {
      if (!e2e::FindProgram(tool, "/usr/bin:/bin"))
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    }
    std::string error;
    if (!session.Start(e2e::Compositor::Sway, &error))
      GTEST_SKIP() << "sway cannot start: " << error;
    if (!session.Copy("probe") || session.Paste() != "probe")
      GTEST_SKIP() << "no client can place a selection on headless sway: " << session.LastError();
    CaptureRun::SetUp();
    variables["QT_QPA_PLATFORM"] = "wayland";
    variables["WAYLAND_DISPLAY"] = session.Display();
    variables["XDG_RUNTIME_DIR"] = session.RuntimeFolder().string();
    runAs = session.RunAs();
  }

  void TearDown() override {
    CaptureRun::TearDown();
    session.Stop();
  }

  e2e::WaylandSession session;
};

TEST_F(SwayCaptureRun, ImageCopiedWithWlCopyIsUploadedFromTheClipboard) {
  e2e::ChildOptions options;
  options.arguments = session.RunAs();
  for (const char* word : {"wl-copy", "--type", "image/png"}) options.arguments.push_back(word);
  options.environment = session.ClientEnvironment();
  options.outputFile = folder / "wl-copy.out";
  const int image = ::open(png.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(image, 0);
  options.inputDescriptor = image;
  ChildProcess copier;
  std::string error;
  ASSERT_TRUE(copier.Start(options, &error)) << error;
  ::close(image);
  ASSERT_EQ(copier.WaitFor(10s), 0) << e2e::ReadWholeFile(options.outputFile);

  e2e::GiveToUser(folder, session.Uid());
  Start({"--clipboard"});
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  ExpectTheOnePhoto(png, "clipboard.png", "(clipboard)");
  EXPECT_EQ(session.Paste(), PageUrl(service->Photos().at(0).id)) << session.LastError();
}

// The key-bound pipeline of the capture tools' guide: grim captures the screen onto standard
// output, and the program uploads what it reads.
TEST_F(SwayCaptureRun, GrimPipelineUploadsTheScreen) {
  if (!e2e::FindProgram("grim", "/usr/bin:/bin"))
    GTEST_SKIP() << "grim is not installed (apt install grim)";
  e2e::GiveToUser(folder, session.Uid());
  e2e::ChildOptions options;
  options.arguments = runAs;
  for (const char* word :
       {"/bin/bash", "-c", "set -o pipefail; grim - | \"$0\" - > \"$1\"", KLIPSO2FLICKR_BINARY})
    options.arguments.push_back(word);
  options.arguments.push_back(StandardOutputFile().string());
  for (const auto& [name, value] : variables) options.environment.push_back(name + "=" + value);
  options.outputFile = OutputFile();
  std::string error;
  ASSERT_TRUE(program.Start(options, &error)) << error;
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();

  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].fileName, "standard-input.png");
  EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(photos[0].bytes)).isNull());
  EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), PageUrl(photos[0].id) + "\n");
  const std::vector<QJsonObject> lines = HistoryLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["capture_path"].toString(), "(standard input)");
}

}  // namespace
