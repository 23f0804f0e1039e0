// Opening web pages and searching for a browser, over a temporary tree with stand-in programs:
// shell scripts that record the arguments they were started with.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/program_search.h"
#include "desktop/web_pages.h"
#include "flickr-sandbox/sandbox_service.h"
#include "flickr/session.h"
#include "resources/string_table.h"
#include "support/session_setup.h"
#include "ui/dialog_builder.h"
#include "ui/dialog_templates.h"
#include "ui/help_page.h"

namespace {

namespace fs = std::filesystem;
using desktop::HostSystem;
using desktop::WebPageOpener;

// Parent folders are made on the way, so a test can name a deep path directly. The unnamed stream
// closes at the end of its statement, which matters for scripts: Linux refuses to execute a file
// that is still open for writing. An executable gets exactly the owner's read, write and execute
// bits.
void WriteFile(const fs::path& path, const std::string& content, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

// A file that cannot be opened reads as an empty string, which the callers that may come too early
// have to check for.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program that writes its argument count and arguments, one a line, to `record`, then creates
// `record`.done, and exits with `exitCode`. Only shell built-ins: the stand-ins run with a PATH
// that holds nothing but the test's own folder.
std::string RecordingScript(const fs::path& record, int exitCode) {
  // The record is written and closed before the .done file is made, so whoever sees .done can read
  // a complete record. The count on the first line tells "no arguments" from "one empty argument".
  return "#!/bin/sh\n"
         "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
         record.string() + "'\n: > '" + record.string() + ".done'\nexit " +
         std::to_string(exitCode) + "\n";
}

// The arguments a stand-in recorded, once it has finished writing them; nothing when it never
// ran within the wait.
std::optional<std::vector<std::string>> RecordedArguments(const fs::path& record,
                                                          std::chrono::seconds wait) {
  // The marker is looked for before the clock, so a wait of zero seconds still succeeds when the
  // program has already finished.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!fs::exists(record.string() + ".done")) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::istringstream in(ReadFile(record));
  std::string line;
  // The first line holds the argument count. The marker guarantees that it is there, and stoi
  // would throw on an empty line.
  std::getline(in, line);
  std::vector<std::string> arguments;
  const int count = std::stoi(line);
  // Reads by count rather than to the end of the file, so an empty argument is kept as an empty
  // string. Arguments are told apart by line, so one with a line break in it would not survive the
  // trip.
  for (int i = 0; i < count && std::getline(in, line); ++i) arguments.push_back(line);
  return arguments;
}

// A temporary tree standing in for the machine: bin (PATH), data (XDG_DATA_HOME), share
// (XDG_DATA_DIRS), opt and three system program folders.
class HostTree : public ::testing::Test {
 protected:
  // mkdtemp puts the unique name in place of the X's in the buffer it is given, so the pattern has
  // to be a string of its own that can be written to.
  HostTree() {
    std::string pattern = (fs::path(::testing::TempDir()) / "webpages-XXXXXX").string();
    root = mkdtemp(pattern.data());
    for (const char* folder : {"bin", "data", "share", "opt", "usrlocalbin", "usrbin", "bin0"})
      fs::create_directories(root / folder);
    // Replaces the whole environment the code under test sees: whatever PATH or BROWSER the person
    // running the tests has does not count. There is no BROWSER until a test adds one. The home
    // folder is named but not created.
    system.environment = std::vector<std::string>{
        "PATH=" + (root / "bin").string(),
        "HOME=" + (root / "home").string(),
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_DATA_DIRS=" + (root / "share").string(),
    };
    // Despite their names these fields hold the Linux folders the search falls back to. The search
    // cases below rely on /opt being looked through level by level, and on usrbin coming before
    // bin0.
    system.programFilesFolder = (root / "opt").string();
    system.windowsFolder = (root / "usrlocalbin").string();
    system.systemFolder = (root / "usrbin").string();
    system.oldSystemFolder = (root / "bin0").string();
  }
  ~HostTree() override {
    // The overload with an error code does not throw, which a destructor must not do; a leftover
    // folder is no reason to fail a test.
    std::error_code error;
    fs::remove_all(root, error);
  }

  // Appends, so the new entry comes after those of the constructor. The constructor has to have
  // filled the optional environment first.
  void AddVariable(const std::string& entry) { system.environment->push_back(entry); }

  // Replaces "@" in a text with the tree's root.
  std::string Rooted(std::string text) const {
    // A text may name the root more than once, as the list "/bin/false:@/bin/failing" or a whole
    // desktop entry does, so the loop goes on until no "@" is left.
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at))
      text.replace(at, 1, root.string());
    return text;
  }

  fs::path root;
  HostSystem system;
};

// ---------------------------------------------------------------------------------------------
// Opening a page

class OpenWebPageTest : public HostTree {
 protected:
  fs::path Record(const char* name) const { return root / (std::string(name) + ".record"); }

  // Goes into the tree's bin, the one folder on the test's PATH. The exit code decides whether the
  // launch ends here (0) or moves on to a browser.
  void InstallHandler(int exitCode) {
    WriteFile(root / "bin" / "xdg-open", RecordingScript(Record("xdg-open"), exitCode), true);
  }
  // Takes the full path, since the tests also place browsers outside PATH; the record follows the
  // file name, so opt/firefox/firefox still writes firefox.record.
  fs::path InstallBrowser(const fs::path& where) {
    WriteFile(where, RecordingScript(Record(where.filename().c_str()), 0), true);
    return where;
  }
};

// A working browser is installed as well. Without it the missing firefox record would prove
// nothing, as there would have been nothing to start.
TEST_F(OpenWebPageTest, HandlerThatSucceedsGetsTheUrlAndNoBrowserIsStarted) {
  InstallHandler(0);
  InstallBrowser(root / "bin" / "firefox");

  const auto launch = desktop::LaunchWebPage("https://example.invalid/page?a=1&b=2", system);

  EXPECT_EQ(launch.opener, WebPageOpener::DesktopHandler);
  EXPECT_EQ(launch.program, (root / "bin" / "xdg-open").string());
  // The handler is waited for, so its record is complete as soon as the call returns.
  EXPECT_EQ(RecordedArguments(Record("xdg-open"), std::chrono::seconds(0)),
            std::vector<std::string>{"https://example.invalid/page?a=1&b=2"});
  EXPECT_FALSE(fs::exists(Record("firefox")));
}

TEST_F(OpenWebPageTest, FailingOrMissingHandlerFallsBackToTheBrowser) {
  for (const bool handlerPresent : {true, false}) {
    SCOPED_TRACE(handlerPresent ? "handler exits 1" : "no handler");
    // Clears what the round before left behind. An old .done file would make RecordedArguments
    // return at once with the previous round's record, and an old handler would spoil the "no
    // handler" round.
    fs::remove(root / "bin" / "xdg-open");
    fs::remove(Record("xdg-open").string() + ".done");
    fs::remove(Record("firefox").string() + ".done");
    if (handlerPresent) InstallHandler(1);
    const fs::path browser = InstallBrowser(root / "bin" / "firefox");

    const auto launch = desktop::LaunchWebPage("http://127.0.0.1:1/x", system);

    EXPECT_EQ(launch.opener, WebPageOpener::Browser);
    EXPECT_EQ(launch.program, browser.string());
    // The browser may still be writing its record when the launch returns, so this one needs time,
    // unlike the handler's.
    EXPECT_EQ(RecordedArguments(Record("firefox"), std::chrono::seconds(10)),
              std::vector<std::string>{"http://127.0.0.1:1/x"});
    // Tells the two ways to the browser apart: in the first round the handler did run and failed,
    // in the second it never existed.
    EXPECT_EQ(fs::exists(Record("xdg-open").string() + ".done"), handlerPresent);
  }
}

// Without a desktop environment xdg-open runs the browser itself and returns only when the user
// closes it: the caller (a dialog on the UI thread) is let go, and no second browser starts.
TEST_F(OpenWebPageTest, HandlerThatKeepsRunningCountsAsShownOnceTheWaitIsOver) {
  const fs::path pidFile = root / "handler.pid";
  // exec turns the shell into sleep under the same process id, so the number in the file is that
  // of the process still running. sleep is called by its full path because PATH holds only the
  // tree's bin.
  WriteFile(root / "bin" / "xdg-open",
            "#!/bin/sh\necho $$ > '" + pidFile.string() + "'\nexec /bin/sleep 60\n", true);
  InstallBrowser(root / "bin" / "firefox");
  // Three times work together: the launch may wait 200 ms, the check allows 30 s, the handler runs
  // for 60 s. A launch that waited for the exit would miss the check by far, while a slow machine
  // still passes.
  system.handlerWait = std::chrono::milliseconds(200);

  const auto started = std::chrono::steady_clock::now();
  const auto launch = desktop::LaunchWebPage("http://127.0.0.1:1/", system);
  const auto waited = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(launch.opener, WebPageOpener::DesktopHandler);
  EXPECT_LT(waited, std::chrono::seconds(30)) << "waited for the handler to exit";
  EXPECT_FALSE(fs::exists(Record("firefox")));
  // The file can be missing or empty if the handler had not got that far within its 200 ms; stoi
  // would throw on that. Otherwise the sleeping process is ended here instead of outliving the
  // test.
  const std::string pid = ReadFile(pidFile);
  if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
}

// Every character that a shell would act on reaches the program as it was, and nothing else runs.
TEST_F(OpenWebPageTest, UrlWithShellCharactersArrivesUnchangedAndRunsNothing) {
  // Each touch would leave a marker file in the tree if a shell ever got to interpret the text,
  // through ;, $(...), backticks or a pipe. %u and %s check that the address is not taken for a
  // pattern to fill in. The text has no line break, since the record is read by lines.
  const std::string url = Rooted(
      "http://127.0.0.1/a b?q=\"x y\"&r='z';touch @/pwned1;$(touch @/pwned2)`touch @/pwned3`|"
      "touch @/pwned4 && echo %u %s\\n $HOME");
  // Exit code 0 checks the way through the handler; 1 sends the same address on to the browser,
  // which is started by other means and has to be checked for itself.
  for (const int handlerExit : {0, 1}) {
    SCOPED_TRACE("handler exits " + std::to_string(handlerExit));
    fs::remove(Record("xdg-open").string() + ".done");
    fs::remove(Record("browser").string() + ".done");
    InstallHandler(handlerExit);
    InstallBrowser(root / "bin" / "browser");
    // Has no effect while the handler succeeds. The second round adds the same entry again, which
    // changes nothing.
    system.environment->push_back("BROWSER=browser");

    const auto launch = desktop::LaunchWebPage(url, system);

    const char* receiver = handlerExit == 0 ? "xdg-open" : "browser";
    EXPECT_EQ(RecordedArguments(Record(receiver), std::chrono::seconds(10)),
              std::vector<std::string>{url});
    EXPECT_EQ(launch.opener,
              handlerExit == 0 ? WebPageOpener::DesktopHandler : WebPageOpener::Browser);
    for (const char* marker : {"pwned1", "pwned2", "pwned3", "pwned4"})
      EXPECT_FALSE(fs::exists(root / marker)) << marker;
  }
}

// BROWSER is a list separated by colons, and the empty item between the two colons is skipped. No
// handler is installed, so the launch goes straight to the browsers.
TEST_F(OpenWebPageTest, BrowserVariableComesFirstInItsOwnOrder) {
  InstallBrowser(root / "bin" / "firefox");
  const fs::path chosen = InstallBrowser(root / "elsewhere" / "my-browser");
  // A name that is not installed is passed over; a full path is taken as it is.
  AddVariable("BROWSER=not-installed::" + chosen.string() + ":firefox");

  const auto launch = desktop::LaunchWebPage("http://127.0.0.1:1/", system);

  EXPECT_EQ(launch.program, chosen.string());
  EXPECT_TRUE(RecordedArguments(Record("my-browser"), std::chrono::seconds(10)).has_value());
  // Candidates are names still to be looked up: "not-installed" stays in the list, and firefox
  // appears twice, once from BROWSER and once from the built-in names that follow it.
  EXPECT_EQ(desktop::BrowserCandidates(system),
            (std::vector<std::string>{"not-installed", chosen.string(), "firefox", "x-www-browser",
                                      "firefox", "chromium", "google-chrome"}));
}

// With no BROWSER set, the built-in names are tried in order, x-www-browser before firefox. The
// first is a plain text file without the execute bit, so the launch has to go past it.
TEST_F(OpenWebPageTest, BrowserThatCannotStartGivesWayToTheNext) {
  // Found by the folder search, but not a program that can run.
  WriteFile(root / "usrlocalbin" / "x-www-browser", "not a program");
  // Lies outside PATH, so it is found only because the browser search also looks through the
  // program folders.
  const fs::path browser = InstallBrowser(root / "opt" / "firefox" / "firefox");

  const auto launch = desktop::LaunchWebPage("http://127.0.0.1:1/", system);

  EXPECT_EQ(launch.program, browser.string());
  EXPECT_TRUE(RecordedArguments(Record("firefox"), std::chrono::seconds(10)).has_value());
}

// A handler or browser that ends with a failure at once (BROWSER=false, a browser that finds no
// display) took nothing: the next is tried, and when none is left nothing took the page, which
// the caller tells the user.
TEST_F(OpenWebPageTest, ProgramThatFailsAtOnceTookNothing) {
  struct Case {
    const char* name;
    // Any value from 0 up installs a handler that exits with it.
    int handlerExit;      // -1: no handler
    const char* browser;  // $BROWSER, "@" standing for the tree's root
    WebPageOpener opener;
    const char* program;  // the one that took the page, "@" standing for the tree's root
  };
  const Case cases[] = {
      {"BROWSER=false, no handler", -1, "/bin/false", WebPageOpener::Nothing, ""},
      {"handler and browser fail", 4, "/bin/false:@/bin/failing", WebPageOpener::Nothing, ""},
      {"failing browser gives way", 4, "@/bin/failing:@/bin/working", WebPageOpener::Browser,
       "@/bin/working"},
  };
  // Writes its record before it exits with 1, so its marker shows that it was tried even though it
  // took nothing.
  WriteFile(root / "bin" / "failing", RecordingScript(Record("failing"), 1), true);
  InstallBrowser(root / "bin" / "working");
  // Kept without BROWSER and put back for each row; otherwise the entries would pile up and a row
  // could see the browser list of the one before.
  const auto environment = *system.environment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* record : {"failing", "working", "xdg-open"})
      fs::remove(Record(record).string() + ".done");
    fs::remove(root / "bin" / "xdg-open");
    if (c.handlerExit >= 0) InstallHandler(c.handlerExit);
    system.environment = environment;
    AddVariable("BROWSER=" + Rooted(c.browser));

    const auto launch = desktop::LaunchWebPage("http://127.0.0.1:1/", system);

    EXPECT_EQ(launch.opener, c.opener);
    EXPECT_EQ(launch.program, Rooted(c.program));
    // Starts the programs a second time, through the interface the dialogs use: its yes or no has
    // to agree with the opener reported above.
    EXPECT_EQ(desktop::DesktopWebPages(system).TryOpenWebPage("http://127.0.0.1:1/"),
              c.opener != WebPageOpener::Nothing);
    // Every candidate named was tried.
    if (std::string(c.browser).find("failing") != std::string::npos) {
      EXPECT_TRUE(fs::exists(Record("failing").string() + ".done"));
    }
  }
}

// Two different reasons for the same answer: first there is neither handler nor browser in the
// tree, then there is a handler but no address. The handler must not even be started for an empty
// address.
TEST_F(OpenWebPageTest, NothingToOpenWithOrNothingToOpenDoesNothing) {
  EXPECT_EQ(desktop::LaunchWebPage("http://127.0.0.1:1/", system).opener, WebPageOpener::Nothing);

  InstallHandler(0);
  EXPECT_EQ(desktop::LaunchWebPage("", system).opener, WebPageOpener::Nothing);
  EXPECT_FALSE(fs::exists(Record("xdg-open")));
}

TEST_F(OpenWebPageTest, HelpOpensTheMakersPageOrElseTheLocalOne) {
  InstallHandler(0);
  desktop::DesktopWebPages pages(system);

  // The launch goes on after the call has returned.
  ui::OpenHelpPage(res::StringTable("www.flickr.com", ""), pages);
  // The fallback needs the help page to be present where the test runs; an empty path would make
  // the comparison below pointless.
  const std::string local = ui::LocalHelpPagePath();
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(RecordedArguments(Record("xdg-open"), std::chrono::seconds(10)),
            std::vector<std::string>{ui::FileUrl(local)});

  // The second opening writes to the same record, so the marker has to go first or the wait below
  // would end with the first page's address.
  fs::remove(Record("xdg-open").string() + ".done");
  ui::OpenHelpPage(res::StringTable("www.flickr.com", "help.example.invalid"), pages);
  EXPECT_EQ(RecordedArguments(Record("xdg-open"), std::chrono::seconds(10)),
            std::vector<std::string>{"http://help.example.invalid/redirect.asp?target=Klipso2Flickr"
                                     "&product=Klipso2Flickr&lang=enu&verinst=1.0.0"});
}

// A handler that holds on (one that waits for the browser it started) does not hold the caller
// of OpenWebPage, a window's Help button: the call returns while the handler still waits, and
// the handler gets the page all the same.
TEST_F(OpenWebPageTest, OpeningReturnsWhileTheHandlerStillRuns) {
  // Opening a pipe for reading blocks until a writer opens it, so the handler stops at its first
  // command until the test lets it go.
  const fs::path release = root / "release";
  ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
  // The recording script brings its own first line, which is cut off so that the read can stand
  // before the recording.
  WriteFile(
      root / "bin" / "xdg-open",
      "#!/bin/sh\nread line < '" + release.string() + "'\n" +
          RecordingScript(Record("xdg-open"), 0).substr(std::string_view("#!/bin/sh\n").size()),
      true);
  // Far longer than the 10 seconds checked below, so a quick return cannot be explained by the
  // handler's wait running out.
  system.handlerWait = std::chrono::minutes(5);
  desktop::DesktopWebPages pages(system);
  // Runs on another thread because a call that did block would also keep the test from releasing
  // the handler, and both would hang.
  auto opening =
      std::async(std::launch::async, [&pages] { pages.OpenWebPage("http://a.invalid/"); });
  const bool returned = opening.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the caller waits on the handler";
  EXPECT_FALSE(fs::exists(Record("xdg-open").string() + ".done"));
  // Lets the handler go on: its read ends once a writer has come and gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Opened for writing without blocking, a pipe with no reader gives an error instead of waiting.
  // The loop therefore repeats until the handler has its end open, and a handler that never starts
  // ends in a failed check instead of a hang.
  int writer = -1;
  while ((writer = open(release.c_str(), O_WRONLY | O_NONBLOCK)) < 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(writer, 0) << "the handler never started";
  // The line break is what completes the shell's read.
  ASSERT_EQ(write(writer, "go\n", 3), 3);
  close(writer);
  EXPECT_EQ(RecordedArguments(Record("xdg-open"), std::chrono::seconds(10)),
            std::vector<std::string>{"http://a.invalid/"});
  // The other thread uses pages by reference, so its call has to be over before pages goes out of
  // scope.
  opening.wait();
}

// Whether the page went anywhere: a handler or a browser took it, or nothing could.
TEST_F(OpenWebPageTest, TryingToOpenSaysWhetherAProgramTookThePage) {
  // Made while the tree is still empty. That the second try succeeds shows the programs are looked
  // up at each call and not once at the start.
  desktop::DesktopWebPages pages(system);
  EXPECT_FALSE(pages.TryOpenWebPage("http://127.0.0.1:1/"));
  InstallBrowser(root / "bin" / "firefox");
  EXPECT_TRUE(pages.TryOpenWebPage("http://127.0.0.1:1/"));
}

// Encoding works byte by byte on the UTF-8 path, so the two bytes C3 BC become %C3%BC. # and ?
// would otherwise start a fragment or a query, and a bare % would read as the start of an escape;
// slashes stay, as they separate the folders.
TEST(FileUrlTest, KeepsPlainPathsAndEncodesTheRest) {
  struct Case {
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"/usr/share/doc/klipso2flickr/index.html", "file:///usr/share/doc/klipso2flickr/index.html"},
      {"/home/a b/\xC3\xBC#?%&.html", "file:///home/a%20b/%C3%BC%23%3F%25%26.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::FileUrl(c.path), c.url);
}

// The help page explains every control the dialogs show, by the name the user reads on it.
TEST(LocalHelpPageTest, NamesEveryButtonBoxAndLabelOfTheDialogs) {
  const std::string path = ui::LocalHelpPagePath();
  ASSERT_FALSE(path.empty());
  // simplified() turns each run of white space into one blank, so a control's name is found even
  // where the page's source breaks the line inside it.
  const QString page = QString::fromStdString(ReadFile(path)).simplified();
  for (const int id :
       {ui::IDD_SKYLOFT_DIALOG, ui::IDD_FLICKR_AUTH, ui::IDD_CREATE_SET, ui::IDD_UPLOAD_PROGRESS}) {
    // A control added to one of these four dialogs is checked here without further work; its name
    // has to appear on the help page or this test fails.
    for (const ui::ControlTemplate& control : ui::FindDialogTemplate(id)->controls) {
      QString name = ui::StripMnemonics(
          QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size())));
      // Static texts count only as labels, which are recognised by their closing colon. Other
      // static texts are messages, not controls to explain.
      const bool label = control.kind == ui::ControlKind::Static && name.endsWith(':');
      if (control.kind == ui::ControlKind::Static && !label) continue;
      // A progress bar and a control without text show no name that the page could use.
      if (control.kind == ui::ControlKind::ProgressBar || name.isEmpty()) continue;
      while (name.endsWith('.') || name.endsWith(':')) name.chop(1);
      // The name is compared without its closing dots or colon and without regard to case, so that
      // it may stand inside a sentence of the page.
      EXPECT_TRUE(page.contains(name, Qt::CaseInsensitive)) << name.toStdString();
    }
  }
  // The page's anchors are checked in their exact spelling, as links into the page would need
  // them.
  for (const char* topic :
       {"id=\"modes\"", "id=\"configuration\"", "id=\"authorization\"", "id=\"troubleshooting\""})
    EXPECT_TRUE(page.contains(topic)) << topic;
}

// The whole authorization with the desktop's handler in the loop: the page opens
// through a stand-in xdg-open, the user grants the frob on the page it was given, and the token
// follows.
TEST_F(OpenWebPageTest, AuthorizationThroughTheHandlerAgainstTheSandbox) {
  InstallHandler(0);
  desktop::DesktopWebPages pages(system);
  sandbox::SandboxService service;
  ASSERT_TRUE(service.Start());
  // This session has the key and secret but no token yet; getting one is what the steps below are
  // for, and their order matters: frob, page, consent, token.
  const auto session = testing_support::SessionAt(
      service.BaseUrl(), {.apiKey = service.ApiKey(), .sharedSecret = service.SharedSecret()});

  const flickr::Outcome<std::string> frob = session->GetFrob();
  ASSERT_TRUE(frob) << frob.Error().detail;
  const std::string pageUrl = session->AuthorizationPageUrl(*frob);
  pages.TryOpenWebPage(pageUrl);
  // No waiting is needed: the handler is waited for, so its record is complete once TryOpenWebPage
  // has returned.
  const auto opened = RecordedArguments(Record("xdg-open"), std::chrono::seconds(0));
  ASSERT_EQ(opened, std::vector<std::string>{pageUrl});
  const std::string url = opened->front();
  // rfind with position 0 finds the text only at the very start, so this asks whether the address
  // begins with the service's own authorization page.
  ASSERT_EQ(url.rfind(service.BaseUrl() + "/services/auth/?api_key=", 0), 0u) << url;

  // The user reads the page and presses Authorize, whose form posts the page's parameters.
  const std::string target = url.substr(service.BaseUrl().size());
  // The client is bound to the service's address and takes paths only, which is why the base was
  // cut off the page's address.
  httplib::Client browser(service.BaseUrl());
  const auto page = browser.Get(target.c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // Reuses the query of the page's address as the form's body and adds the user's consent. The
  // parameters thus come from the address the handler received, not from the session.
  const auto granted =
      browser.Post("/services/auth/", target.substr(target.find('?') + 1) + "&decision=allow",
                   "application/x-www-form-urlencoded");
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->status, 200);

  // The frob can be exchanged only now that consent was given for it.
  const flickr::Outcome<flickr::Grant> grant = session->GetToken(*frob);
  ASSERT_TRUE(grant) << grant.Error().detail;
  EXPECT_FALSE(grant->token.empty());
  EXPECT_EQ(grant->user.perms, "write");
  EXPECT_EQ(grant->user.nsid, service.DefaultUser().nsid);
  // Builds a second session from the same credentials plus the new token, so the check shows that
  // the token is accepted when used for later calls.
  const auto grantedSession = testing_support::SessionAt(
      service.BaseUrl(), session->GetCredentials().WithToken(grant->token));
  EXPECT_TRUE(grantedSession->CheckToken());
}

// ---------------------------------------------------------------------------------------------
// The program search

struct SearchCase {
  const char* name;
  // Files to create, "@" standing for the tree's root: path, content, executable.
  std::vector<std::tuple<std::string, std::string, bool>> files;
  std::string program;  // the name searched for
  // Whether /opt and the system folders are searched once desktop entries and PATH have given
  // nothing.
  bool searchFolders;
  std::string expected;  // "@..." or empty for "not found"
  // Empties the setting for usrlocalbin. The one case that uses it shows that the other system
  // folders are then not searched either.
  bool noWindowsFolder = false;
};

// Test listings show the case's name rather than its bytes.
void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

class FindProgramPathTest : public HostTree, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(FindProgramPathTest, FindsWhatTheDesktopAndTheFoldersOffer) {
  const SearchCase& c = GetParam();
  for (const auto& [path, content, executable] : c.files)
    WriteFile(Rooted(path), Rooted(content), executable);
  // Gives the %PROGRAMfiles% token in one of the cases something to expand to; the folder itself
  // appears only if a case creates files in it.
  AddVariable("ProgramFiles=" + (root / "pf").string());
  if (c.noWindowsFolder) system.windowsFolder.clear();

  // A search that fails must leave the caller's string alone, so it starts with a value that no
  // search could produce.
  std::string found = "untouched";
  const bool ok = desktop::FindProgramPath(c.program, found, c.searchFolders, system);

  EXPECT_EQ(ok, !c.expected.empty());
  EXPECT_EQ(found, c.expected.empty() ? "untouched" : Rooted(c.expected));
}

// The common head of the entries. A case adds its Exec or TryExec line directly behind it, inside
// the same group.
const char kEntry[] = "[Desktop Entry]\nType=Application\nName=Browser\n";

// The unquoted path with a blank is cut to "@/apps/My", which does not exist, so that case finds
// nothing although the program is there. With TryExec, Exec is tried first and names a missing
// file. The user's entry wins because XDG_DATA_HOME comes before XDG_DATA_DIRS. Under /opt a
// program may lie one or two folders deep: opt/vendor/web/web is found, opt/vendor/web/bin/web is
// not. A file without the execute bit or a folder of the right name is passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindProgramPathTest,
    ::testing::Values(
        SearchCase{"QuotedExecWithPlaceholder",
                   {{"@/data/applications/web.desktop",
                     std::string(kEntry) + "Exec=\"@/apps/My Web/web\" %u\n", false},
                    {"@/apps/My Web/web", "", true}},
                   "web",
                   false,
                   "@/apps/My Web/web"},
        SearchCase{"UnquotedExecIsCutAtTheFirstBlank",
                   {{"@/data/applications/web.desktop",
                     std::string(kEntry) + "Exec=@/apps/My Web/web %u\n", false},
                    {"@/apps/My Web/web", "", true}},
                   "web",
                   false,
                   ""},
        SearchCase{"UnquotedExecWithArgumentsGivesTheProgram",
                   {{"@/share/applications/web.desktop",
                     std::string(kEntry) + "Exec=@/apps/web --new-window %U\n", false},
                    {"@/apps/web", "", true}},
                   "web.desktop",
                   false,
                   "@/apps/web"},
        SearchCase{"LoneQuoteGivesNothing",
                   {{"@/data/applications/web.desktop", std::string(kEntry) + "Exec=\"\n", false}},
                   "web",
                   false,
                   ""},
        SearchCase{"TryExecWhenExecNamesNothing",
                   {{"@/data/applications/web.desktop",
                     std::string(kEntry) + "Exec=@/gone/web %u\nTryExec=@/apps/web\n", false},
                    {"@/apps/web", "", true}},
                   "web",
                   false,
                   "@/apps/web"},
        SearchCase{
            "BareExecNameIsLookedUpOnPath",
            {{"@/data/applications/web.desktop", std::string(kEntry) + "Exec=webby %u\n", false},
             {"@/bin/webby", "", true}},
            "web",
            false,
            "@/bin/webby"},
        SearchCase{"ExecTokenExpandsInAnyCase",
                   {{"@/data/applications/web.desktop",
                     std::string(kEntry) + "Exec=\"%PROGRAMfiles%/web/web\" %u\n", false},
                    {"@/pf/web/web", "", true}},
                   "web",
                   false,
                   "@/pf/web/web"},
        SearchCase{"OnlyTheMainGroupCounts",
                   {{"@/data/applications/web.desktop",
                     "[Desktop Action new]\nExec=@/apps/web\n[Desktop Entry]\nName=x\n", false},
                    {"@/apps/web", "", true}},
                   "web",
                   false,
                   ""},
        SearchCase{
            "UsersEntryHidesTheSystemsEntry",
            {{"@/data/applications/web.desktop", std::string(kEntry) + "Exec=@/apps/mine\n", false},
             {"@/share/applications/web.desktop", std::string(kEntry) + "Exec=@/apps/theirs\n",
              false},
             {"@/apps/mine", "", true},
             {"@/apps/theirs", "", true}},
            "web",
            false,
            "@/apps/mine"},
        SearchCase{
            "PathNameTakenWhole", {{"@/bin/my web", "", true}}, "my web", false, "@/bin/my web"},
        SearchCase{
            "PathSkipsFilesThatAreNotPrograms", {{"@/bin/web", "", false}}, "web", false, ""},
        SearchCase{"OptOneLevel", {{"@/opt/web/web", "", true}}, "web", true, "@/opt/web/web"},
        SearchCase{"OptTwoLevelsPastAFolderOfTheSameName",
                   {{"@/opt/vendor/web/web", "", true}},
                   "web",
                   true,
                   "@/opt/vendor/web/web"},
        SearchCase{
            "OptThreeLevelsIsTooDeep", {{"@/opt/vendor/web/bin/web", "", true}}, "web", true, ""},
        SearchCase{"FoldersOnlyWhenAsked", {{"@/opt/web/web", "", true}}, "web", false, ""},
        SearchCase{"SystemFoldersInOrder",
                   {{"@/usrbin/web", "", true}, {"@/bin0/web", "", true}},
                   "web",
                   true,
                   "@/usrbin/web"},
        SearchCase{"FolderOfTheSameNameIsNoProgram",
                   {{"@/usrbin/web/readme", "", false}, {"@/bin0/web", "", true}},
                   "web",
                   true,
                   "@/bin0/web"},
        SearchCase{"OldSystemFolderLast", {{"@/bin0/web", "", true}}, "web", true, "@/bin0/web"},
        SearchCase{
            "NoWindowsFolderNoSystemFolders", {{"@/usrbin/web", "", true}}, "web", true, "", true},
        SearchCase{"EmptyName", {}, "", true, ""},
        SearchCase{"NameWithAFolderIsRefused", {{"@/bin/sub/web", "", true}}, "sub/web", true, ""}),
    [](const ::testing::TestParamInfo<SearchCase>& param) { return param.param.name; });

// ---------------------------------------------------------------------------------------------
// %NAME% tokens

TEST(ExpandEnvironmentTokensTest, ReplacesTokensEntryByEntry) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string text;
    std::string expected;
  };
  // The environment is gone through once, in order. With A=%B% before B=bee, %A% becomes %B% and
  // then bee; the other way round B's turn is already over and %B% stays. Text just put in is not
  // searched again for the same name, so x%A%y does not grow without end. An entry without an
  // equals sign counts as an empty value, and one that starts with it is ignored.
  const Case cases[] = {
      {"mixed case",
       {"ProgramFiles=/opt/pf"},
       "%PROGRAMfiles%/x/%programfiles%",
       "/opt/pf/x//opt/pf"},
      {"value holding its own token", {"A=x%A%y"}, "%a%-%A%", "x%A%y-x%A%y"},
      {"entry without equals", {"FLAG"}, "a%flag%b", "ab"},
      {"entry starting with equals", {"=C:=C:\\"}, "%=C:%", "%=C:%"},
      {"later entry expands an earlier value", {"A=%B%", "B=bee"}, "%A%", "bee"},
      {"earlier entry does not", {"B=bee", "A=%B%"}, "%A%", "%B%"},
      {"value with equals", {"Q=a=b"}, "%q%", "a=b"},
      {"utf-8 around a token", {"A=\xC3\xA9"}, "\xC3\x89%A%\xC3\xA9", "\xC3\x89\xC3\xA9\xC3\xA9"},
      {"unknown token kept", {"A=1"}, "%B%", "%B%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostSystem system;
    system.environment = c.environment;
    std::string text = c.text;
    // True means that there was an environment to work with, not that something was replaced: the
    // row with the unknown token gives true as well.
    EXPECT_TRUE(desktop::ExpandEnvironmentTokens(text, system));
    EXPECT_EQ(text, c.expected);
  }
}

// A HostSystem made by default has no environment at all, which is not the same as an empty list:
// the call reports false.
TEST(ExpandEnvironmentTokensTest, WithoutAnEnvironmentTheTextStays) {
  HostSystem system;
  std::string text = "%HOME%/x";
  EXPECT_FALSE(desktop::ExpandEnvironmentTokens(text, system));
  EXPECT_EQ(text, "%HOME%/x");
}

// Callers can append a file name directly: a missing slash is added and one already there is not
// doubled. A folder that is not set stays empty instead of becoming "/", which would send a search
// to the root.
TEST(ProgramFoldersTest, EndWithASeparatorOrAreEmpty) {
  HostSystem system;
  system.programFilesFolder = "/opt";
  system.windowsFolder = "/usr/local/bin/";
  EXPECT_EQ(desktop::GetProgramFilesFolder(system), "/opt/");
  EXPECT_EQ(desktop::GetWindowsFolder(system), "/usr/local/bin/");
  EXPECT_EQ(desktop::GetSystemFolder(system), "");

  // The settings used outside the tests: fixed Linux folders together with the real environment.
  const HostSystem process = HostSystem::OfProcess();
  EXPECT_EQ(desktop::GetProgramFilesFolder(process), "/opt/");
  EXPECT_EQ(desktop::GetWindowsFolder(process), "/usr/local/bin/");
  EXPECT_EQ(desktop::GetSystemFolder(process), "/usr/bin/");
  EXPECT_EQ(desktop::GetOldSystemFolder(process), "/bin/");
  // A variable that is not set reads as an empty string, and the comparison does the same because
  // getenv returns null then.
  EXPECT_EQ(process.Variable("PATH"), std::getenv("PATH") ? std::getenv("PATH") : "");
}

}  // namespace
