// A settings file that cannot be read whole: what it holds whole is used, the user is told which
// file and why as the run starts, and the file is kept beside before anything is written over it.
// A save writes only what the run changed over what the file holds at that moment.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/folders.h"
#include "settings/settings_file.h"
#include "temp_folder.h"

namespace {

using namespace settings;
using namespace settings_testing;
namespace fs = std::filesystem;

const std::string kToken = "72157623456789012-0123456789abcdef";
const std::string kOtherRunsToken = "72157688888888888-1111222233334444";
const std::string kNewToken = "72157699999999999-fedcba9876543210";

// The options dialog's fields as the program keeps them between the settings operations, and
// the problems they reported.
struct Dialog {
  UploadOptions options;
  std::string setChoice;
  std::string authToken;
  std::string tokenOnFile;
  std::vector<SettingsProblem> problems;

  SettingsDialog View() {
    SettingsDialog view{.options = options, .setChoice = setChoice, .authToken = authToken};
    view.reportProblem = [this](const SettingsProblem& problem) { problems.push_back(problem); };
    view.tokenOnFile = &tokenOnFile;
    return view;
  }
};

class DamagedSettings : public ::testing::Test {
 public:
  std::string Path() const { return location.SettingsFile(); }

  // The file a user's runs have left: every item set, the token stored protected.
  std::string SoundFile() {
    Dialog dialog;
    dialog.authToken = kToken;
    dialog.options.title = "Whiteboard";
    dialog.options.description = "Team notes";
    dialog.options.tags = "work notes";
    dialog.setChoice = "Meetings";
    dialog.options.alwaysDisplay = 0;
    dialog.options.clipboard = ClipboardChoice::Markdown;
    SettingsDialog view = dialog.View();
    SaveSettings(view, location);
    EXPECT_TRUE(dialog.problems.empty());
    return ReadFile(Path());
  }

  Dialog Load(bool expectWhole) {
    Dialog dialog;
    SettingsDialog view = dialog.View();
    EXPECT_EQ(LoadSettings(view, location), expectWhole);
    return dialog;
  }

  // The files "flickrsettings.xml.damaged-…" beside the settings file.
  std::vector<std::string> KeptFiles() const {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(location.settingsFolder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("flickrsettings.xml.damaged-")) kept.push_back(entry.path().string());
    }
    return kept;
  }

  TempFolder temp;
  SettingsLocation location{.settingsFolder = temp / "config/Vantorix/Klipso/",
                            .keyFolder = temp / "share/Vantorix/Klipso/"};
};

// A file cut short (a disk that filled up under another program, a copy that broke off): every
// item it holds whole is read, the one it was cut in is not, and the user hears which file and
// where it broke. Authorizing then stores the new token with the items read, and the cut file
// stays beside, byte for byte.
TEST_F(DamagedSettings, ACutFileGivesWhatItHoldsWholeAndIsKeptBeforeItIsReplaced) {
  struct Case {
    const char* what;
    std::function<std::size_t(const std::string& file)> cutAt;
    bool setRead;
    bool dialogRead;
  };
  const Case cases[] = {
      {"cut inside a tag's name", [](const std::string& file) { return file.find("<dialog") + 3; },
       true, false},
      {"cut in the set's text", [](const std::string& file) { return file.find("<set>") + 7; },
       false, false},
      {"cut right after the set", [](const std::string& file) { return file.find("</set>") + 6; },
       true, false},
      {"cut inside an attribute's value",
       [](const std::string& file) { return file.find("show=\"") + 6; }, true, false},
      {"only the closing tag is missing",
       [](const std::string& file) { return file.find("</userdefaults>"); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp / "config");
    const std::string sound = SoundFile();
    const std::string cut = sound.substr(0, c.cutAt(sound));
    WriteFile(Path(), cut);

    Dialog dialog = Load(false);
    ASSERT_EQ(dialog.problems.size(), 1u);
    EXPECT_EQ(dialog.problems[0].kind, SettingsProblem::Kind::Damaged);
    EXPECT_EQ(dialog.problems[0].path, Path());
    EXPECT_FALSE(dialog.problems[0].parseError.empty());
    EXPECT_GT(dialog.problems[0].parseOffset, sound.find("</tags>"));
    EXPECT_EQ(dialog.authToken, kToken);
    EXPECT_EQ(dialog.options.title, "Whiteboard");
    EXPECT_EQ(dialog.options.description, "Team notes");
    EXPECT_EQ(dialog.options.tags, "work notes");
    EXPECT_EQ(dialog.options.setName, c.setRead ? "Meetings" : "");
    EXPECT_EQ(dialog.options.alwaysDisplay, c.dialogRead ? 0 : 1);
    EXPECT_EQ(ReadFile(Path()), cut) << "reading changes nothing";
    EXPECT_TRUE(KeptFiles().empty());

    // The service refused the token: the user authorizes, and the new token is stored.
    dialog.problems.clear();
    dialog.authToken = kNewToken;
    SettingsDialog view = dialog.View();
    SaveSetting(view, "authtoken", location);
    EXPECT_TRUE(dialog.problems.empty());
    const std::vector<std::string> kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), cut);

    Dialog after = Load(true);
    EXPECT_TRUE(after.problems.empty());
    EXPECT_EQ(after.authToken, kNewToken);
    EXPECT_EQ(after.options.title, "Whiteboard");
    EXPECT_EQ(after.options.tags, "work notes");
    EXPECT_EQ(after.options.setName, c.setRead ? "Meetings" : "");

    // A sound file is replaced without another copy.
    SaveSettings(view, location);
    EXPECT_EQ(KeptFiles().size(), 1u);
  }
}

// Not XML at all, or empty: nothing is read, the user is told, and the first write keeps it too.
// Storing a token (a silent run's authorization) keeps it the same way.
TEST_F(DamagedSettings, AFileThatIsNotXmlIsToldAndKeptByEveryWriter) {
  const std::string junk("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* what;
    std::string bytes;
    std::function<void(SettingsDialog&)> write;
  };
  const Case cases[] = {
      {"binary junk, then Save Settings", junk,
       [this](SettingsDialog& view) { SaveSettings(view, location); }},
      {"binary junk, then the token stored alone", junk,
       [this](SettingsDialog& view) { StoreToken(view, location); }},
      {"an empty file, then one item saved", "",
       [this](SettingsDialog& view) { SaveSetting(view, "dialog show", location); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp / "config");
    ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
    WriteFile(Path(), c.bytes);

    Dialog dialog = Load(false);
    ASSERT_EQ(dialog.problems.size(), 1u);
    EXPECT_EQ(dialog.problems[0].kind, SettingsProblem::Kind::Damaged);
    EXPECT_EQ(dialog.options, UploadOptions{});

    dialog.problems.clear();
    dialog.authToken = kNewToken;
    SettingsDialog view = dialog.View();
    c.write(view);
    EXPECT_TRUE(dialog.problems.empty());
    const std::vector<std::string> kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFile(kept[0]), c.bytes);
    EXPECT_TRUE(Load(true).problems.empty());
  }
}

// A path that names no readable file is told at start, with the system's reason, not taken for a
// first run; nothing is read and nothing is changed.
TEST_F(DamagedSettings, ASettingsPathThatCannotBeReadIsToldAtStart) {
  struct Case {
    const char* what;
    std::function<void(DamagedSettings&)> make;
    int error;  // 0: no plain file
  };
  std::vector<Case> cases = {
      {"a folder", [](DamagedSettings& t) { fs::create_directory(t.Path()); }, EISDIR},
      {"a link that loops", [](DamagedSettings& t) { fs::create_symlink(t.Path(), t.Path()); },
       ELOOP},
      {"a pipe (never waited on)",
       [](DamagedSettings& t) { ASSERT_EQ(mkfifo(t.Path().c_str(), 0600), 0); }, 0},
  };
  if (geteuid() != 0) {
    cases.push_back({"mode 000",
                     [](DamagedSettings& t) {
                       WriteFile(t.Path(), "<userdefaults><title>Mine</title></userdefaults>");
                       chmod(t.Path().c_str(), 0);
                     },
                     EACCES});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp / "config");
    ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
    c.make(*this);

    Dialog dialog = Load(false);
    ASSERT_EQ(dialog.problems.size(), 1u);
    EXPECT_EQ(dialog.problems[0].kind, SettingsProblem::Kind::Unreadable);
    EXPECT_EQ(dialog.problems[0].path, Path());
    EXPECT_EQ(dialog.problems[0].error, c.error);
    EXPECT_EQ(dialog.options, UploadOptions{});
  }
}

// A file the user cannot read still holds their settings: a write keeps it beside, as it is,
// before it puts a file of its own in its place.
TEST_F(DamagedSettings, AnUnreadableFileIsKeptBesideBeforeItIsReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string sound = SoundFile();
  chmod(Path().c_str(), 0);
  Dialog dialog = Load(false);
  dialog.authToken = kNewToken;
  SettingsDialog view = dialog.View();
  SaveSetting(view, "authtoken", location);
  const std::vector<std::string> kept = KeptFiles();
  ASSERT_EQ(kept.size(), 1u);
  chmod(kept[0].c_str(), 0600);
  EXPECT_EQ(ReadFile(kept[0]), sound);
  EXPECT_EQ(Load(true).authToken, kNewToken);
}

// A token element far longer than any token (a paste gone wrong, a broken edit) is no token:
// it is told at start and the run goes without one, so it asks for an authorization instead of
// sending it along with every call. The other items are read as usual.
TEST_F(DamagedSettings, ATokenLongerThanAnyTheServiceIssuesIsToldAndNotUsed) {
  const std::string huge(1024 * 1024, 'a');
  struct Case {
    const char* what;
    std::string token;
    bool used;
  };
  const Case cases[] = {
      {"a megabyte", huge, false},
      {"one byte over the longest", std::string(kLongestStoredToken + 1, '7'), false},
      {"the longest", std::string(kLongestStoredToken, '7'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
    WriteFile(Path(), "<userdefaults><authtoken>" + c.token +
                          "</authtoken><title>Mine</title><dialog show=\"0\"/></userdefaults>");
    Dialog dialog = Load(true);
    EXPECT_EQ(dialog.options.title, "Mine");
    EXPECT_EQ(dialog.options.alwaysDisplay, 0);
    if (c.used) {
      EXPECT_EQ(dialog.authToken, c.token);
      EXPECT_TRUE(dialog.problems.empty());
      continue;
    }
    EXPECT_EQ(dialog.authToken, "");
    ASSERT_EQ(dialog.problems.size(), 1u);
    EXPECT_EQ(dialog.problems[0].kind, SettingsProblem::Kind::TokenTooLong);
    EXPECT_EQ(dialog.problems[0].path, Path());
    EXPECT_EQ(dialog.problems[0].tokenLength, c.token.size());

    // Authorizing replaces it.
    dialog.authToken = kNewToken;
    SettingsDialog view = dialog.View();
    StoreToken(view, location);
    EXPECT_EQ(Load(true).authToken, kNewToken);
  }
}

// Two runs at once: while this run's options dialog was open, another run stored a new token.
// Saving the options keeps the other run's token, unless this run obtained one of its own.
TEST_F(DamagedSettings, SavingTheOptionsWritesOnlyWhatThisRunChanged) {
  struct Case {
    const char* what;
    std::function<void(Dialog& thisRun)> meanwhile;
    std::string stored;
  };
  const Case cases[] = {
      {"the other run's token stays", [](Dialog&) {}, kOtherRunsToken},
      {"a token this run obtained and stored is no reason to undo the other's",
       [this](Dialog& thisRun) {
         thisRun.authToken = kNewToken;
         SettingsDialog view = thisRun.View();
         SaveSetting(view, "authtoken", location);
         Dialog otherRun = Load(true);
         otherRun.authToken = kOtherRunsToken;
         SettingsDialog otherView = otherRun.View();
         StoreToken(otherView, location);
       },
       kOtherRunsToken},
      {"a token this run obtained but could not store is stored",
       [](Dialog& thisRun) { thisRun.authToken = kNewToken; }, kNewToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp / "config");
    SoundFile();
    Dialog thisRun = Load(true);
    ASSERT_EQ(thisRun.authToken, kToken);

    Dialog otherRun = Load(true);
    otherRun.authToken = kOtherRunsToken;
    SettingsDialog otherView = otherRun.View();
    StoreToken(otherView, location);
    c.meanwhile(thisRun);

    thisRun.options.title = "Typed in this run";
    thisRun.setChoice = "Meetings";
    SettingsDialog view = thisRun.View();
    SaveSettings(view, location);
    const Dialog after = Load(true);
    EXPECT_EQ(after.authToken, c.stored);
    EXPECT_EQ(after.options.title, "Typed in this run");
  }
}

}  // namespace
