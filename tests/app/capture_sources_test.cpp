// Captures that come otherwise than as one file: several files in one run, bytes on standard
// input held in a private temporary file, and the command line that tells them apart.

#include "app/capture_sources.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch_upload.h"
#include "app/command_line.h"
#include "app/program_fixture.h"
#include "flickr/upload.h"
#include "settings/temp_folder.h"
#include "settings/upload_history.h"

namespace {

namespace fs = std::filesystem;
using app::testing::ReadFile;

app::CommandLine Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "Klipso2Flickr");
  return app::ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// In a folder holding "shot", "one.png" and "two.png" (and, for some cases, "shot one.png"), as a
// file manager or a capture tool passes them.
TEST(CaptureCommandLine, SeveralFilesOnlyWhenTheirJoinedFormNamesNone) {
  const settings_testing::TempFolder folder;
  const fs::path before = fs::current_path();
  fs::current_path(folder.Path());
  for (const char* name : {"shot", "one.png", "two.png"}) std::ofstream(name) << "png";
  struct Case {
    const char* name;
    std::vector<const char*> arguments;
    bool joinedExists;  // "shot one.png" is there too
    std::vector<std::string> capturePaths;
  };
  const Case cases[] = {
      {"several files", {"one.png", "two.png", "shot"}, false, {"one.png", "two.png", "shot"}},
      {"an unquoted path with blanks whose parts name files",
       {"shot", "one.png"},
       true,
       {"shot one.png"}},
      {"one of them missing: one path", {"one.png", "gone.png"}, false, {"one.png gone.png"}},
      {"one file", {"one.png"}, false, {"one.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.joinedExists) std::ofstream("shot one.png") << "png";
    const app::CommandLine commandLine = Parse(c.arguments);
    EXPECT_EQ(commandLine.source, app::CommandLine::Source::Files);
    EXPECT_EQ(commandLine.capturePaths, c.capturePaths);
    EXPECT_EQ(commandLine.capturePath, c.capturePaths.front());
    fs::remove("shot one.png");
  }
  fs::current_path(before);
}

TEST(CaptureCommandLine, DashIsStandardInputAndTheClipboardOptionGivesWayToAFile) {
  using Source = app::CommandLine::Source;
  EXPECT_EQ(Parse({"-"}).source, Source::StandardInput);
  EXPECT_EQ(Parse({"--clipboard"}).source, Source::Clipboard);
  EXPECT_EQ(Parse({"-", "-"}).source, Source::Files);
  EXPECT_EQ(Parse({"--clipboard", "x"}).source, Source::Files);
  EXPECT_EQ(Parse({"/tmp/shot.png"}).source, Source::Files);

  const settings_testing::TempFolder folder;
  const fs::path before = fs::current_path();
  fs::current_path(folder.Path());
  std::ofstream("--clipboard") << "png";
  std::ofstream("-") << "png";
  EXPECT_EQ(Parse({"--clipboard"}).source, Source::Files);
  EXPECT_EQ(Parse({"-"}).source, Source::StandardInput) << "a file named - is ./-";
  fs::current_path(before);
}

std::string PngBytes() {
  QImage image(16, 8, QImage::Format_RGB32);
  image.fill(QColor(200, 40, 40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class HeldCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::testing::TestApplication();
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  }

  // The folders the held captures are in now.
  std::vector<fs::path> HeldFolders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(runtime.Path())) folders.push_back(entry);
    return folders;
  }

  // The bytes as a writer on the other end of a stream gives them; one the reader leaves early
  // stops writing.
  std::string Hold(const std::string& bytes, app::HeldCapture& held, std::uint64_t limit) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::thread writer([&] {
      std::size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t written = ::send(ends[1], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
      }
      ::close(ends[1]);
    });
    std::string failure = app::HoldBytes(ends[0], held, limit, strings);
    ::close(ends[0]);
    writer.join();
    return failure;
  }

  settings_testing::EnvironmentGuard runtimeVariable{"XDG_RUNTIME_DIR"};
  settings_testing::TempFolder runtime;
  res::StringTable strings;
};

// What a pipeline gives is kept as it came, under a name after its format, or refused with the
// reason; a refused stream is read no further than the limit.
TEST_F(HeldCaptureTest, StandardInputIsKeptWhenItIsAnImageWithinTheLimit) {
  const std::string png = PngBytes();
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'j');
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t limit;
    const char* failure;  // a part of the message; empty: kept
    const char* fileName;
  };
  const Case cases[] = {
      {"PNG", png, 1 << 20, "", "standard-input.png"},
      {"JPEG", jpeg, 1 << 20, "", "standard-input.jpg"},
      {"exactly the limit", png, png.size(), "", "standard-input.png"},
      {"text", "just some words\n", 1 << 20, "is not an image Flickr accepts", ""},
      {"nothing", "", 1 << 20, "Nothing came on standard input", ""},
      {"a byte over the limit", png, png.size() - 1, "more than the", ""},
      {"far over the limit", std::string(8 << 20, '\x89'), 1 << 16, "more than the", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    const std::unique_ptr<app::HeldCapture> held = app::HeldCapture::Create("capture.png", &reason);
    ASSERT_TRUE(held) << reason;
    const std::string failure = Hold(c.bytes, *held, c.limit);
    if (*c.failure) {
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
      continue;
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(fs::path(held->Path()).filename(), c.fileName);
    EXPECT_EQ(settings_testing::ReadFile(held->Path()), c.bytes);
  }
  EXPECT_TRUE(HeldFolders().empty()) << "each went with its object";
}

// Nobody else reaches the bytes: the folder is the user's alone, and the bytes themselves have no
// name in it, only the link to this program's descriptor. Both go with the object.
TEST_F(HeldCaptureTest, HeldFileIsPrivateAndGoesWithTheObject) {
  std::string reason;
  std::unique_ptr<app::HeldCapture> held = app::HeldCapture::Create("capture.png", &reason);
  ASSERT_TRUE(held) << reason;
  ASSERT_EQ(Hold(PngBytes(), *held, 1 << 20), "");
  const std::vector<fs::path> folders = HeldFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(settings_testing::ModeOf(folders[0]), 0700);
  struct stat bytes {};
  ASSERT_EQ(::fstat(held->Descriptor(), &bytes), 0);
  EXPECT_EQ(bytes.st_mode & 07777, 0600u);
  EXPECT_EQ(bytes.st_nlink, 0u) << "the bytes have no name";
  std::vector<fs::path> inside;
  for (const auto& entry : fs::directory_iterator(folders[0])) inside.push_back(entry);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_TRUE(fs::is_symlink(inside[0]));
  EXPECT_EQ(settings_testing::ReadFile(inside[0]), PngBytes());

  held.reset();
  EXPECT_FALSE(fs::exists(folders[0]));
}

// A program ended by a signal (Ctrl+C in the pipeline's terminal, a logout, a crash) leaves no
// folder behind, and still ends by that signal.
TEST_F(HeldCaptureTest, SignalThatEndsTheProgramRemovesTheHeldFile) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal));
    // A signal another party handles already (a sanitizer takes SIGSEGV to report the crash) is
    // left to it, by design.
    struct sigaction current {};
    ASSERT_EQ(::sigaction(signal, nullptr, &current), 0);
    if (current.sa_handler != SIG_DFL) continue;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      std::string reason;
      const auto held = app::HeldCapture::Create("capture.png", &reason);
      if (!held) ::_exit(3);
      if (::write(ready[1], "x", 1) != 1) ::_exit(4);
      ::raise(signal);
      ::_exit(5);  // not reached: the signal ends the child
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(HeldFolders().empty());
  }
}

// The batch's steps, run where the test sees them: each worker runs at once on the calling
// thread, and every status line it shows is noted.
class NotedProgress : public ui::IProgressDialogs {
 public:
  class Window : public flickr::IProgressReceiver {
   public:
    explicit Window(NotedProgress& noted) : m_noted(noted) {}
    bool IsWindow() const override { return true; }
    void Send(flickr::ProgressMessage message, std::intptr_t, const std::string* text) override {
      if (message == flickr::UPM_SETSTATUS && text) m_noted.statuses.push_back(*text);
      if (message == flickr::UPM_DISABLECANCEL) m_noted.statuses.push_back("(Cancel greyed)");
    }
    void Post(flickr::ProgressMessage, std::intptr_t) override {}
    bool RunWhileShown(const std::function<void()>& call) override {
      call();
      return true;
    }

   private:
    NotedProgress& m_noted;
  };

  int RunProgressDialog(ui::OwnerWindow, std::shared_ptr<void> userData, const std::string&,
                        flickr::WorkerFunction worker) override {
    ++windows;
    flickr::WorkerContext context;
    context.window = std::make_shared<Window>(*this);
    context.userData = std::move(userData);
    context.running = true;
    return worker(context) ? flickr::kProgressOk : flickr::kProgressFailed;
  }

  int windows = 0;
  std::vector<std::string> statuses;
};

class BatchRunTest : public app::testing::SignedInProgramTest {
 protected:
  void SetUp() override {
    SignedInProgramTest::SetUp();
    for (const char* name : {"first.png", "second shot.png", "third.png"}) {
      const fs::path path = folder / name;
      QImage image(64, 40, QImage::Format_RGB32);
      image.fill(QColor(10, 20 * static_cast<int>(captures.size()), 200));
      ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
      captures.push_back(path.string());
    }
    progressDialogs = &noted;
    // Silent, into "Screenshots" (which the account does not have yet), the page's link.
    WriteSettings(
        "<dialog show=\"0\" />\r\n<set>Screenshots</set>\r\n<clipboard type=\"3\" />\r\n");
  }

  int RunWithCaptures() {
    std::vector<const char*> arguments;
    for (const std::string& path : captures) arguments.push_back(path.c_str());
    return Run(arguments, nullptr);
  }

  std::vector<QJsonObject> HistoryLines() const {
    std::vector<QJsonObject> lines;
    std::istringstream in(ReadFile(settings::UploadHistoryFile(location)));
    for (std::string line; std::getline(in, line);)
      lines.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return lines;
  }

  std::string PageOf(const std::string& photoId) const {
    return service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" + photoId;
  }

  NotedProgress noted;
  std::vector<std::string> captures;
};

// Three captures, one run: one window for all of them that says which one is on its way, the
// three photos in order in one new set, their links on the clipboard in one go, one line each, one
// notification, and a history line for each.
TEST_F(BatchRunTest, EveryCaptureGoesInTurnBehindOneWindow) {
  EXPECT_EQ(RunWithCaptures(), app::kExitDone);

  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(photos[i].bytes, ReadFile(captures[i]));
  const auto sets = service->Photosets();
  ASSERT_EQ(sets.size(), 1u) << "the set the first photo made takes the others";
  EXPECT_EQ(sets[0].photoIds, (std::vector<std::string>{photos[0].id, photos[1].id, photos[2].id}));

  EXPECT_EQ(noted.windows, 2) << "one to connect, one for the captures";
  for (const char* step : {"1 of 3: Uploading...", "2 of 3: Uploading...", "3 of 3: Uploading..."})
    EXPECT_NE(std::find(noted.statuses.begin(), noted.statuses.end(), step), noted.statuses.end())
        << step << " in " << ::testing::PrintToString(noted.statuses);

  // Cancel stays usable until every capture is up; the links are placed once, at the end.
  const std::vector<std::string> last(noted.statuses.end() - 2, noted.statuses.end());
  EXPECT_EQ(last,
            (std::vector<std::string>{"Putting the link on the clipboard...", "(Cancel greyed)"}));
  EXPECT_EQ(std::count(noted.statuses.begin(), noted.statuses.end(), "(Cancel greyed)"), 1);

  const std::string links =
      PageOf(photos[0].id) + "\n" + PageOf(photos[1].id) + "\n" + PageOf(photos[2].id);
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{links});
  ASSERT_EQ(notifications.notifications.size(), 1u);
  EXPECT_EQ(notifications.notifications[0].summary, "3 captures uploaded to Flickr");
  EXPECT_EQ(notifications.notifications[0].body, "Their links are on the clipboard, one a line.");
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front().text;

  const std::vector<QJsonObject> lines = HistoryLines();
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]["capture_path"].toString().toStdString(), captures[i]);
    EXPECT_EQ(lines[i]["photo_id"].toString().toStdString(), photos[i].id);
    EXPECT_EQ(lines[i]["set_title"].toString(), "Screenshots");
  }
}

// Captures the service refuses with one of its own upload codes are told with what the code
// means and what to do, as one capture sent alone is, not with the bare code.
TEST_F(BatchRunTest, ServiceRefusalsAreExplainedForEachCapture) {
  service->SetFault("/services/upload/", {.errorCode = 6});
  EXPECT_EQ(RunWithCaptures(), app::kExitNoUpload);
  EXPECT_TRUE(service->Photos().empty());
  ASSERT_EQ(boxes.messages.size(), 1u);
  const std::string& text = boxes.messages[0].text;
  const std::string limitReached = "has reached its upload limit";
  std::size_t told = 0;
  for (std::size_t at = text.find(limitReached); at != std::string::npos;
       at = text.find(limitReached, at + 1))
    ++told;
  EXPECT_EQ(told, captures.size()) << text;
  for (const std::string& path : captures) EXPECT_NE(text.find(path), std::string::npos);
}

// One capture that cannot be read is told, with its reason, and the others go on; the run ends
// with 1 since not every capture was uploaded.
TEST_F(BatchRunTest, CaptureThatCannotBeReadIsToldAndTheOthersGoOn) {
  fs::remove(captures[1]);
  ASSERT_EQ(::mkfifo(captures[1].c_str(), 0600), 0);

  EXPECT_EQ(RunWithCaptures(), app::kExitNoUpload);

  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[0].bytes, ReadFile(captures[0]));
  EXPECT_EQ(photos[1].bytes, ReadFile(captures[2]));
  EXPECT_EQ(clipboard.texts,
            std::vector<std::string>{PageOf(photos[0].id) + "\n" + PageOf(photos[1].id)});
  ASSERT_EQ(notifications.notifications.size(), 1u);
  const desktop::Notification& told = notifications.notifications[0];
  EXPECT_EQ(told.summary, "2 of 3 captures uploaded to Flickr");
  EXPECT_NE(
      told.body.find(captures[1] + ": The capture \"" + captures[1] + "\" is not a regular file"),
      std::string::npos)
      << told.body;
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_NE(boxes.messages[0].text.find("1 of the 3 captures were not uploaded"), std::string::npos)
      << boxes.messages[0].text;
  EXPECT_NE(boxes.messages[0].text.find(captures[1]), std::string::npos);
  const std::vector<QJsonObject> lines = HistoryLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["capture_path"].toString().toStdString(), captures[0]);
  EXPECT_EQ(lines[1]["capture_path"].toString().toStdString(), captures[2]);
}

// The batch's window as a user who presses Cancel once the second capture is on its way sees it.
class CancelledAtTheSecond : public ui::IProgressDialogs {
 public:
  class Window : public flickr::IProgressReceiver {
   public:
    explicit Window(flickr::WorkerContext& context) : m_context(context) {}
    bool IsWindow() const override { return true; }
    void Send(flickr::ProgressMessage message, std::intptr_t, const std::string* text) override {
      if (message == flickr::UPM_SETSTATUS && text && text->starts_with("2 of 3: "))
        m_context.cancel = true;
    }
    void Post(flickr::ProgressMessage, std::intptr_t) override {}

   private:
    flickr::WorkerContext& m_context;
  };

  int RunProgressDialog(ui::OwnerWindow, std::shared_ptr<void> userData, const std::string&,
                        flickr::WorkerFunction worker) override {
    flickr::WorkerContext context;
    context.window = std::make_shared<Window>(context);
    context.userData = std::move(userData);
    context.running = true;
    const bool succeeded = worker(context);
    context.window.reset();
    if (context.cancel) return flickr::kProgressCancelled;
    return succeeded ? flickr::kProgressOk : flickr::kProgressFailed;
  }
};

// A Cancel stops the batch: nothing after the capture on its way is sent, what went up before
// stays and is kept in the history, and the user's own Cancel needs no message.
TEST_F(BatchRunTest, CancelStopsTheCapturesStillToCome) {
  CancelledAtTheSecond cancelling;
  progressDialogs = &cancelling;
  EXPECT_EQ(RunWithCaptures(), app::kExitNoUpload);

  const auto photos = service->Photos();
  ASSERT_GE(photos.size(), 1u);
  EXPECT_EQ(photos[0].bytes, ReadFile(captures[0]));
  for (const sandbox::Photo& photo : photos) EXPECT_NE(photo.bytes, ReadFile(captures[2]));
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front().text;
  EXPECT_TRUE(clipboard.texts.empty());
  const std::vector<QJsonObject> lines = HistoryLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["photo_id"].toString().toStdString(), photos[0].id);
}

// Through the options dialog: it shows the first capture that can be uploaded, so one that
// cannot does not hold the others back, and one Upload sends them all, with the choices made
// there, then closes it.
TEST_F(BatchRunTest, OneUploadInTheOptionsDialogSendsEveryCapture) {
  fs::remove(captures[0]);
  ASSERT_EQ(::mkfifo(captures[0].c_str(), 0600), 0);
  WriteSettings("<set>Screenshots</set>\r\n<clipboard type=\"3\" />\r\n");
  ui::testing::ModalScript script;
  script.Then(ui::IDD_SKYLOFT_DIALOG, [](ui::CDialog& dialog) {
    dialog.SetDlgItemText(ui::IDC_TITLE, "Typed once");
    dialog.ClickDlgButton(ui::IDC_UPLOAD);
  });
  std::vector<const char*> arguments;
  for (const std::string& path : captures) arguments.push_back(path.c_str());
  EXPECT_EQ(Run(arguments, &script), app::kExitNoUpload) << "not every capture went";
  EXPECT_TRUE(script.Finished());

  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[0].bytes, ReadFile(captures[1]));
  EXPECT_EQ(photos[1].bytes, ReadFile(captures[2]));
  for (const sandbox::Photo& photo : photos) EXPECT_EQ(photo.title, "Typed once");
  EXPECT_EQ(noted.windows, 1);
  EXPECT_EQ(clipboard.texts,
            std::vector<std::string>{PageOf(photos[0].id) + "\n" + PageOf(photos[1].id)});
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_NE(boxes.messages[0].text.find(captures[0]), std::string::npos);
}

}  // namespace
