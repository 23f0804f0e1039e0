#include "settings/folders.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_folder.h"

namespace {

using namespace settings;
using namespace settings_testing;

TEST(AddTrailingSeparator, AppendsOnlyWhenMissing) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", "/"},
      {"/home/x", "/home/x/"},
      {"/home/x/", "/home/x/"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_TRUE(AddTrailingSeparator(text)) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }

  std::string tooLong(kMaxPathLength - 1, 'a');
  EXPECT_FALSE(AddTrailingSeparator(tooLong));
  EXPECT_EQ(tooLong.back(), '/');
}

TEST(ParentFolder, TakesEverythingBeforeTheLastSeparator) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"/a/b", "/a"},       {"/a/b/", "/a"},  // a trailing separator does not count as a level
      {"/a/b  ", "/a"},                       // trailing blanks are ignored
      {"/a/b/\t\n", "/a"},                    // ... and so is other trailing whitespace
      {"/a", ""},           {"/", ""},
      {"name", "name"},  // no separator: the name is its own parent
      {"name/", "name"},    {"", ""},
      {"/a b/c d", "/a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParentFolder(c.path), c.expected) << '"' << c.path << '"';
}

TEST(PathTests, TellFilesFromFolders) {
  TempFolder temp;
  WriteFile(temp / "file", "x");
  EXPECT_TRUE(PathExists(temp / "file"));
  EXPECT_FALSE(IsFolder(temp / "file"));
  EXPECT_TRUE(PathExists(temp.Path()));
  EXPECT_TRUE(IsFolder(temp.Path()));
  EXPECT_TRUE(IsFolder(temp.Path() + "/"));
  EXPECT_FALSE(PathExists(temp / "missing"));
  EXPECT_FALSE(IsFolder(temp / "missing"));
  EXPECT_FALSE(PathExists(""));
  EXPECT_FALSE(IsFolder(""));
}

TEST(CreateFolderPath, CreatesEveryMissingFolderAbove) {
  TempFolder temp;
  // Only the temporary folder exists; the path ends with a separator.
  EXPECT_TRUE(CreateFolderPath(temp / "x/y/z/"));
  EXPECT_TRUE(IsFolder(temp / "x"));
  EXPECT_TRUE(IsFolder(temp / "x/y"));
  EXPECT_TRUE(IsFolder(temp / "x/y/z"));

  // Nothing to create is success too.
  EXPECT_TRUE(CreateFolderPath(temp / "x/y"));
  EXPECT_TRUE(CreateFolderPath(""));
  EXPECT_TRUE(EnsureFolder(temp.Path()));
}

TEST(CreateFolderPath, UsesTheModeForEveryFolderItCreates) {
  TempFolder temp;
  ASSERT_TRUE(EnsureFolder(temp / "private/inner", 0700));
  EXPECT_EQ(ModeOf(temp / "private"), 0700);
  EXPECT_EQ(ModeOf(temp / "private/inner"), 0700);
}

TEST(CreateFolderPath, FailsWhenTheLastFolderCannotBeCreated) {
  TempFolder temp;
  WriteFile(temp / "file", "x");
  // A file stands where a folder above should be: the intermediate folder fails, and so does the
  // last one, which is the result.
  EXPECT_FALSE(CreateFolderPath(temp / "file/a/b"));
  EXPECT_FALSE(EnsureFolder(temp / "file/a/b"));
  EXPECT_FALSE(PathExists(temp / "file/a"));
  // A file of that very name is not a folder either.
  EXPECT_FALSE(CreateFolderPath(temp / "file"));
}

TEST(GetFolderPath, FollowsTheDesktopConventionsForPerUserFolders) {
  TempFolder temp;
  EnvironmentGuard home("HOME");
  EnvironmentGuard config("XDG_CONFIG_HOME");
  EnvironmentGuard data("XDG_DATA_HOME");
  home.Set(temp / "home");
  config.Set(temp / "config/");
  data.Set(temp / "data");

  // An absolute variable is taken (without its trailing separator) and nothing is created...
  EXPECT_EQ(GetFolderPath(FolderId::AppData), temp / "config");
  EXPECT_EQ(GetFolderPath(FolderId::LocalAppData), temp / "data");
  EXPECT_FALSE(PathExists(temp / "config"));

  // ... unless asked to; a per-user folder is private.
  EXPECT_EQ(GetFolderPath(FolderId::AppData, kFolderFlagCreate), temp / "config");
  EXPECT_EQ(ModeOf(temp / "config"), 0700);

  // Unset or relative variables fall back to the home folder.
  config.Set("relative/config");
  data.Unset();
  EXPECT_EQ(GetFolderPath(FolderId::AppData), temp / "home/.config");
  EXPECT_EQ(GetFolderPath(FolderId::LocalAppData), temp / "home/.local/share");
}

TEST(GetFolderPath, GivesTheSystemProgramFolders) {
  EXPECT_EQ(GetFolderPath(FolderId::ProgramFiles), "/opt");
  EXPECT_EQ(GetFolderPath(FolderId::Windows), "/usr/local/bin");
  EXPECT_EQ(GetFolderPath(FolderId::System), "/usr/bin");
  EXPECT_EQ(GetFolderPath(FolderId::OldSystem), "/bin");
}

}  // namespace
