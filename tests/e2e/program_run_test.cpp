// The built Klipso2Flickr, started the way a capture tool or a desktop menu starts it: its own
// process, its own environment (the user's folders in a temporary home), configuration from
// KLIPSO2FLICKR_* variables or the user's file, against the sandbox service started here so the
// test sees what the service stored. Runs without windows use the offscreen platform; runs that
// show windows get a private X server, and xdotool answers them as a user would, by keyboard.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "clipboard_manager.h"
#include "clipboard_paster.h"
#include "flickr-sandbox/sandbox_service.h"
#include "settings/settings_file.h"
#include "support/private_bus.h"
#include "wayland_session.h"
#include "x_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTimeout = 60s;     // a run that takes longer hangs: it is killed
constexpr auto kWindowTimeout = 30s;  // for a window to come up

const char kProgramTitle[] = "^Klipso to Flickr$";  // message boxes
const char kAuthorizationTitle[] = "^Klipso to Flickr Authorization$";
const char kOptionsTitle[] = "^Klipso to Flickr Output Options$";

// The values a user saved for silent uploads. The title is not ASCII: it travels as UTF-8 from
// the file to the service.
const char kTitle[] = "Release notes \xE2\x80\x93 draft";
const char kDescription[] = "The new options dialog";
const char kTags[] = "klipso \"release notes\" ui";

// A settings file as the program writes it: CRLF, one tab of indentation, the token in clear
// text (which the program accepts on reading).
std::string SettingsText(const std::string& token, const std::string& title,
                         const std::string& dialogShow) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n"
         "\t<authtoken>" +
         token + "</authtoken>\r\n\t<title>" + title +
         "</title>\r\n"
         "\t<description>" +
         kDescription + "</description>\r\n\t<tags>" + kTags +
         "</tags>\r\n"
         "\t<set>Screenshots</set>\r\n"
         "\t<dialog show=\"" +
         dialogShow +
         "\" />\r\n"
         "\t<clipboard type=\"3\" />\r\n"
         "\t<privacy type=\"1\" friends=\"1\" family=\"0\" />\r\n"
         "\t<screenshotsset hide=\"0\" />\r\n"
         "</userdefaults>\r\n";
}

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<sandbox::SandboxService>(sandbox::SandboxOptions{});
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    token = service->IssueToken(service->DefaultUser().nsid, "write");

    char pattern[] = "/tmp/klipso-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    for (const fs::path& made :
         {Home(), ConfigHome() / "Vantorix" / "Klipso", DataHome(), RuntimeFolder(), BinFolder()})
      fs::create_directories(made);
    fs::permissions(RuntimeFolder(), fs::perms::owner_all, fs::perm_options::replace);

    // A blank in the name, as capture tools' names have; it arrives as one argument.
    capture = folder / "capture one.png";
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    ASSERT_TRUE(image.save(QString::fromStdString(capture.string()), "PNG"));

    InstallUrlHandler(false);

    variables = {
        {"HOME", Home().string()},
        {"XDG_CONFIG_HOME", ConfigHome().string()},
        {"XDG_DATA_HOME", DataHome().string()},
        {"XDG_RUNTIME_DIR", RuntimeFolder().string()},
        // The stand-in URL handler comes first, and no browser is named: no browser starts.
        {"PATH", BinFolder().string() + ":/usr/bin:/bin"},
        {"BROWSER", ""},
        {"LANG", "C.UTF-8"},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"KLIPSO2FLICKR_API_KEY", service->ApiKey()},
        {"KLIPSO2FLICKR_SHARED_SECRET", service->SharedSecret()},
        {"KLIPSO2FLICKR_API_HOST", service->BaseUrl()},
        {"KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS", "0"},
    };
  }

  void TearDown() override {
    program.Stop();
    // What the run left in sessions of their own: a clipboard keeper, wl-copy.
    if (!folder.empty()) e2e::KillProcessesWithEnvironment(Marker());
    if (service) service->Stop();
    if (!folder.empty()) fs::remove_all(folder);
  }

  fs::path Home() const { return folder / "home"; }
  fs::path ConfigHome() const { return folder / "config"; }
  fs::path DataHome() const { return folder / "data"; }
  fs::path RuntimeFolder() const { return folder / "runtime"; }
  fs::path BinFolder() const { return folder / "bin"; }
  fs::path SettingsFile() const {
    return ConfigHome() / "Vantorix" / "Klipso" / "flickrsettings.xml";
  }
  fs::path KeyFolder() const { return DataHome() / "Vantorix" / "Klipso"; }
  fs::path OutputFile() const { return folder / "program-output.txt"; }
  fs::path StandardOutputFile() const { return folder / "program-stdout.txt"; }
  // In the environment of the program and of whatever it leaves running.
  std::string Marker() const { return "HOME=" + Home().string(); }
  fs::path OpenedPages() const { return folder / "opened-pages.txt"; }
  fs::path BrowserPages() const { return folder / "browser-pages.txt"; }

  // The folders the run resolves from XDG_CONFIG_HOME and XDG_DATA_HOME, for the program's own
  // settings code: a pair stored through it is sealed with the key file the run reads.
  settings::SettingsLocation Location() const {
    return {(ConfigHome() / "Vantorix" / "Klipso").string() + "/", KeyFolder().string() + "/"};
  }

  // The desktop's URL handler notes the pages the program opens. As a browser it also loads
  // them, following the service's redirect back to the program, and notes the page the
  // browser ends up showing.
  void InstallUrlHandler(bool asBrowser) {
    const fs::path handler = BinFolder() / "xdg-open";
    std::ofstream script(handler);
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << OpenedPages().string() << "'\n";
    if (asBrowser) {
      // The browser comes back before the handler returns, as with handlers that wait for it:
      // the program must already expect the return by then.
      script << "curl -sfL --max-time 10 \"$1\" >> '" << BrowserPages().string()
             << "' </dev/null 2>/dev/null\n";
    }
    script.close();
    fs::permissions(handler, fs::perms::owner_all);
  }

  // Runs under OAuth against the sandbox's authorization and upload addresses.
  void UseOAuth(const std::string& callback) {
    variables["KLIPSO2FLICKR_AUTH_SCHEME"] = "oauth";
    variables["KLIPSO2FLICKR_UPLOAD_HOST"] = service->UploadBaseUrl();
    variables["KLIPSO2FLICKR_AUTH_HOST"] = service->BaseUrl();
    variables["KLIPSO2FLICKR_AUTH_CALLBACK"] = callback;
  }

  // The details SettingsText holds for a silent run, with a protected OAuth pair, saved by the
  // program's own settings code.
  void StoreSilentSettingsWithPair(const sandbox::OAuthToken& access) {
    settings::UploadOptions options;
    options.title = kTitle;
    options.description = kDescription;
    options.tags = kTags;
    options.alwaysDisplay = 0;
    options.clipboard = settings::ClipboardChoice::PageUrl;
    options.privacy = settings::Privacy::Private;
    options.friends = 1;
    options.family = 0;
    std::string set = "Screenshots";
    std::string storedToken = access.token;
    std::string storedSecret = access.secret;
    settings::SettingsDialog view{.options = options, .setChoice = set, .authToken = storedToken};
    view.authTokenSecret = &storedSecret;
    settings::SaveSettings(view, Location());
  }

  // The pair the settings file holds, read as the program reads it under OAuth.
  sandbox::OAuthToken StoredPair() const {
    settings::UploadOptions options;
    std::string set;
    sandbox::OAuthToken pair;
    settings::SettingsDialog view{.options = options, .setChoice = set, .authToken = pair.token};
    view.authTokenSecret = &pair.secret;
    EXPECT_TRUE(settings::LoadSettings(view, Location()));
    return pair;
  }

  void WriteSettings(const std::string& text) {
    std::ofstream(SettingsFile(), std::ios::binary) << text;
  }

  // Starts the program with the capture path as its one argument, or with none. Through a
  // pipe, its standard output goes to StandardOutputFile() as a script reads it, and the run
  // ends only once nothing holds that pipe any more.
  void StartProgram(bool withCapture, bool outputThroughPipe = false) {
    StartProgramAs(program, withCapture, OutputFile(), outputThroughPipe);
  }
  // The same into another process, with its output in another file.
  void StartProgramAs(ChildProcess& child, bool withCapture, const fs::path& outputFile,
                      bool outputThroughPipe = false) {
    e2e::ChildOptions options;
    options.arguments = runAs;
    if (outputThroughPipe) {
      for (const char* word :
           {"/bin/bash", "-c",
            "out=$1; shift; set -o pipefail; \"$0\" \"$@\" | /usr/bin/cat > \"$out\""})
        options.arguments.push_back(word);
      options.arguments.push_back(KLIPSO2FLICKR_BINARY);
      options.arguments.push_back(StandardOutputFile().string());
    } else {
      options.arguments.push_back(KLIPSO2FLICKR_BINARY);
    }
    if (withCapture) options.arguments.push_back(capture.string());
    for (const auto& [name, value] : variables) options.environment.push_back(name + "=" + value);
    options.outputFile = outputFile;
    std::string error;
    ASSERT_TRUE(child.Start(options, &error)) << error;
  }

  fs::path HistoryFile() const {
    return DataHome() / "Vantorix" / "Klipso" / "upload-history.jsonl";
  }

  // The upload history's lines, each read as JSON.
  std::vector<QJsonObject> HistoryLines() const {
    std::vector<QJsonObject> lines;
    std::istringstream in(e2e::ReadWholeFile(HistoryFile()));
    for (std::string line; std::getline(in, line);) {
      QJsonParseError error;
      const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
      EXPECT_TRUE(json.isObject()) << error.errorString().toStdString() << ": " << line;
      lines.push_back(json.object());
    }
    return lines;
  }

  // The image the HTML snippet, the Markdown and the BBCode links show.
  std::string MediumImageUrl(const sandbox::Photo& photo) const {
    return service->BaseUrl() + "/static/" + photo.server + "/" + photo.id + "_" + photo.secret +
           ".jpg";
  }

  // The exit status, or -1 when the run had to be killed.
  int WaitForExit() { return program.WaitFor(kRunTimeout).value_or(-1); }

  std::string ProgramOutput() const {
    return "\nprogram output:\n" + e2e::ReadWholeFile(OutputFile());
  }

  std::size_t CountRequests(const std::string& method) const {
    const auto requests = service->Requests();
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(),
        [&](const sandbox::LoggedRequest& request) { return request.method == method; }));
  }
  // Requests for the method the service answered "ok": the account's calls go out side by side,
  // and those asked beside a token that was then refused fail.
  std::size_t CountAnswered(const std::string& method) const {
    const auto requests = service->Requests();
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const sandbox::LoggedRequest& request) {
          return request.method == method && request.stat == "ok";
        }));
  }
  // Waits until the options dialog has the whole account: each of its calls answered "ok".
  void WaitForTheAccount(const std::vector<std::string>& calls) {
    const auto deadline = Clock::now() + kWindowTimeout;
    auto answered = [&] {
      return std::all_of(calls.begin(), calls.end(),
                         [&](const std::string& call) { return CountAnswered(call) > 0; });
    };
    while (!answered() && program.Running() && Clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
  }
  std::size_t CountUploads() const {
    const auto requests = service->Requests();
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(),
        [](const sandbox::LoggedRequest& request) { return request.path == "/services/upload/"; }));
  }

  // The one photo of the run carries the saved details and sits alone in a new "Screenshots"
  // set; its page address was asked for.
  void ExpectUploadedWithSavedDetails() {
    const auto photos = service->Photos();
    ASSERT_EQ(photos.size(), 1u);
    const sandbox::Photo& photo = photos[0];
    EXPECT_EQ(photo.title, kTitle);
    EXPECT_EQ(photo.description, kDescription);
    EXPECT_EQ(photo.tags, kTags);
    EXPECT_FALSE(photo.isPublic);
    EXPECT_TRUE(photo.isFriend);
    EXPECT_FALSE(photo.isFamily);
    EXPECT_EQ(photo.fileName, "capture one.png");
    EXPECT_EQ(photo.bytes, e2e::ReadWholeFile(capture));

    const auto sets = service->Photosets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].title, "Screenshots");
    EXPECT_EQ(sets[0].description, "Klipso Screenshots");
    EXPECT_EQ(sets[0].primary, photo.id);
    EXPECT_EQ(sets[0].photoIds, std::vector<std::string>{photo.id});
    EXPECT_EQ(CountRequests("flickr.photosets.addPhoto"), 0u) << "the set was made around it";
    EXPECT_EQ(CountRequests("flickr.urls.getUserPhotos"), 1u);
  }

  std::string PageUrl(const std::string& photoId) const {
    return service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" + photoId;
  }

  std::unique_ptr<sandbox::SandboxService> service;
  std::string token;
  fs::path folder;
  fs::path capture;
  std::map<std::string, std::string> variables;
  // Words before the program's path that make it run as another user (on Wayland).
  std::vector<std::string> runAs;
  ChildProcess program;
};

// Where the program finds the service and its credentials: the environment, or the user's
// configuration file.
class SilentRun : public ProgramRun, public ::testing::WithParamInterface<bool> {};

TEST_P(SilentRun, UploadsWithTheSavedDetailsAndWritesNoSettings) {
  const fs::path configurationFile = ConfigHome() / "Vantorix" / "Klipso" / "klipso2flickr.conf";
  if (GetParam()) {
    std::ofstream(configurationFile) << "# the sandbox on this machine\n"
                                     << "api_key = " << service->ApiKey() << "\n"
                                     << "shared_secret = " << service->SharedSecret() << "\n"
                                     << "api_host = " << service->BaseUrl() << "\n";
    for (const char* name :
         {"KLIPSO2FLICKR_API_KEY", "KLIPSO2FLICKR_SHARED_SECRET", "KLIPSO2FLICKR_API_HOST"})
      variables.erase(name);
  }
  WriteSettings(SettingsText(token, kTitle, "0"));
  const std::string before = e2e::ReadWholeFile(SettingsFile());

  StartProgram(true);
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();

  ExpectUploadedWithSavedDetails();
  EXPECT_EQ(e2e::ReadWholeFile(SettingsFile()), before);
  for (const auto& entry : fs::directory_iterator(SettingsFile().parent_path())) {
    EXPECT_TRUE(entry.path() == SettingsFile() || entry.path() == configurationFile)
        << entry.path() << " was written beside the settings";
  }
  EXPECT_FALSE(fs::exists(KeyFolder() / "token.key")) << "no token was stored";
}

INSTANTIATE_TEST_SUITE_P(Configuration, SilentRun, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "FromTheUsersFile" : "FromTheEnvironment";
                         });

// Under OAuth the upload goes to the upload address, and every request is signed with the
// stored pair instead of the old scheme's api_sig.
TEST_F(ProgramRun, SilentRunUnderOAuthSignsEverythingAndUploadsToTheUploadAddress) {
  ASSERT_FALSE(service->UploadBaseUrl().empty());
  UseOAuth("loopback");
  StoreSilentSettingsWithPair(service->IssueOAuthToken(service->DefaultUser().nsid));
  const std::string before = e2e::ReadWholeFile(SettingsFile());
  ASSERT_NE(before.find("<dialog show=\"0\" />"), std::string::npos) << before;

  StartProgram(true);
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();

  ExpectUploadedWithSavedDetails();
  EXPECT_EQ(e2e::ReadWholeFile(SettingsFile()), before);
  EXPECT_TRUE(e2e::ReadWholeFile(OpenedPages()).empty()) << "no authorization was needed";
  const std::string uploadHost = "127.0.0.1:" + std::to_string(service->UploadPort());
  for (const sandbox::LoggedRequest& request : service->Requests()) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.oauthProblem, "");
    EXPECT_EQ(request.stat, "ok");
    EXPECT_EQ(request.Query("api_sig") + request.Field("api_sig"), "");
    EXPECT_EQ(request.Query("auth_token") + request.Field("auth_token"), "");
    EXPECT_NE(request.Query("oauth_signature") + request.Field("oauth_signature"), "");
    std::string host;
    for (const auto& [name, value] : request.headers) {
      if (name == "Host") host = value;
    }
    EXPECT_EQ(host == uploadHost, request.path == "/services/upload/") << host;
  }
  EXPECT_EQ(CountUploads(), 1u);
}

// The built program against a service that loses the upload's answer after storing the photo, or
// answers 502 once: it tries again after its own pause, and the run ends as if nothing had
// happened: one photo, alone in one new set, its page in the history.
TEST_F(ProgramRun, AnUploadWhoseAnswerIsLostOrRefusedOnceIsTriedAgainWithoutADuplicate) {
  // In this order: the first run's photo, deleted before the second, is no live duplicate.
  const sandbox::Fault faults[] = {{.httpStatus = 502, .times = 1},
                                   {.loseAnswer = true, .times = 1}};
  for (const sandbox::Fault& fault : faults) {
    SCOPED_TRACE(fault.loseAnswer ? "answer lost" : "502 once");
    for (const sandbox::Photo& photo : service->Photos()) service->DeletePhoto(photo.id);
    service->ClearRequests();
    WriteSettings(SettingsText(token, kTitle, "0"));
    service->SetFault("/services/upload/", fault);

    StartProgram(true);
    EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();
    program.Stop();

    ExpectUploadedWithSavedDetails();
    EXPECT_EQ(CountUploads(), 2u);
    const std::vector<QJsonObject> lines = HistoryLines();
    ASSERT_FALSE(lines.empty());
    const std::string photo = service->Photos().empty() ? "" : service->Photos()[0].id;
    EXPECT_EQ(lines.back()["photo_id"].toString().toStdString(), photo);
    EXPECT_EQ(lines.back()["page_url"].toString().toStdString(),
              service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" + photo);
  }
}

// Two captures uploaded at the same moment each leave their whole line in the history, and a
// later run adds its own; the last link is one shell line away.
TEST_F(ProgramRun, HistoryKeepsEveryUploadEvenWhenRunsEndTogether) {
  WriteSettings(SettingsText(token, kTitle, "0"));
  ChildProcess second;
  StartProgram(true);
  StartProgramAs(second, true, folder / "second-output.txt");
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();
  EXPECT_EQ(second.WaitFor(kRunTimeout).value_or(-1), 0)
      << e2e::ReadWholeFile(folder / "second-output.txt");
  program.Stop();
  StartProgram(true);
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();

  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 3u);
  const std::vector<QJsonObject> lines = HistoryLines();
  ASSERT_EQ(lines.size(), 3u) << e2e::ReadWholeFile(HistoryFile());
  std::set<std::string> recorded;
  for (const QJsonObject& line : lines) {
    const std::string id = line["photo_id"].toString().toStdString();
    recorded.insert(id);
    EXPECT_EQ(line["page_url"].toString().toStdString(), PageUrl(id));
    EXPECT_EQ(line["title"].toString().toStdString(), kTitle);
    EXPECT_EQ(line["capture_path"].toString().toStdString(), capture.string());
    EXPECT_EQ(line["set_title"].toString(), "Screenshots");
    EXPECT_EQ(line["privacy"].toString(), "friends");
    EXPECT_TRUE(line["image_url"].isNull()) << "the page link needs no image";
  }
  EXPECT_EQ(recorded.size(), 3u);
  EXPECT_EQ(lines.back()["photo_id"].toString().toStdString(), photos.back().id);
  EXPECT_EQ(fs::status(HistoryFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(e2e::ReadWholeFile(HistoryFile()).find(token), std::string::npos);

  // As the README shows it.
  if (e2e::FindProgram("jq", "/usr/bin:/bin")) {
    const auto last = e2e::RunToEnd(
        {"/bin/sh", "-c", "tail -n1 \"$1\" | jq -r .page_url", "sh", HistoryFile().string()},
        {"PATH=/usr/bin:/bin"}, 10s);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->output, PageUrl(photos.back().id) + "\n");
  }
}

// Runs that show windows: one X server for the suite.
class DesktopRun : public ProgramRun {
 protected:
  static void SetUpTestSuite() {
    skipReason.clear();
    startError.clear();
    for (const char* tool : {"Xvfb", "xdotool", "xmodmap"}) {
      if (!e2e::FindProgram(tool, "/usr/bin:/bin")) {
        skipReason = std::string(tool) + " is not installed (scripts/install-deps.sh installs it)";
        return;
      }
    }
    display = new e2e::XvfbDisplay;
    std::string error;
    if (!display->Start(&error)) startError = "the X server did not start: " + error;
    if (const char* manager = std::getenv("KLIPSO_E2E_WINDOW_MANAGER"); manager && *manager) {
      windowManager = new e2e::ChildProcess;
      e2e::ChildOptions options;
      options.arguments = {manager};
      options.environment = {"DISPLAY=" + display->Name(), "PATH=/usr/bin:/bin",
                             std::string("HOME=") + std::getenv("HOME")};
      if (!windowManager->Start(options, &error)) startError = "no window manager: " + error;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  static void TearDownTestSuite() {
    delete windowManager;
    windowManager = nullptr;
    delete display;
    display = nullptr;
  }

  void SetUp() override {
    if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    ASSERT_TRUE(startError.empty()) << startError;
    ProgramRun::SetUp();
    variables["QT_QPA_PLATFORM"] = "xcb";
    variables["DISPLAY"] = display->Name();
    desktop = std::make_unique<e2e::Desktop>(display->Name());
  }

  // Waits for the window and presses the keys in it; fails the test when it never comes.
  void Answer(const char* titlePattern, const std::vector<std::string>& keys) {
    const auto window = desktop->WaitForWindow(titlePattern, program, kWindowTimeout);
    ASSERT_TRUE(window) << "no window " << titlePattern << ProgramOutput();
    ASSERT_TRUE(desktop->PressKeys(*window, keys)) << desktop->LastError();
  }

  // In the options dialog: Alt+I (the title's mnemonic), the typed text replacing the old
  // default, then Return on the default button (Save Settings in settings-only mode).
  void TypeTitleAndSaveSettings(const std::string& window, const std::string& title) {
    ASSERT_TRUE(desktop->PressKeys(window, {"alt+i", "ctrl+a"})) << desktop->LastError();
    ASSERT_TRUE(desktop->Type(window, title)) << desktop->LastError();
    ASSERT_TRUE(desktop->PressKeys(window, {"Return"})) << desktop->LastError();
  }

  static e2e::XvfbDisplay* display;
  static e2e::ChildProcess* windowManager;
  static std::string skipReason;
  static std::string startError;
  std::unique_ptr<e2e::Desktop> desktop;
};

e2e::XvfbDisplay* DesktopRun::display = nullptr;
e2e::ChildProcess* DesktopRun::windowManager = nullptr;
std::string DesktopRun::skipReason;
std::string DesktopRun::startError;

TEST_F(DesktopRun, RefusedUploadIsReportedAndStoresNothing) {
  WriteSettings(SettingsText(token, kTitle, "0"));
  const std::string before = e2e::ReadWholeFile(SettingsFile());
  service->SetFault("/services/upload/", {.errorCode = 5});

  StartProgram(true);
  Answer(kProgramTitle, {"Return"});  // "Couldn't upload file. ..."
  EXPECT_EQ(WaitForExit(), 1) << ProgramOutput();

  EXPECT_EQ(CountUploads(), 1u) << "one attempt per silent run";
  EXPECT_TRUE(service->Photos().empty());
  EXPECT_TRUE(service->Photosets().empty());
  EXPECT_EQ(CountRequests("flickr.urls.getUserPhotos"), 0u);
  EXPECT_EQ(e2e::ReadWholeFile(SettingsFile()), before);
}

TEST_F(DesktopRun, SilentRunWithARefusedTokenAuthorizesAndStoresTheNewToken) {
  WriteSettings(SettingsText("refused-token", kTitle, "0"));
  const std::string before = e2e::ReadWholeFile(SettingsFile());
  // The user agrees on the service's page the moment it opens.
  service->SetAutoAuthorize(true);
  const fs::path opened = OpenedPages();

  StartProgram(true);
  Answer(kAuthorizationTitle, {"Return"});  // Start Authorization...
  const auto deadline = Clock::now() + kWindowTimeout;
  while (e2e::ReadWholeFile(opened).empty() && program.Running() && Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  const std::string page = e2e::ReadWholeFile(opened);
  ASSERT_TRUE(page.starts_with(service->BaseUrl() + "/services/auth/?")) << page << ProgramOutput();
  EXPECT_NE(page.find("perms=write"), std::string::npos) << page;
  Answer(kAuthorizationTitle, {"Return"});  // Continue
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();

  ExpectUploadedWithSavedDetails();
  // The upload went out under the token this run obtained.
  std::string usedToken;
  for (const sandbox::LoggedRequest& request : service->Requests()) {
    if (request.path == "/services/upload/") usedToken = request.Field("auth_token");
  }
  EXPECT_FALSE(usedToken.empty());
  EXPECT_NE(usedToken, "refused-token");

  // The new token is stored, protected, for the next silent run; no other byte changed.
  const std::string after = e2e::ReadWholeFile(SettingsFile());
  const std::string head = before.substr(0, before.find("refused-token"));
  const std::string tail = before.substr(before.find("</authtoken>"));
  EXPECT_TRUE(after.starts_with(head) && after.ends_with(tail)) << after;
  EXPECT_EQ(after.find(usedToken), std::string::npos) << "stored protected";
  settings::UploadOptions options;
  std::string set;
  std::string stored;
  settings::SettingsDialog view{.options = options, .setChoice = set, .authToken = stored};
  EXPECT_TRUE(settings::LoadSettings(view, Location()));
  EXPECT_EQ(stored, usedToken);
}

// A silent run whose stored token the service refuses, under OAuth without a way back to the
// program: the user types the code the service shows. Enter in the code box finishes the
// authorization and the capture goes up; Escape there calls it off, and then nothing is uploaded
// with the refused token: the run says it is not authorized.
TEST_F(DesktopRun, TheCodeTypedWithEnterAuthorizesAndACancelledAuthorizationUploadsNothing) {
  if (!e2e::FindProgram("curl", "/usr/bin:/bin"))
    GTEST_SKIP() << "curl is not installed (it stands in for the browser)";
  UseOAuth("oob");
  service->SetAutoAuthorize(true);  // the user agrees the moment the page opens
  InstallUrlHandler(true);
  struct Case {
    const char* what;
    const char* lastKey;
    int exitStatus;
    std::size_t uploads;
  };
  const Case cases[] = {
      {"Enter in the code box", "Return", 0, 1},
      {"Escape in the code box", "Escape", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings(SettingsText("refused-token", kTitle, "0"));
    fs::remove(BrowserPages());
    service->ClearRequests();
    StartProgram(true);
    Answer(kAuthorizationTitle, {"Return"});  // Start Authorization...
    std::smatch code;
    const std::regex shown("id=\"verifier\">([0-9-]+)<");
    const auto deadline = Clock::now() + kWindowTimeout;
    std::string page;
    while (!std::regex_search(page = e2e::ReadWholeFile(BrowserPages()), code, shown) &&
           program.Running() && Clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(code.empty()) << page << ProgramOutput();
    const auto window = desktop->WaitForWindow(kAuthorizationTitle, program, kWindowTimeout);
    ASSERT_TRUE(window) << ProgramOutput();
    // The code box has the focus once it shows.
    ASSERT_TRUE(desktop->Type(*window, code[1].str())) << desktop->LastError();
    ASSERT_TRUE(desktop->PressKeys(*window, {c.lastKey})) << desktop->LastError();
    if (c.exitStatus != 0) {
      const auto box = desktop->WaitForWindow(kProgramTitle, program, kWindowTimeout);
      ASSERT_TRUE(box) << "the run says why nothing was uploaded" << ProgramOutput();
      ASSERT_TRUE(desktop->PressKeys(*box, {"Return"})) << desktop->LastError();
    }
    EXPECT_EQ(WaitForExit(), c.exitStatus) << ProgramOutput();
    EXPECT_EQ(CountUploads(), c.uploads);
  }
}

// Whatever takes the authorization page (the desktop's handler, or a browser when the handler
// fails) logs on its standard output and error, as browsers do, the address it comes back to
// with the OAuth verifier included, and stays up. None of that reaches the run's output, where
// the link goes alone, and a script's `link=$(Klipso2Flickr shot.png)` returns as the program
// ends, not when the browser does.
TEST_F(DesktopRun, PageOpenerWritesNothingIntoTheLinkAndHoldsNoStreamOfTheRun) {
  if (!e2e::FindProgram("curl", "/usr/bin:/bin"))
    GTEST_SKIP() << "curl is not installed (it stands in for the browser)";
  const fs::path browser = BinFolder() / "chatty-browser";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << OpenedPages().string()
                         << "'\necho \"browser: opening $1\"\n"
                         << "curl -sfL --max-time 10 -o /dev/null -w 'browser: back at "
                            "%{url_effective}\\n' \"$1\" </dev/null >&2\n"
                         << "exec /bin/sleep 300\n";
  fs::permissions(browser, fs::perms::owner_all);
  struct Case {
    const char* name;
    bool handler;  // the browser is the desktop's handler, or comes after a handler that fails
  };
  const Case cases[] = {{"the desktop's handler", true}, {"a browser", false}};
  // A silent run under OAuth, whose old token does not count: the authorization dialog comes up,
  // and the browser returns to the program on its own once the user agreed.
  UseOAuth("loopback");
  service->SetAutoAuthorize(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(OpenedPages());
    fs::remove(BinFolder() / "xdg-open");
    if (c.handler) {
      fs::copy_file(browser, BinFolder() / "xdg-open");
    } else {
      std::ofstream(BinFolder() / "xdg-open") << "#!/bin/sh\nexit 4\n";
      fs::permissions(BinFolder() / "xdg-open", fs::perms::owner_all);
      variables["BROWSER"] = browser.string();
    }
    WriteSettings(SettingsText(token, kTitle, "0"));

    StartProgram(true, true);
    Answer(kAuthorizationTitle, {"Return"});  // Start Authorization...
    EXPECT_EQ(WaitForExit(), 0) << "the run's output stays open" << ProgramOutput();
    EXPECT_TRUE(e2e::ReadWholeFile(OpenedPages())
                    .starts_with(service->BaseUrl() + "/services/oauth/authorize?"))
        << e2e::ReadWholeFile(OpenedPages());
    EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()),
              PageUrl(service->Photos().back().id) + "\n");
    EXPECT_EQ(ProgramOutput().find("browser:"), std::string::npos) << ProgramOutput();
    program.Stop();
    e2e::KillProcessesWithEnvironment(Marker());
  }
}

// A dotfiles set-up: the settings file is a link into the user's dotfiles, where a write that
// was killed once left its temporary file. Return, pressed as soon as the options dialog is up,
// uploads (the focus starts in the title, not on Change Authorization); saving the choices after
// the upload goes through the link into its target and clears the abandoned file away.
TEST_F(DesktopRun, ReturnAtOnceUploadsAndTheSettingsGoThroughTheirLink) {
  const fs::path dotfiles = folder / "dotfiles";
  fs::create_directories(dotfiles);
  const fs::path target = dotfiles / "klipso.xml";
  std::ofstream(target, std::ios::binary) << SettingsText(token, kTitle, "1");
  fs::create_symlink(target, SettingsFile());
  const fs::path abandoned = dotfiles / ".klipso.xml.k1LLed";
  std::ofstream(abandoned) << SettingsText(token, kTitle, "1");

  StartProgram(true);
  Answer(kOptionsTitle, {"Return"});
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();

  ExpectUploadedWithSavedDetails();
  EXPECT_TRUE(fs::is_symlink(SettingsFile()));
  EXPECT_EQ(fs::read_symlink(SettingsFile()), target);
  const std::string saved = e2e::ReadWholeFile(target);
  EXPECT_NE(saved.find("\t<dialog show=\"1\" />\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find(token), std::string::npos) << "written anew, the token protected";
  EXPECT_FALSE(fs::exists(abandoned));
}

// The usual run from a capture tool: the options dialog comes up with the saved details, the
// user changes the title and presses Upload.
TEST_F(DesktopRun, InteractiveRunUploadsWhatIsTypedIntoTheDialog) {
  WriteSettings(SettingsText(token, "Old default", "1"));

  StartProgram(true);
  const auto window = desktop->WaitForWindow(kOptionsTitle, program, kWindowTimeout);
  ASSERT_TRUE(window) << ProgramOutput();
  ASSERT_TRUE(desktop->PressKeys(*window, {"alt+i", "ctrl+a"})) << desktop->LastError();
  ASSERT_TRUE(desktop->Type(*window, kTitle)) << desktop->LastError();
  ASSERT_TRUE(desktop->PressKeys(*window, {"alt+u"})) << desktop->LastError();  // Upload
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();

  ExpectUploadedWithSavedDetails();
  // The upload succeeded, so "dialog show" was saved: the file was written anew, the token in it
  // protected.
  const std::string saved = e2e::ReadWholeFile(SettingsFile());
  EXPECT_NE(saved.find("\t<dialog show=\"1\" />\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find(token), std::string::npos) << saved;
}

TEST_F(DesktopRun, SettingsOnlyRunSavesTheTypedDefaultsAndUploadsNothing) {
  WriteSettings(SettingsText(token, "Old default", "1"));

  StartProgram(false);
  const auto window = desktop->WaitForWindow(kOptionsTitle, program, kWindowTimeout);
  ASSERT_TRUE(window) << ProgramOutput();
  TypeTitleAndSaveSettings(*window, "New default");
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();

  EXPECT_EQ(CountUploads(), 0u);
  EXPECT_TRUE(service->Photos().empty());
  const std::string saved = e2e::ReadWholeFile(SettingsFile());
  EXPECT_NE(saved.find("\t<title>New default</title>\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\t<description>The new options dialog</description>\r\n"),
            std::string::npos)
      << saved;
  EXPECT_EQ(saved.find(token), std::string::npos) << "the token is stored protected";
  EXPECT_TRUE(fs::exists(KeyFolder() / "token.key"));
}

// Tab into a group of radio buttons lands on its checked button, as in the dialogs the options
// dialog comes from, so Space there keeps the user's choice. The saved privacy is Public, the
// second button of its group; Tab comes from BBCode (Alt+B), the control right before the group.
// Qt would land on the group's first button, or on the one that last had the focus: a press on
// Private let go beside it gives Private the focus without checking it.
TEST_F(DesktopRun, TabIntoARadioGroupLandsOnItsCheckedButton) {
  struct Case {
    const char* what;
    bool pressOnPrivateLetGoBeside;
  };
  const Case cases[] = {
      {"no button of the group had the focus", false},
      {"the unchecked button had the focus", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string settings = SettingsText(token, "Old default", "1");
    const std::string privateChoice = "<privacy type=\"1\"";
    settings.replace(settings.find(privateChoice), privateChoice.size(), "<privacy type=\"2\"");
    WriteSettings(settings);
    service->ClearRequests();

    StartProgram(false);
    const auto window = desktop->WaitForWindow(kOptionsTitle, program, kWindowTimeout);
    ASSERT_TRUE(window) << ProgramOutput();
    // Save Settings waits for the account.
    WaitForTheAccount(
        {"flickr.auth.checkToken", "flickr.people.getUploadStatus", "flickr.photosets.getList"});
    if (c.pressOnPrivateLetGoBeside) {
      const auto size = desktop->SizeOf(*window);
      ASSERT_TRUE(size) << desktop->LastError();
      // A place given in the units of the dialog's template, 392 x 254 of them.
      const auto at = [&](int x, int y) {
        return e2e::Desktop::Point{x * size->x / 392, y * size->y / 254};
      };
      ASSERT_TRUE(desktop->Drag(*window, at(210, 147), at(330, 150))) << desktop->LastError();
    }
    ASSERT_TRUE(desktop->PressKeys(*window, {"alt+b", "Tab", "space", "Return"}))
        << desktop->LastError();
    EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();

    const std::string saved = e2e::ReadWholeFile(SettingsFile());
    EXPECT_NE(saved.find("\t<clipboard type=\"6\" />\r\n"), std::string::npos)
        << "BBCode, its mnemonic reached the dialog\n"
        << saved;
    EXPECT_NE(saved.find("\t<privacy type=\"2\" "), std::string::npos) << "still Public\n" << saved;
  }
}

// A user of the old scheme turns to OAuth: the old token does not count, the options dialog
// sends them to authorization, the browser returns to the program's loopback address, and the
// saved settings hold the new pair, protected.
TEST_F(DesktopRun, SettingsOnlyRunUnderOAuthAuthorizesThroughTheLoopbackAndSavesThePair) {
  if (!e2e::FindProgram("curl", "/usr/bin:/bin"))
    GTEST_SKIP() << "curl is not installed (it stands in for the browser)";
  WriteSettings(SettingsText(token, "Old default", "1"));
  UseOAuth("loopback");
  service->SetAutoAuthorize(true);  // the user agrees the moment the page opens
  InstallUrlHandler(true);

  StartProgram(false);
  Answer(kAuthorizationTitle, {"Return"});  // Start Authorization...
  // The options dialog shows the account once the new pair's limits and sets are in.
  WaitForTheAccount({"flickr.people.getUploadStatus", "flickr.photosets.getList"});
  ASSERT_EQ(CountAnswered("flickr.photosets.getList"), 1u)
      << "opened: " << e2e::ReadWholeFile(OpenedPages())
      << "browser: " << e2e::ReadWholeFile(BrowserPages()) << ProgramOutput();
  const auto window = desktop->WaitForWindow(kOptionsTitle, program, kWindowTimeout);
  ASSERT_TRUE(window) << ProgramOutput();
  TypeTitleAndSaveSettings(*window, "New default");
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();

  const std::string opened = e2e::ReadWholeFile(OpenedPages());
  EXPECT_TRUE(opened.starts_with(service->BaseUrl() + "/services/oauth/authorize?")) << opened;
  EXPECT_NE(e2e::ReadWholeFile(BrowserPages()).find("Klipso to Flickr is authorized"),
            std::string::npos)
      << e2e::ReadWholeFile(BrowserPages());
  EXPECT_EQ(CountUploads(), 0u);
  EXPECT_TRUE(service->Photos().empty());

  const auto issued = service->OAuthTokens();
  ASSERT_EQ(issued.size(), 1u);
  const sandbox::OAuthToken stored = StoredPair();
  EXPECT_EQ(stored.token, issued[0].token);
  EXPECT_EQ(stored.secret, issued[0].secret);
  // The account's details were loaded under the new pair; asked beside the old token's check,
  // they were refused with it.
  for (const char* method : {"flickr.people.getUploadStatus", "flickr.photosets.getList"}) {
    std::size_t underTheNewPair = 0;
    for (const sandbox::LoggedRequest& request : service->Requests()) {
      if (request.method != method) continue;
      const bool newPair = request.Query("oauth_token") == issued[0].token;
      EXPECT_EQ(request.stat, newPair ? "ok" : "fail") << method;
      underTheNewPair += newPair ? 1 : 0;
    }
    EXPECT_EQ(underTheNewPair, 1u) << method;
  }
  const std::string saved = e2e::ReadWholeFile(SettingsFile());
  EXPECT_NE(saved.find("\t<title>New default</title>\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find(issued[0].token), std::string::npos) << "the pair is stored protected";
  EXPECT_EQ(saved.find(issued[0].secret), std::string::npos) << "the pair is stored protected";
  EXPECT_EQ(saved.find(token), std::string::npos) << "the old token is gone";
  EXPECT_TRUE(fs::exists(KeyFolder() / "token.key"));
}

TEST_F(DesktopRun, ConfigurationErrorIsShownAndEndsWithTwo) {
  struct Case {
    const char* what;
    const char* variable;
    const char* value;  // nullptr: not set
  };
  const Case cases[] = {
      {"no API key", "KLIPSO2FLICKR_API_KEY", nullptr},
      {"shared secret too short", "KLIPSO2FLICKR_SHARED_SECRET", "0123456789abcde"},
  };
  if (fs::exists("/etc/klipso2flickr.conf"))
    GTEST_SKIP() << "/etc/klipso2flickr.conf may supply what the cases leave out";
  WriteSettings(SettingsText(token, kTitle, "0"));
  const auto complete = variables;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    variables = complete;
    if (c.value)
      variables[c.variable] = c.value;
    else
      variables.erase(c.variable);
    StartProgram(true);
    Answer(kProgramTitle, {"Return"});
    EXPECT_EQ(WaitForExit(), 2) << ProgramOutput();
    EXPECT_TRUE(service->Requests().empty());
    program.Stop();
  }
}

// A token check that fails for a reason other than the token: one message, no authorization,
// the stored token kept, nothing uploaded; a key the service refuses ends with status 2.
TEST_F(DesktopRun, TokenCheckThatIsNotAboutTheTokenStartsNoAuthorization) {
  struct Case {
    const char* what;
    int checkTokenStatus;  // the token check's HTTP status, when not 200
    const char* apiKey;    // the configured key, when not the sandbox's
    int exitCode;
  };
  const Case cases[] = {
      {"service unavailable", 503, nullptr, 1},
      {"API key unknown to the service", 0, "00000000000000000000000000000000", 2},
  };
  const auto complete = variables;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    variables = complete;
    if (c.apiKey) variables["KLIPSO2FLICKR_API_KEY"] = c.apiKey;
    service->ClearFaults();
    if (c.checkTokenStatus != 0)
      service->SetFault("flickr.auth.checkToken", {.httpStatus = c.checkTokenStatus});
    WriteSettings(SettingsText(token, kTitle, "0"));
    const std::string before = e2e::ReadWholeFile(SettingsFile());
    StartProgram(true);
    Answer(kProgramTitle, {"Return"});
    EXPECT_EQ(WaitForExit(), c.exitCode) << ProgramOutput();
    EXPECT_EQ(CountUploads(), 0u);
    EXPECT_EQ(CountRequests("flickr.auth.getfrob"), 0u) << "no authorization was started";
    EXPECT_EQ(e2e::ReadWholeFile(SettingsFile()), before);
    program.Stop();
  }
}

// The program ends as soon as its work is done; the link outlives it. A script reads it on
// standard output (one line, nothing else), and a keeper of ours serves the clipboard until
// another program takes it over, then ends too.
TEST_F(DesktopRun, LinkOutlivesTheProgramOnTheClipboardAndGoesToStandardOutput) {
  if (!e2e::FindProgram("xclip", "/usr/bin:/bin"))
    GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
  WriteSettings(SettingsText(token, kTitle, "0"));
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "600";

  // The pipe ends only when nothing of the program holds its standard output any more.
  StartProgram(true, true);
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 1u);
  const std::string link = PageUrl(photos[0].id);
  EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), link + "\n") << ProgramOutput();

  EXPECT_EQ(desktop->ReadClipboard(), link) << desktop->LastError();
  EXPECT_EQ(e2e::ProcessesWithEnvironment(Marker()).size(), 1u) << "one keeper" << ProgramOutput();

  ChildProcess other;
  ASSERT_TRUE(
      desktop->TakeClipboard("someone else's text", (folder / "other.txt").string(), other));
  EXPECT_TRUE(e2e::WaitUntilNoProcessWithEnvironment(Marker(), 15s))
      << "the keeper ends once another program took the clipboard";
  EXPECT_EQ(desktop->ReadClipboard(), "someone else's text");
}

// The keeper lets go of the link when the hold time passes: the clipboard is then empty.
TEST_F(DesktopRun, KeeperEndsWhenTheHoldTimePasses) {
  if (!e2e::FindProgram("xclip", "/usr/bin:/bin"))
    GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
  WriteSettings(SettingsText(token, kTitle, "0"));
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "2";

  StartProgram(true);
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(desktop->ReadClipboard(), PageUrl(photos[0].id)) << desktop->LastError();

  EXPECT_TRUE(e2e::WaitUntilNoProcessWithEnvironment(Marker(), 20s));
  EXPECT_EQ(desktop->ReadClipboard(), std::nullopt);
}

// With a clipboard manager on the desktop, the link goes to it as the program ends, and no keeper
// of ours stays behind.
TEST_F(DesktopRun, ClipboardManagerGetsTheLinkAndNoKeeperStays) {
  e2e::ClipboardManager manager;
  std::string error;
  ASSERT_TRUE(manager.Start(display->Name(), &error)) << error;
  WriteSettings(SettingsText(token, kTitle, "0"));
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "600";

  StartProgram(true);
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  const std::string link = PageUrl(service->Photos().at(0).id);
  EXPECT_EQ(manager.Saved(), link);
  EXPECT_TRUE(e2e::ProcessesWithEnvironment(Marker()).empty());
  e2e::ClipboardPaster paster;
  ASSERT_TRUE(paster.Connect(display->Name(), &error)) << error;
  EXPECT_EQ(paster.PasteText(0, 5s).text, link) << "the manager serves it";
}

// Another program pastes over and over while the run places its link, hands it to the keeper and
// ends: every paste is answered with the link, by the program or by the keeper; none waits in
// vain or comes back empty. Every other paste carries the time of a user action taken while the
// program served the link, as an application stamps the requests of one paste with the time of
// the key press that asked for it: the keeper serves those too.
TEST_F(DesktopRun, PastesDuringTheHandOverToTheKeeperAreAllAnswered) {
  WriteSettings(SettingsText(token, kTitle, "0"));
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "600";
  e2e::ClipboardPaster paster;
  std::string error;
  ASSERT_TRUE(paster.Connect(display->Name(), &error)) << error;
  // Longer than any owner that answers at all takes on a loaded machine.
  constexpr auto kAnswerWait = 5s;
  constexpr int kPastesAfterTheEnd = 20;

  std::atomic<bool> programEnded{false};
  std::atomic<bool> giveUp{false};
  std::optional<std::string> pasted;  // the first text a paste got: the link
  int whileServed = 0;                // pastes answered after that, before the program ended
  std::vector<std::string> faults;
  std::thread pasting([&] {
    std::uint32_t actionTime = 0;
    int afterTheEnd = 0;
    for (int i = 0; afterTheEnd < kPastesAfterTheEnd && faults.size() < 3 && !giveUp; ++i) {
      const bool ended = programEnded;
      const std::uint32_t time = pasted && i % 2 ? actionTime : 0;
      const e2e::ClipboardPaster::Paste paste = paster.PasteText(time, kAnswerWait);
      if (ended) ++afterTheEnd;
      const std::string when = std::string(ended ? " after" : " before") + " the program ended" +
                               (time ? ", stamped with an earlier time" : "");
      if (paste.outcome == e2e::ClipboardPaster::Paste::Unanswered) {
        faults.push_back("paste " + std::to_string(i) + when + ": no answer");
      } else if (!pasted) {
        if (paste.outcome == e2e::ClipboardPaster::Paste::Text) {
          pasted = paste.text;
          actionTime = paster.ServerTime();
        }
      } else if (paste.outcome != e2e::ClipboardPaster::Paste::Text || paste.text != *pasted) {
        faults.push_back("paste " + std::to_string(i) + when + ": answered with \"" + paste.text +
                         "\" instead of the link");
      } else if (!ended) {
        ++whileServed;
      }
      if (!pasted) std::this_thread::sleep_for(5ms);  // nothing on the clipboard yet
    }
  });

  StartProgram(true);
  const int status = WaitForExit();
  programEnded = true;
  if (status != 0) giveUp = true;
  pasting.join();
  ASSERT_EQ(status, 0) << ProgramOutput();
  EXPECT_EQ(pasted, PageUrl(service->Photos().at(0).id)) << ProgramOutput();
  EXPECT_GT(whileServed, 0) << "the pastes began while the program served the link";
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << ProgramOutput();
}

// xfce4-clipman, a clipboard manager that keeps a history, never answers the request to save the
// clipboard as a program ends. No run waits for it, and each run's link stays on the clipboard,
// the second run's too.
TEST_F(DesktopRun, UnderXfceClipmanEveryRunLeavesItsLinkWithoutWaitingForTheManager) {
  for (const char* tool : {"xfce4-clipman", "dbus-run-session", "xclip"}) {
    if (!e2e::FindProgram(tool, "/usr/bin:/bin"))
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
  }
  // Its own home, apart from the program's (whose leftovers the tests look for by it), and its
  // own session bus, which starts its settings service.
  const fs::path clipmanHome = folder / "clipman-home";
  fs::create_directories(clipmanHome);
  e2e::ChildOptions options;
  options.arguments = {"dbus-run-session", "--", "xfce4-clipman"};
  options.environment = {"PATH=/usr/bin:/bin", "HOME=" + clipmanHome.string(),
                         "DISPLAY=" + display->Name(), "NO_AT_BRIDGE=1", "LANG=C.UTF-8"};
  options.outputFile = folder / "clipman.out";
  ChildProcess clipman;
  std::string error;
  ASSERT_TRUE(clipman.Start(options, &error)) << error;
  e2e::ClipboardPaster watcher;
  ASSERT_TRUE(watcher.Connect(display->Name(), &error)) << error;
  for (const auto until = Clock::now() + kWindowTimeout;
       watcher.Owner("CLIPBOARD_MANAGER") == 0 && clipman.Running() && Clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(watcher.Owner("CLIPBOARD_MANAGER"), 0u) << e2e::ReadWholeFile(options.outputFile);

  WriteSettings(SettingsText(token, kTitle, "0"));
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "600";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    StartProgram(true);
    ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
    EXPECT_EQ(ProgramOutput().find("clipboard manager in a reasonable time"), std::string::npos)
        << ProgramOutput();
    EXPECT_EQ(desktop->ReadClipboard(), PageUrl(service->Photos().back().id))
        << desktop->LastError() << ProgramOutput();
    program.Stop();
  }
}

// In a Wayland session whose compositor wl-copy cannot reach, the failure is reported (a message
// box waits for the user) and nothing is left running for a link that is not there.
TEST_F(DesktopRun, FailedWlCopyIsReported) {
  if (!e2e::FindProgram("wl-copy", "/usr/bin:/bin"))
    GTEST_SKIP() << "wl-copy is not installed (scripts/install-deps.sh installs it)";
  WriteSettings(SettingsText(token, kTitle, "0"));
  variables["WAYLAND_DISPLAY"] = "wayland-gone";  // no such socket in the runtime folder
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "60";

  StartProgram(true, true);
  Answer(kProgramTitle, {"Return"});
  ASSERT_EQ(WaitForExit(), 0) << "the capture was uploaded" << ProgramOutput();
  EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), PageUrl(service->Photos().at(0).id) + "\n");
  EXPECT_TRUE(e2e::ProcessesWithEnvironment(Marker()).empty());
}

// Runs on a headless Wayland compositor, the program and every other client as one user. The
// link goes to wl-copy, which serves it after the program has ended; without wl-copy the
// program falls back to Qt's clipboard, which holds only while a window of ours has the focus.
class WaylandRun : public ProgramRun, public ::testing::WithParamInterface<e2e::Compositor> {
 protected:
  void SetUp() override {
    for (const char* tool : {"wl-copy", "wl-paste"}) {
      if (!e2e::FindProgram(tool, "/usr/bin:/bin"))
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    }
    const char* name = e2e::CompositorName(GetParam());
    std::string error;
    if (!session.Start(GetParam(), &error)) GTEST_SKIP() << name << " cannot start: " << error;
    // Whether a client may set the selection at all on this compositor (a seat without a
    // keyboard takes none: the session gives headless mutter's one).
    if (!session.Copy("probe") || session.Paste() != "probe")
      GTEST_SKIP() << "no client can place a selection on headless " << name << ": "
                   << session.LastError();
    ProgramRun::SetUp();
    variables["QT_QPA_PLATFORM"] = "wayland";
    variables["WAYLAND_DISPLAY"] = session.Display();
    variables["XDG_RUNTIME_DIR"] = session.RuntimeFolder().string();
    runAs = session.RunAs();
  }

  void TearDown() override {
    ProgramRun::TearDown();
    session.Stop();
  }

  void StartOnWayland(bool outputThroughPipe = false) {
    e2e::GiveToUser(folder, session.Uid());
    StartProgram(true, outputThroughPipe);
  }

  // Leaves wl-copy off the program's PATH, as on a system without wl-clipboard.
  void WithoutWlCopy() { variables["PATH"] = BinFolder().string(); }

  // Headless mutter loses the link of an interactive run now and then (about one run in ten,
  // more often on a loaded machine): the run ends with 0, and wl-paste then gives the text that
  // was on the clipboard before it. The cause is not found yet; until it is, these cases run on
  // mutter only when KLIPSO_E2E_MUTTER_INTERACTIVE=1 asks for them, so that a red run says
  // something new. Sway and KWin run them always.
  std::optional<std::string> WhyNotOnThisCompositor() const {
    const char* asked = std::getenv("KLIPSO_E2E_MUTTER_INTERACTIVE");
    if (GetParam() != e2e::Compositor::Mutter || (asked && std::string(asked) == "1"))
      return std::nullopt;
    return "headless mutter loses an interactive run's link now and then (cause not found yet); "
           "KLIPSO_E2E_MUTTER_INTERACTIVE=1 runs it";
  }

  // Why no keys can be typed here, if so. (A test skips itself: GTEST_SKIP in a helper would end
  // only the helper.)
  std::optional<std::string> WhyNoKeys() {
    std::string reason;
    if (session.CanType(&reason)) return std::nullopt;
    return reason;
  }

  // Presses the keys now and then while the program runs, until done() holds.
  template <typename Done>
  bool PressUntil(const std::vector<std::string>& keys, Done done) {
    const auto deadline = Clock::now() + kWindowTimeout;
    while (!done() && program.Running() && Clock::now() < deadline) {
      session.PressKeys(keys);
      for (int i = 0; i < 20 && !done(); ++i) std::this_thread::sleep_for(100ms);
    }
    return done();
  }

  // The interactive run: the options dialog comes up, Alt+U presses Upload.
  void UploadFromTheOptionsDialog() {
    WriteSettings(SettingsText(token, kTitle, "1"));
    StartOnWayland();
    const auto deadline = Clock::now() + kWindowTimeout;
    while (CountRequests("flickr.photosets.getList") == 0 && program.Running() &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(PressUntil({"alt+u"}, [&] { return CountUploads() > 0; }))
        << session.LastError() << ProgramOutput();
  }

  std::string TheLink() const {
    const auto photos = service->Photos();
    return photos.size() == 1 ? PageUrl(photos[0].id) : std::string("(no single photo)");
  }

  // Only wl-copy is left of the run, serving the link; once another client copies, nothing.
  void ExpectOnlyWlCopyLeftUntilAnotherClientCopies() {
    // On a session bus the program's notifier may still be on its way out.
    const auto onlyWlCopy = [&] {
      for (const pid_t pid : e2e::ProcessesWithEnvironment(Marker())) {
        if (e2e::ReadWholeFile("/proc/" + std::to_string(pid) + "/comm") != "wl-copy\n")
          return false;
      }
      return true;
    };
    for (const auto until = Clock::now() + 10s; !onlyWlCopy() && Clock::now() < until;)
      std::this_thread::sleep_for(100ms);
    const auto left = e2e::ProcessesWithEnvironment(Marker());
    EXPECT_FALSE(left.empty()) << "wl-copy serves the link";
    for (const pid_t pid : left) {
      EXPECT_EQ(e2e::ReadWholeFile("/proc/" + std::to_string(pid) + "/comm"), "wl-copy\n");
    }
    ASSERT_TRUE(session.Copy("someone else's text")) << session.LastError();
    EXPECT_TRUE(e2e::WaitUntilNoProcessWithEnvironment(Marker(), 15s));
    EXPECT_EQ(session.Paste(), "someone else's text");
  }

  // The program itself serves the link until another client copies, and then ends.
  void ExpectTheProgramServesTheLinkUntilAnotherClientCopies() {
    const auto deadline = Clock::now() + kWindowTimeout;
    std::optional<std::string> pasted;
    while (program.Running() && Clock::now() < deadline && (pasted = session.Paste()) != TheLink())
      std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pasted, TheLink()) << ProgramOutput();
    ASSERT_TRUE(program.Running()) << "the program serves the link" << ProgramOutput();
    ASSERT_TRUE(session.Copy("someone else's text")) << session.LastError();
    EXPECT_EQ(program.WaitFor(15s), 0) << ProgramOutput();
  }

  e2e::WaylandSession session;
};

TEST_P(WaylandRun, SilentRunLeavesTheLinkWithWlCopyAndEnds) {
  WriteSettings(SettingsText(token, kTitle, "0"));
  StartOnWayland(true);
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  const std::string link = TheLink();
  EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), link + "\n") << ProgramOutput();
  EXPECT_EQ(session.Paste(), link) << session.LastError();
  ExpectOnlyWlCopyLeftUntilAnotherClientCopies();
}

TEST_P(WaylandRun, InteractiveRunLeavesTheLinkWithWlCopyAndEnds) {
  if (const auto why = WhyNotOnThisCompositor()) GTEST_SKIP() << *why;
  if (const auto why = WhyNoKeys()) GTEST_SKIP() << *why;
  UploadFromTheOptionsDialog();
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  EXPECT_EQ(session.Paste(), TheLink()) << session.LastError() << ProgramOutput();
  ExpectOnlyWlCopyLeftUntilAnotherClientCopies();
}

// Without wl-copy the options dialog has the focus when the link is placed: the compositor
// takes it, and the program serves it itself until another client copies.
TEST_P(WaylandRun, WithoutWlCopyTheInteractiveRunServesTheLinkUntilAnotherClientCopies) {
  if (const auto why = WhyNotOnThisCompositor()) GTEST_SKIP() << *why;
  if (const auto why = WhyNoKeys()) GTEST_SKIP() << *why;
  WithoutWlCopy();
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "60";
  UploadFromTheOptionsDialog();
  ExpectTheProgramServesTheLinkUntilAnotherClientCopies();
}

// Without wl-copy a silent run asks for the clipboard while its progress dialog still has the
// keyboard focus, but with no key press or click in the run Qt asks with serial 0: sway refuses
// it, and mutter takes it for older than the selection already there (the probe's). The user is
// told so, with the link, which goes to standard output all the same; nothing stays to serve a
// link that is not there (with a hold time set, a program that believed the copy would stay).
TEST_P(WaylandRun, WithoutWlCopyTheSilentRunSaysTheLinkIsNotOnTheClipboard) {
  if (e2e::TakesSelectionWithoutSerial(GetParam()))
    GTEST_SKIP() << e2e::CompositorName(GetParam())
                 << " takes a selection asked for without a key press (the next case)";
  if (const auto why = WhyNoKeys()) GTEST_SKIP() << *why;
  WithoutWlCopy();
  // Were the link taken, the program would stay to serve it.
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "60";
  WriteSettings(SettingsText(token, kTitle, "0"));
  StartOnWayland(true);
  const auto deadline = Clock::now() + kWindowTimeout;
  while (CountRequests("flickr.urls.getUserPhotos") == 0 && program.Running() &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  // The message box waits for the user. It takes the focus; Return answers it.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(program.Running()) << "the message box waits" << ProgramOutput();
  // Within the hold time: a program that believed the copy would still serve it.
  ASSERT_TRUE(PressUntil({"Return"}, [&] { return !program.Running(); }))
      << "the run ends once the message is answered" << session.LastError() << ProgramOutput();
  ASSERT_EQ(WaitForExit(), 0) << "the capture was uploaded" << ProgramOutput();
  EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), TheLink() + "\n") << ProgramOutput();
  EXPECT_NE(session.Paste(), TheLink());
}

// Where the compositor takes the selection asked for with serial 0 (KWin), the silent run without
// wl-copy places the link and says nothing of a failure: a message box would keep the run waiting
// for the user after another client has copied.
TEST_P(WaylandRun, WithoutWlCopyTheSilentRunServesTheLinkWhereTheCompositorTakesIt) {
  if (!e2e::TakesSelectionWithoutSerial(GetParam()))
    GTEST_SKIP() << e2e::CompositorName(GetParam())
                 << " refuses a selection asked for without a key press (the case above)";
  // No key is typed, but the selection goes with the keyboard focus, which needs a keyboard.
  if (const auto why = WhyNoKeys()) GTEST_SKIP() << *why;
  WithoutWlCopy();
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "60";
  WriteSettings(SettingsText(token, kTitle, "0"));
  StartOnWayland(true);
  ExpectTheProgramServesTheLinkUntilAnotherClientCopies();
  EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), TheLink() + "\n") << ProgramOutput();
}

// A program on X11 through XWayland: the Wayland clients get the link too. (Xvfb stands in for
// XWayland here: what counts is that the program runs on xcb inside a Wayland session.)
TEST_P(WaylandRun, UnderXWaylandTheLinkGoesToWlCopy) {
  if (!e2e::FindProgram("Xvfb", "/usr/bin:/bin"))
    GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
  e2e::XvfbDisplay display;
  std::string error;
  ASSERT_TRUE(display.Start(&error)) << error;
  variables["QT_QPA_PLATFORM"] = "xcb";
  variables["DISPLAY"] = display.Name();
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "60";
  WriteSettings(SettingsText(token, kTitle, "0"));
  StartOnWayland();
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  EXPECT_EQ(session.Paste(), TheLink()) << session.LastError();
  ExpectOnlyWlCopyLeftUntilAnotherClientCopies();
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandRun,
                         ::testing::Values(e2e::Compositor::Sway, e2e::Compositor::Mutter,
                                           e2e::Compositor::KWin),
                         [](const ::testing::TestParamInfo<e2e::Compositor>& param) {
                           return std::string(e2e::CompositorName(param.param));
                         });

// Desktop notifications: a private session bus (no service activation, so nothing of this machine
// answers) with the tests' own notification server on it, which writes down every call.
class NotifyingRun : public ProgramRun {
 protected:
  void SetUp() override {
#ifndef NOTIFICATION_SERVER_BINARY
    GTEST_SKIP() << "the notification server was not built (Qt's D-Bus module is missing)";
#else
    if (!e2e::FindProgram("dbus-daemon", "/usr/bin:/bin"))
      GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps.sh installs it)";
    ProgramRun::SetUp();
    // Where a desktop session has its bus: the user's runtime folder.
    const fs::path socket = RuntimeFolder() / "bus";
    const fs::path configuration = folder / "bus.conf";
    test_support::WritePrivateBusConfiguration(configuration, socket);
    e2e::ChildOptions options;
    options.arguments = {"dbus-daemon", "--nofork", "--config-file=" + configuration.string()};
    options.environment = {"PATH=/usr/bin:/bin"};
    options.outputFile = folder / "bus.out";
    std::string error;
    ASSERT_TRUE(bus.Start(options, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(socket); }))
        << e2e::ReadWholeFile(options.outputFile);
    busAddress = "unix:path=" + socket.string();
    variables["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
#endif
  }

  void TearDown() override {
    server.Stop();
    ProgramRun::TearDown();
    bus.Stop();
  }

  // The server, offering these capabilities; the user answers a notification that has an action
  // as the server's option says: --click, --click-and-keep (the server keeps it up after its
  // action, as dunst does) or --dismiss.
  void StartServer(const std::string& capabilities, const std::string& answer) {
#ifdef NOTIFICATION_SERVER_BINARY
    e2e::ChildOptions options;
    options.arguments = {NOTIFICATION_SERVER_BINARY, Calls().string(), "--capabilities",
                         capabilities, answer};
    options.environment = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress, "QT_QPA_PLATFORM=offscreen"};
    options.outputFile = folder / "server.out";
    std::string error;
    ASSERT_TRUE(server.Start(options, &error)) << error;
    ASSERT_TRUE(WaitFor([&] {
      return e2e::ReadWholeFile(options.outputFile).find("ready") != std::string::npos;
    })) << e2e::ReadWholeFile(options.outputFile);
#else
    (void)capabilities;
    (void)answer;
#endif
  }

  static bool WaitFor(const std::function<bool()>& done) {
    for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }

  fs::path Calls() const {
    return folder / "notification-calls.txt";
  }

  // The calls the server got, each as its fields.
  std::vector<std::vector<std::string>> ReadCalls() const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(e2e::ReadWholeFile(Calls()));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields(1);
      for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '\t') {
          fields.emplace_back();
        } else if (line[at] == '\\' && at + 1 < line.size()) {
          const char escaped = line[++at];
          fields.back() += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        } else {
          fields.back() += line[at];
        }
      }
      calls.push_back(fields);
    }
    return calls;
  }

  std::vector<std::vector<std::string>> Notifications() const {
    return CallsNamed("Notify");
  }

  // Each line the server wrote with this name first.
  std::vector<std::vector<std::string>> CallsNamed(const std::string& name) const {
    auto calls = ReadCalls();
    std::erase_if(calls, [&](const auto& call) { return call.at(0) != name; });
    return calls;
  }

  ChildProcess bus;
  ChildProcess server;
  std::string busAddress;
};

// What the user is told after a silent upload, by what the server can do. A server with actions
// gets one that opens the photo's page; a click opens it (through the desktop's URL handler),
// dismissing it opens nothing. A notification whose action ran does not stay up with a dead
// button: where the server keeps it, the helper withdraws it. Servers that read the body as
// markup get it escaped. Either way the program itself has ended at once and the helper that
// answers the action ends too.
TEST_F(NotifyingRun, SuccessfulUploadIsToldWithAnActionThatOpensThePhotoPage) {
  struct Case {
    const char* name;
    const char* capabilities;
    const char* answer;  // the server's option
    int clipboardChoice;
    bool withAction;
    bool pageOpened;
    const char* closedFor;  // the reason the notification went: 2 the user, 3 withdrawn
  };
  const Case cases[] = {
      {"actions, clicked", "actions,body", "--click", 3, true, true, "2"},
      {"actions, clicked, kept up by the server", "actions,body", "--click-and-keep", 3, true, true,
       "3"},
      {"actions, dismissed", "actions,body", "--dismiss", 3, true, false, "2"},
      {"markup, image link, no actions", "body,body-markup", "--dismiss", 2, false, false, ""},
      {"HTML snippet, clicked", "actions,body,body-markup", "--click", 4, true, true, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Stop();
    fs::remove(Calls());
    fs::remove(OpenedPages());
    std::string settings = SettingsText(token, kTitle, "0");
    settings.replace(settings.find("<clipboard type=\"3\""), 19,
                     "<clipboard type=\"" + std::to_string(c.clipboardChoice) + "\"");
    WriteSettings(settings);
    StartServer(c.capabilities, c.answer);

    StartProgram(true, true);
    ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
    const std::string photoId = service->Photos().back().id;
    const std::string page = PageUrl(photoId);
    const std::string link =
        c.clipboardChoice == 3 ? page : e2e::ReadWholeFile(StandardOutputFile());
    EXPECT_TRUE(e2e::WaitUntilNoProcessWithEnvironment(Marker(), 20s))
        << "the notifier ends once the notification is answered";

    const auto notifications = Notifications();
    ASSERT_EQ(notifications.size(), 1u) << e2e::ReadWholeFile(Calls()) << ProgramOutput();
    const std::vector<std::string>& n = notifications[0];
    ASSERT_EQ(n.size(), 9u);
    EXPECT_EQ(n[1], "Klipso to Flickr");
    EXPECT_EQ(n[2], "klipso2flickr");
    EXPECT_EQ(n[3], "Capture uploaded to Flickr");
    switch (c.clipboardChoice) {
      case 2:
        EXPECT_EQ(n[4],
                  "The link to the image is on the clipboard:\n" + link.substr(0, link.size() - 1));
        break;
      case 3:
        EXPECT_EQ(n[4], "The link to its page is on the clipboard:\n" + page);
        break;
      default:
        EXPECT_EQ(n[4], "HTML for the image is on the clipboard.");
    }
    EXPECT_EQ(n[5], c.withAction ? "default|Open Photo Page" : "");
    EXPECT_EQ(n[6], "transfer.complete");
    EXPECT_EQ(n[7], "klipso2flickr");
    EXPECT_EQ(e2e::ReadWholeFile(OpenedPages()), c.pageOpened ? page + "\n" : "");
    const auto closings = CallsNamed("Closed");
    if (*c.closedFor) {
      ASSERT_EQ(closings.size(), 1u) << e2e::ReadWholeFile(Calls());
      // The server starts anew for each case: its first notification has id 1.
      EXPECT_EQ(closings[0], (std::vector<std::string>{"Closed", "1", c.closedFor}));
    } else {
      EXPECT_TRUE(closings.empty()) << e2e::ReadWholeFile(Calls());
    }
  }
}

// A silent run that fails tells the user too, while its message box waits. The service's reason
// holds markup characters: a server that reads the body as markup gets them escaped, so it shows
// them rather than taking them for its own markup.
TEST_F(NotifyingRun, FailedSilentUploadIsToldWhileTheMessageBoxWaits) {
  StartServer("actions,body,body-markup", "--dismiss");
  WriteSettings(SettingsText(token, kTitle, "0"));
  service->SetFault("/services/upload/", {.errorCode = 5, .errorMessage = "Filetype <b> & co"});

  StartProgram(true);
  ASSERT_TRUE(WaitFor([&] { return !Notifications().empty(); })) << ProgramOutput();
  const std::vector<std::string> n = Notifications().at(0);
  ASSERT_EQ(n.size(), 9u);
  EXPECT_EQ(n[3], "Capture not uploaded");
  EXPECT_EQ(n[4],
            "Couldn't upload file.\n\nFlickr does not accept the capture as an image: its file "
            "type is not one Flickr takes. Save the capture as PNG, JPEG or GIF and upload that "
            "file.\n\nFlickr's answer: error 5 - Filetype &lt;b&gt; &amp; co");
  EXPECT_EQ(n[5], "") << "nothing to open";
  EXPECT_EQ(n[6], "transfer.error");
  EXPECT_TRUE(program.Running()) << "the message box still waits for the user";
}

// A session bus without a notification server: the run is the same as without a bus.
TEST_F(NotifyingRun, WithoutAServerNothingIsToldAndTheRunSucceeds) {
  WriteSettings(SettingsText(token, kTitle, "0"));
  StartProgram(true, true);
  ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
  EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), PageUrl(service->Photos().at(0).id) + "\n");
  EXPECT_TRUE(e2e::WaitUntilNoProcessWithEnvironment(Marker(), 20s));
}

// A run on a display with no session bus in its environment (from a script, cron, SSH with a
// forwarded display) starts none, though dbus-x11's dbus-launch is at hand for the D-Bus
// libraries of the program, Qt's and the notifier's alike: once the clipboard hold has passed,
// nothing of the run is left. The user's bus socket in the runtime folder counts as a bus in
// the environment: the notification goes there.
TEST_F(NotifyingRun, WithoutASessionBusNoneIsStartedAndNothingOfTheRunStays) {
  for (const char* tool : {"dbus-launch", "Xvfb"}) {
    if (!e2e::FindProgram(tool, "/usr/bin:/bin"))
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
  }
  e2e::XvfbDisplay display;
  std::string error;
  ASSERT_TRUE(display.Start(&error)) << error;
  variables["QT_QPA_PLATFORM"] = "xcb";
  variables["DISPLAY"] = display.Name();
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "2";
  variables.erase("DBUS_SESSION_BUS_ADDRESS");
  const fs::path runtimeWithoutBus = folder / "runtime-without-bus";
  fs::create_directories(runtimeWithoutBus);
  fs::permissions(runtimeWithoutBus, fs::perms::owner_all, fs::perm_options::replace);
  StartServer("actions,body", "--dismiss");
  WriteSettings(SettingsText(token, kTitle, "0"));

  for (const bool busInRuntimeFolder : {false, true}) {
    SCOPED_TRACE(busInRuntimeFolder ? "the user's bus socket" : "no bus");
    fs::remove(Calls());
    variables["XDG_RUNTIME_DIR"] =
        (busInRuntimeFolder ? RuntimeFolder() : runtimeWithoutBus).string();

    StartProgram(true, true);
    ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
    EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()),
              PageUrl(service->Photos().back().id) + "\n");
    const bool ended = e2e::WaitUntilNoProcessWithEnvironment(Marker(), 30s);
    std::string left;
    for (const pid_t pid : e2e::ProcessesWithEnvironment(Marker()))
      left += " " + e2e::ReadWholeFile("/proc/" + std::to_string(pid) + "/comm");
    EXPECT_TRUE(ended) << "still running:" << left;
    EXPECT_FALSE(fs::exists(Home() / ".dbus")) << "a session bus was launched";
    EXPECT_EQ(Notifications().size(), busInRuntimeFolder ? 1u : 0u) << e2e::ReadWholeFile(Calls());
    program.Stop();
    e2e::KillProcessesWithEnvironment(Marker());
  }
}

// The installed desktop entry, started the way a file manager's or a capture tool's "Open With"
// starts it: GLib's launcher reads the entry's Exec line and hands the capture over. A name with
// blanks and characters beyond ASCII arrives as one path and is uploaded under that name.
TEST_F(ProgramRun, InstalledDesktopEntryUploadsACaptureWithBlanksAndNonAsciiInItsPath) {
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

  const fs::path shots = folder / "Screenshots from today";
  fs::create_directories(shots);
  const fs::path named = shots /
                         "Bildschirmfoto vom 15.12. \xE2\x80\x93 Gr\xC3\xB6\xC3\x9F"
                         "e \xE6\x97\xA5\xE6\x9C\xAC 'x' $HOME.png";
  fs::copy_file(capture, named);
  WriteSettings(SettingsText(token, kTitle, "0"));
  variables["PATH"] = (stage / "usr" / "bin").string() + ":" + variables["PATH"];

  e2e::ChildOptions options;
  options.arguments = {*gio, "launch",
                       (stage / "usr/share/applications/klipso2flickr.desktop").string(),
                       named.string()};
  for (const auto& [name, value] : variables) options.environment.push_back(name + "=" + value);
  options.outputFile = OutputFile();
  std::string error;
  ASSERT_TRUE(program.Start(options, &error)) << error;
  EXPECT_EQ(WaitForExit(), 0) << ProgramOutput();
  // The launcher hands the program over to the system and ends; the program ends on its own.
  EXPECT_TRUE(e2e::WaitUntilNoProcessWithEnvironment(Marker(), kRunTimeout)) << ProgramOutput();

  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 1u) << ProgramOutput();
  EXPECT_EQ(photos[0].fileName, named.filename().string());
  EXPECT_EQ(photos[0].bytes, e2e::ReadWholeFile(capture));
#endif
}

// The forms people paste into issue trackers and forums, read off the clipboard as another
// program pastes them, and printed for scripts.
TEST_F(DesktopRun, MarkdownAndBBCodeLinksReachTheClipboard) {
  if (!e2e::FindProgram("xclip", "/usr/bin:/bin"))
    GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
  variables["KLIPSO2FLICKR_CLIPBOARD_HOLD_SECONDS"] = "600";
  const std::string title = "Notes [v2] (draft)";
  struct Case {
    const char* type;
    std::function<std::string(const std::string& image, const std::string& page)> link;
  };
  const Case cases[] = {
      {"5",
       [](const std::string& image, const std::string& page) {
         return "[![Notes \\[v2\\] \\(draft\\)](" + image + ")](" + page + ")";
       }},
      {"6",
       [](const std::string& image, const std::string& page) {
         return "[url=" + page + "][img]" + image + "[/img][/url]";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string settings = SettingsText(token, title, "0");
    const std::string pageChoice = "<clipboard type=\"3\" />";
    settings.replace(settings.find(pageChoice), pageChoice.size(),
                     std::string("<clipboard type=\"") + c.type + "\" />");
    WriteSettings(settings);

    StartProgram(true, true);
    ASSERT_EQ(WaitForExit(), 0) << ProgramOutput();
    const sandbox::Photo photo = service->Photos().back();
    const std::string expected = c.link(MediumImageUrl(photo), PageUrl(photo.id));
    EXPECT_EQ(desktop->ReadClipboard(), expected) << desktop->LastError() << ProgramOutput();
    EXPECT_EQ(e2e::ReadWholeFile(StandardOutputFile()), expected + "\n") << ProgramOutput();

    const std::vector<QJsonObject> lines = HistoryLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["photo_id"].toString().toStdString(), photo.id);
    EXPECT_EQ(lines.back()["image_url"].toString().toStdString(), MediumImageUrl(photo));
    EXPECT_EQ(lines.back()["page_url"].toString().toStdString(), PageUrl(photo.id));

    // The keeper of this run's link ends once another program takes the clipboard.
    ChildProcess other;
    ASSERT_TRUE(desktop->TakeClipboard("next", (folder / "other.txt").string(), other));
    EXPECT_TRUE(e2e::WaitUntilNoProcessWithEnvironment(Marker(), 15s));
    program.Stop();
  }
}

}  // namespace
