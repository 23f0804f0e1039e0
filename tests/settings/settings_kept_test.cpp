// What the user gave is kept: a stored token survives a key that cannot be used, a settings file
// that is a link stays one, a write that fails says why, temporary files of killed writes go, and
// storing a new token changes no other byte of the file.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/folders.h"
#include "settings/settings_file.h"
#include "settings/token_pair.h"
#include "settings/token_protection.h"
#include "temp_folder.h"

namespace {

using namespace settings;
using namespace settings_testing;
namespace fs = std::filesystem;

// The two tokens differ in both halves, so a check can tell the kept token from the one a test
// tried to store.
const std::string kToken = "72157623456789012-0123456789abcdef";
const std::string kNewToken = "72157699999999999-fedcba9876543210";

// The options dialog's fields, and the problems the settings operations reported.
struct Dialog {
  UploadOptions options;
  std::string setChoice;
  std::string authToken;
  std::string secret;
  bool oauth = false;
  std::vector<SettingsProblem> problems;

  // The view works on this object's own members: a load fills options and authToken through it,
  // and a token set in the dialog later is seen by the next call made with the same view. The
  // callback captures this, so the Dialog must outlive the view, and a Dialog returned from Load()
  // needs a new view of its own.
  SettingsDialog View() {
    SettingsDialog view{.options = options, .setChoice = setChoice, .authToken = authToken};
    // The secret takes part only when oauth is set, so a test must set oauth before it calls
    // View().
    if (oauth) view.authTokenSecret = &secret;
    view.reportProblem = [this](const SettingsProblem& problem) { problems.push_back(problem); };
    return view;
  }
};

// Every test gets its own temporary folder, with the settings and the key under separate
// subfolders so that one can be spoiled without the other. The members are public because the
// lambdas in the case tables reach them through a SettingsKept reference, which protected access
// would not allow from a derived test class.
class SettingsKept : public ::testing::Test {
 public:
  std::string Path() const { return location.SettingsFile(); }
  // The name is appended without a separator, so keyFolder has to end with a slash.
  std::string KeyFile() const { return location.keyFolder + kTokenKeyFileName; }

  // The authtoken element's text as the file has it.
  std::string StoredText() const {
    const std::string file = ReadFile(Path());
    const auto start = file.find("<authtoken>");
    const auto end = file.find("</authtoken>");
    // An empty result means that a tag is missing or that the element holds nothing; a caller
    // cannot tell these apart.
    if (start == std::string::npos || end == std::string::npos) return {};
    // 11 is the length of "<authtoken>". With the tag at 40 and the end tag at 60, the text starts
    // at 51 and is 60 - 40 - 11 = 9 characters long.
    return file.substr(start + 11, end - start - 11);
  }

  // A file saved with the token, as an authorized run leaves it.
  void SaveWithToken(const std::string& token) {
    // Saving also makes the folders and the key file when they are absent, which the tests rely on
    // after they have removed them.
    Dialog dialog;
    dialog.authToken = token;
    dialog.options.title = "My title";
    SettingsDialog view = dialog.View();
    SaveSettings(view, location);
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(dialog.problems.empty());
  }

  // Starts from an empty Dialog each time, so what it returns comes from the file or the defaults
  // and not from an earlier step of the test.
  Dialog Load() {
    Dialog dialog;
    SettingsDialog view = dialog.View();
    // A token that cannot be read does not make the load fail: it still returns true, and the
    // reason arrives in problems.
    EXPECT_TRUE(LoadSettings(view, location));
    return dialog;
  }

  std::vector<std::string> FolderEntries(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // The directory iterator gives names in no fixed order; sorted, they can be compared with a
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before location, whose initializer uses it.
  TempFolder temp;
  SettingsLocation location{.settingsFolder = temp / "config/Vantorix/Klipso/",
                            .keyFolder = temp / "share/Vantorix/Klipso/"};
};

// ---- A key file that cannot be used -------------------------------------------------------------

struct KeyCase {
  // One way to make the key unusable and the way back. mend has to restore the same key bytes, not
  // just a valid key, because the test then expects the old stored token to be readable again.
  const char* what;
  KeyFault fault;
  std::function<void(const std::string& key, const TempFolder& temp)> spoil;
  std::function<void(const std::string& key, const TempFolder& temp)> mend;
};

// Built at run time because the last case depends on whether the tests run as root.
std::vector<KeyCase> KeyCases() {
  std::vector<KeyCase> cases = {
      {"restored from a backup as 0644", KeyFault::Exposed,
       [](const std::string& key, const TempFolder&) { chmod(key.c_str(), 0644); },
       [](const std::string& key, const TempFolder&) { chmod(key.c_str(), 0600); }},
      {"a symbolic link", KeyFault::Link,
       [](const std::string& key, const TempFolder& temp) {
         // The link leads to the genuine key with its bytes and mode unchanged, so the link itself
         // is the only reason left to refuse it.
         fs::rename(key, temp / "dotfiles.key");
         fs::create_symlink(temp / "dotfiles.key", key);
       },
       [](const std::string& key, const TempFolder& temp) {
         // Removing the path deletes the link and not its target, so the key can then be copied
         // back as a regular file.
         fs::remove(key);
         fs::copy_file(temp / "dotfiles.key", key);
         chmod(key.c_str(), 0600);
       }},
      {"the wrong size", KeyFault::WrongSize,
       [](const std::string& key, const TempFolder& temp) {
         fs::rename(key, temp / "saved.key");
         // One byte too long. The mode is then set to 0600 so that the size is the only fault and
         // the case cannot end up as Exposed.
         WriteFile(key, std::string(TokenKeySize() + 1, 'k'));
         chmod(key.c_str(), 0600);
       },
       [](const std::string& key, const TempFolder& temp) { fs::rename(temp / "saved.key", key); }},
      {"a folder", KeyFault::NotAFile,
       [](const std::string& key, const TempFolder& temp) {
         fs::rename(key, temp / "saved.key");
         fs::create_directory(key);
       },
       [](const std::string& key, const TempFolder& temp) {
         fs::remove(key);
         fs::rename(temp / "saved.key", key);
       }},
      {"a pipe", KeyFault::NotAFile,
       [](const std::string& key, const TempFolder& temp) {
         fs::rename(key, temp / "saved.key");
         // Opening a pipe for reading blocks until a writer appears, so code that simply opened
         // the path would hang here instead of reporting a fault.
         mkfifo(key.c_str(), 0600);
       },
       [](const std::string& key, const TempFolder& temp) {
         fs::remove(key);
         fs::rename(temp / "saved.key", key);
       }},
  };
  // Only root may give a file to another account, while root reads files whatever their mode; each
  // of the two cases therefore works on one side only.
  if (geteuid() == 0) {
    cases.push_back({"owned by another account", KeyFault::OtherOwner,
                     [](const std::string& key, const TempFolder&) {
                       // A group of -1 leaves the group as it is, so only the owner changes.
                       chown(key.c_str(), 65534, static_cast<gid_t>(-1));
                     },
                     [](const std::string& key, const TempFolder&) {
                       chown(key.c_str(), geteuid(), static_cast<gid_t>(-1));
                     }});
  } else {
    cases.push_back({"unreadable (mode 0000)", KeyFault::Unreadable,
                     [](const std::string& key, const TempFolder&) { chmod(key.c_str(), 0); },
                     [](const std::string& key, const TempFolder&) { chmod(key.c_str(), 0600); }});
  }
  return cases;
}

TEST_F(SettingsKept, AnUnusableKeyKeepsTheStoredTokenAndSaysWhyUntilItIsMended) {
  for (const KeyCase& c : KeyCases()) {
    SCOPED_TRACE(c.what);
    // Both folders go, so that each case begins with a new key and a file protected with it,
    // whatever the case before left behind.
    fs::remove_all(temp / "config");
    fs::remove_all(temp / "share");
    SaveWithToken(kToken);
    // This is the protected form. The checks below compare it as text, so even protecting the same
    // token afresh would count as a change if it gave other text.
    const std::string stored = StoredText();
    c.spoil(KeyFile(), temp);

    // Read: no token, the reason reported with the key's path.
    Dialog dialog = Load();
    EXPECT_EQ(dialog.authToken, "") << "the stored form is not a token in clear text";
    ASSERT_FALSE(dialog.problems.empty());
    EXPECT_EQ(dialog.problems[0].kind, SettingsProblem::Kind::KeyUnusable);
    EXPECT_EQ(dialog.problems[0].key.fault, c.fault);
    EXPECT_EQ(dialog.problems[0].key.path, KeyFile());

    // Every writer keeps the stored text: without a token, with a new one that cannot be
    // protected, and for another item.
    dialog.problems.clear();
    // Load() returned the Dialog by value, so a new view is tied to this object and its problems
    // list.
    SettingsDialog view = dialog.View();
    SaveSettings(view, location);
    EXPECT_EQ(StoredText(), stored);
    dialog.authToken = kNewToken;
    SaveSetting(view, "authtoken", location);
    EXPECT_EQ(StoredText(), stored);
    SaveSettings(view, location);
    StoreToken(view, location);
    EXPECT_EQ(StoredText(), stored);
    EXPECT_EQ(ReadFile(Path()).find(kNewToken), std::string::npos) << "never in clear text";
    // The refused token must not cost the user the other settings: the title from the first load
    // is still in the file after all four writes.
    EXPECT_EQ(Load().options.title, dialog.options.title);
    ASSERT_FALSE(dialog.problems.empty());
    // The number of reports is left open, but every one has to name the key as the cause with the
    // fault of this case.
    for (const SettingsProblem& problem : dialog.problems) {
      EXPECT_EQ(problem.kind, SettingsProblem::Kind::KeyUnusable);
      EXPECT_EQ(problem.key.fault, c.fault);
    }

    // Mended, the stored token is back.
    c.mend(KeyFile(), temp);
    // This works only if none of the failed reads and writes replaced the key or the stored text
    // in the meantime.
    const Dialog mended = Load();
    EXPECT_EQ(mended.authToken, kToken);
    EXPECT_TRUE(mended.problems.empty());
  }
}

TEST_F(SettingsKept, AKeyThatCannotBeMadeIsReportedAndNothingIsStoredInClearText) {
  // A regular file takes the place of a parent folder, so neither the key folder nor the key below
  // it can be made. This stops root as well, which a mode would not.
  WriteFile(temp / "share", "a file where the key's folder should be");
  Dialog dialog;
  dialog.authToken = kToken;
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);
  EXPECT_EQ(StoredText(), "");
  ASSERT_EQ(dialog.problems.size(), 1u);
  EXPECT_EQ(dialog.problems[0].key.fault, KeyFault::NotCreated);
  EXPECT_EQ(dialog.problems[0].key.path, KeyFile());
  // Only the presence of a system error is checked, not which one.
  EXPECT_NE(dialog.problems[0].key.error, 0);
}

// ---- Writing through a link ---------------------------------------------------------------------

TEST_F(SettingsKept, ASettingsFileThatIsALinkStaysOneAndItsTargetGetsTheContent) {
  struct Case {
    const char* what;
    std::function<std::string(const SettingsKept&)> link;  // makes the link, returns the target
  };
  const Case cases[] = {
      {"absolute link",
       [](const SettingsKept& t) {
         WriteFile(t.temp / "dotfiles/flickrsettings.xml", "<userdefaults/>");
         fs::create_symlink(t.temp / "dotfiles/flickrsettings.xml", t.Path());
         return t.temp / "dotfiles/flickrsettings.xml";
       }},
      {"relative link to a file of another name",
       [](const SettingsKept& t) {
         WriteFile(t.temp / "dotfiles/klipso.xml", "<userdefaults/>");
         // A relative target counts from the folder that holds the link, not from the working
         // directory. Three steps up from the settings folder lead to the temporary folder, and
         // from there into dotfiles.
         fs::create_symlink("../../../dotfiles/klipso.xml", t.Path());
         return t.temp / "dotfiles/klipso.xml";
       }},
      {"a link to a link",
       [](const SettingsKept& t) {
         WriteFile(t.temp / "dotfiles/real.xml", "<userdefaults/>");
         fs::create_symlink(t.temp / "dotfiles/real.xml", t.temp / "dotfiles/middle.xml");
         fs::create_symlink(t.temp / "dotfiles/middle.xml", t.Path());
         return t.temp / "dotfiles/real.xml";
       }},
      {"a link to a file not made yet",
       [](const SettingsKept& t) {
         // The link dangles: its folder exists but the file does not, so the save has to create
         // the file at the far end instead of replacing the link.
         fs::create_symlink(t.temp / "dotfiles/later.xml", t.Path());
         return t.temp / "dotfiles/later.xml";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp / "config");
    fs::remove_all(temp / "dotfiles");
    // Both folders must exist before c.link runs, since it writes the target and makes the link
    // inside them.
    ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
    ASSERT_TRUE(CreateFolderPath(temp / "dotfiles"));
    const std::string target = c.link(*this);
    // Taken before the save, because a link made anew with another target would still pass the
    // is_symlink check.
    const auto linkText = fs::read_symlink(Path());

    Dialog dialog;
    dialog.authToken = kToken;
    dialog.options.title = "Through the link";
    SettingsDialog view = dialog.View();
    SaveSettings(view, location);
    // The single-item writer has to follow the link just as the full save does.
    SaveSetting(view, "title", location);

    EXPECT_TRUE(fs::is_symlink(Path()));
    EXPECT_EQ(fs::read_symlink(Path()), linkText);
    EXPECT_NE(ReadFile(target).find("<title>Through the link</title>"), std::string::npos);
    EXPECT_EQ(Load().authToken, kToken);
    EXPECT_TRUE(dialog.problems.empty());
    // No temporary file stays behind, on either side of the link.
    EXPECT_EQ(FolderEntries(location.settingsFolder),
              std::vector<std::string>{"flickrsettings.xml"});
    // This folder may rightly hold several files, such as real.xml and middle.xml, so only names
    // with the leading dot of temporary files are refused.
    for (const std::string& name : FolderEntries(temp / "dotfiles"))
      EXPECT_NE(name.front(), '.') << name;
  }
}

TEST_F(SettingsKept, ALinkThatLoopsIsReportedAndNothingIsWritten) {
  ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
  // The link points to itself, so following it never ends and the system gives ELOOP.
  fs::create_symlink(Path(), Path());
  Dialog dialog;
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);
  ASSERT_EQ(dialog.problems.size(), 1u);
  EXPECT_EQ(dialog.problems[0].kind, SettingsProblem::Kind::NotSaved);
  EXPECT_EQ(dialog.problems[0].error, ELOOP);
  // is_symlink looks at the link without following it, so it also works on a loop.
  EXPECT_TRUE(fs::is_symlink(Path()));
}

// ---- A write that cannot be done ----------------------------------------------------------------

TEST_F(SettingsKept, AWriteThatCannotBeDoneIsReportedWithItsReason) {
  // spoil runs on a file that was saved properly, and mend clears the obstacle so that the next
  // case can remove the config folder and start again.
  struct Case {
    const char* what;
    std::function<void(SettingsKept&)> spoil;
    std::function<void(SettingsKept&)> mend;
    int error;
    bool folderNamed;  // the folder, not the file, is what could not be written
  };
  std::vector<Case> cases = {
      {"the settings path is a folder",
       [](SettingsKept& t) {
         fs::remove(t.Path());
         fs::create_directory(t.Path());
       },
       [](SettingsKept& t) { fs::remove(t.Path()); }, EISDIR, false},
      {"the settings folder cannot be made",
       [](SettingsKept& t) {
         fs::remove_all(t.temp / "config");
         WriteFile(t.temp / "config", "a file where the folder should be");
       },
       [](SettingsKept& t) { fs::remove(t.temp / "config"); }, ENOTDIR, true},
  };
  // Root may write to a folder whatever its mode, so this case would not fail for root.
  if (geteuid() != 0) {
    cases.push_back({"a read-only folder",
                     [](SettingsKept& t) { chmod(t.location.settingsFolder.c_str(), 0500); },
                     [](SettingsKept& t) { chmod(t.location.settingsFolder.c_str(), 0700); },
                     EACCES, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp / "config");
    SaveWithToken(kToken);
    c.spoil(*this);
    // Only the read-only folder leaves a regular file in place; in the other two cases there is no
    // old content to compare.
    const bool fileThere = fs::is_regular_file(Path());
    const std::string before = fileThere ? ReadFile(Path()) : std::string();

    Dialog dialog;
    dialog.authToken = kToken;
    dialog.options.title = "Not saved";
    SettingsDialog view = dialog.View();
    SaveSettings(view, location);
    ASSERT_EQ(dialog.problems.size(), 1u);
    EXPECT_EQ(dialog.problems[0].kind, SettingsProblem::Kind::NotSaved);
    EXPECT_EQ(dialog.problems[0].error, c.error) << strerror(dialog.problems[0].error);
    EXPECT_EQ(dialog.problems[0].path, c.folderNamed ? location.settingsFolder : Path());
    if (fileThere) {
      EXPECT_EQ(ReadFile(Path()), before);
    }
    c.mend(*this);
  }
}

TEST_F(SettingsKept, AFullDiskIsReportedAndTheOldFileStays) {
  SaveWithToken(kToken);
  const std::string before = ReadFile(Path());
  Dialog dialog;
  dialog.authToken = kToken;
  // A title of 4000 characters makes the new file certain to pass the limit of 100 set below.
  dialog.options.title = std::string(4000, 'x');
  SettingsDialog view = dialog.View();
  {
    // The inner block confines the limit to this one save. A write beyond a file size limit fails
    // with EFBIG, which is why that error stands in for a full disk below.
    const FileSizeLimit diskFull(100);
    SaveSettings(view, location);
  }
  // Holds only if the content is not written straight into the existing file, which would be cut
  // short when the limit is reached.
  EXPECT_EQ(ReadFile(Path()), before);
  ASSERT_EQ(dialog.problems.size(), 1u);
  EXPECT_EQ(dialog.problems[0].kind, SettingsProblem::Kind::NotSaved);
  EXPECT_EQ(dialog.problems[0].error, EFBIG);
}

// ---- Temporary files of writes that were killed ------------------------------------------------

TEST_F(SettingsKept, TheNextWriteRemovesOnlyTheProgramsOwnAbandonedTemporaryFiles) {
  SaveWithToken(kToken);
  const std::string folder = location.settingsFolder;
  // Killed writes left these; each holds the protected token.
  for (const char* name : {".flickrsettings.xml.AbC123", ".flickrsettings.xml.zz9ZZ9"})
    WriteFile(folder + name, ReadFile(Path()));
  // Not ours, not of our pattern, or not a plain file: these stay.
  const std::vector<std::string> kept = {
      ".flickrsettings.xml.tooLong1", ".flickrsettings.xml.ab-123", ".other.xml.ABC123",
      "flickrsettings.xml.ABC123",    ".flickrsettings.xml.Held12", ".flickrsettings.xml.Link12",
      ".flickrsettings.xml.Fold12"};
  // The removable names are a dot, the settings file's name, a dot and six letters or digits.
  // "tooLong1" has eight characters, "ab-123" has a hyphen, and two names have no leading dot or
  // another base. The last three fit the pattern but are held by a lock, a link and a folder.
  for (const std::string& name : kept) {
    if (name.ends_with("Link12")) {
      fs::create_symlink(temp / "elsewhere", folder + name);
    } else if (name.ends_with("Fold12")) {
      fs::create_directory(folder + name);
    } else {
      WriteFile(folder + name, "x");
    }
  }
  // A write of another run still holds its temporary file.
  const int held = open((folder + ".flickrsettings.xml.Held12").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // An flock belongs to the open file description, so a second open of the file sees it as locked
  // even within this process. That lets the test play the part of another run.
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  Dialog dialog;
  dialog.authToken = kToken;
  SettingsDialog view = dialog.View();
  SaveSetting(view, "title", location);
  // Closing gives up the lock, so it has to come after the save; without the lock, Held12 would
  // look abandoned.
  close(held);

  // The two abandoned files are missing from this list, so the comparison fails if one stays as
  // well as if one of the kept entries goes.
  std::vector<std::string> expected = kept;
  expected.push_back("flickrsettings.xml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderEntries(folder), expected);
  EXPECT_EQ(Load().authToken, kToken);
}

// ---- Storing a new token -----------------------------------------------------------------------

std::string Replaced(std::string text, const std::string& by) {
  // Replaces the first "@" only, so a template must contain exactly one; without any, replace
  // would throw. The text is taken by value, which leaves the template intact for use as the
  // expected result.
  return text.replace(text.find('@'), 1, by);
}

TEST_F(SettingsKept, StoringATokenChangesOnlyTheTokensText) {
  const std::string ours =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n\t<authtoken>@"
      "</authtoken>\r\n\t<title>Mine</title>\r\n\t<description>Captured with Klipso</description>"
      "\r\n\t<tags>Klipso, screenshot</tags>\r\n\t<set>Trips</set>\r\n\t<dialog show=\"0\" />\r\n"
      "\t<clipboard type=\"2\" />\r\n\t<privacy type=\"1\" friends=\"1\" family=\"0\" />\r\n"
      "\t<screenshotsset hide=\"1\" />\r\n</userdefaults>\r\n";
  // Edited by hand: a comment, unknown items, line feeds only, values a rewrite would change.
  const std::string handEdited =
      "<?xml version='1.0'?>\n<!-- my settings -->\n<userdefaults version=\"2\">\n"
      "  <authtoken>@</authtoken>   <extra a='>'>keep me</extra>\n"
      "  <title>Fish &amp; chips</title>\n  <dialog show=\"0\"/>\n  <clipboard type=\"7\"/>\n"
      "  <privacy type=\"0\" friends=\"yes\"/>\n</userdefaults>\n";
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // "@" stands for the new token's stored form
  };
  const Case cases[] = {
      {"our own file with a refused token", Replaced(ours, "refused-token"), ours},
      {"our own file with an empty element", Replaced(ours, ""), ours},
      {"a file edited by hand", Replaced(handEdited, "refused-token"), handEdited},
      {"a file without the element",
       "<?xml version=\"1.0\" ?>\r\n<userdefaults>\r\n\t<dialog show=\"0\" />\r\n</userdefaults>",
       "<?xml version=\"1.0\" ?>\r\n<userdefaults>\r\n\t<authtoken>@</authtoken>\r\n\t<dialog "
       "show=\"0\" />\r\n</userdefaults>"},
      {"an element that closes itself",
       "<userdefaults>\n  <authtoken />\n  <dialog show=\"0\"/>\n</userdefaults>\n",
       "<userdefaults>\n  <authtoken >@</authtoken>\n  <dialog show=\"0\"/>\n</userdefaults>\n"},
  };
  // The cases share one folder: each overwrites the settings file, while the key made by the first
  // serves the later ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
    WriteFile(Path(), c.before);

    // Problems from this load stay in the copied Dialog, so the last check of the loop covers both
    // the load and the store.
    Dialog dialog = Load();
    dialog.authToken = kNewToken;
    SettingsDialog view = dialog.View();
    StoreToken(view, location);

    const std::string after = ReadFile(Path());
    // Splits the expected text at the mark. For the element that closes itself, the prefix ends
    // with "<authtoken >": the slash goes, the space before it stays.
    const std::string prefix = c.after.substr(0, c.after.find('@'));
    const std::string suffix = c.after.substr(c.after.find('@') + 1);
    // The size must be strictly greater, so that the stored text is not empty and the prefix and
    // suffix cannot match overlapping parts of the file.
    ASSERT_TRUE(after.size() > prefix.size() + suffix.size() && after.starts_with(prefix) &&
                after.ends_with(suffix))
        << after;
    // What remains between the two is the stored form. With a file of 130 bytes, a prefix of 20
    // and a suffix of 30, it is the 80 bytes from position 20.
    const std::string sealed =
        after.substr(prefix.size(), after.size() - prefix.size() - suffix.size());
    // The test does not know the stored form in advance, so it checks it by turning it back into
    // the token with the key in the key folder.
    EXPECT_EQ(UnprotectToken(sealed, location.keyFolder), kNewToken);
    EXPECT_EQ(Load().authToken, kNewToken);
    EXPECT_TRUE(dialog.problems.empty());
  }
}

// A CDATA section is not plain text that can be exchanged in place. The layout may change here, so
// the test compares loaded values instead of bytes.
TEST_F(SettingsKept, StoringATokenInAnElementThatIsMoreThanTextRewritesTheFile) {
  ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
  WriteFile(Path(),
            "<userdefaults><authtoken><![CDATA[old]]></authtoken><title>Kept</title>"
            "<dialog show=\"0\"/></userdefaults>");
  Dialog dialog = Load();
  dialog.authToken = kNewToken;
  SettingsDialog view = dialog.View();
  StoreToken(view, location);
  const Dialog loaded = Load();
  EXPECT_EQ(loaded.authToken, kNewToken);
  EXPECT_EQ(loaded.options.title, "Kept");
  EXPECT_EQ(loaded.options.alwaysDisplay, 0);
}

TEST_F(SettingsKept, StoringATokenWithoutAFileWritesTheBuiltInValues) {
  Dialog dialog;
  // These two options are in the dialog but must not reach the file: with no file to change, only
  // the token and its secret are taken from the view.
  dialog.options.alwaysDisplay = 0;
  dialog.options.title = "Not taken";
  dialog.oauth = true;
  dialog.authToken = kToken;
  dialog.secret = "a27cb9f675ffe808";
  SettingsDialog view = dialog.View();
  StoreToken(view, location);
  Dialog loaded;
  // Load() never asks for the secret, so the test builds its own view, with oauth set first.
  loaded.oauth = true;
  SettingsDialog loadedView = loaded.View();
  ASSERT_TRUE(LoadSettings(loadedView, location));
  EXPECT_EQ(loaded.authToken, kToken);
  EXPECT_EQ(loaded.secret, "a27cb9f675ffe808");
  // Compares all the options at once, so a title or alwaysDisplay carried over from the dialog
  // would show here.
  EXPECT_EQ(loaded.options, UploadOptions{});
}

}  // namespace
