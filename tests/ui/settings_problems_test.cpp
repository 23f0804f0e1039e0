/*
 * Checks the words a user reads when the key file cannot be used or the settings cannot be
 * written, and the quoting of a path as one shell word. The texts are made from a problem record
 * and a string table, so each text test fills in a record and looks at the finished text. Key
 * problems are matched by fragments (path, reason, command), which leaves the wording around them
 * free; the failed write is matched by how its text begins.
 */
#include "ui/settings_problems.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ui {
namespace {

using settings::KeyFault;
using settings::SettingsProblem;

// Inside single quotes the shell takes everything literally except the quote itself, so an
// apostrophe becomes '\'': close, an escaped quote, open again. The empty path still has to give
// '' or the argument would vanish from the command.
TEST(ShellWordTest, QuotesOnlyWhatTheShellWouldSplitOrExpand) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ann/.local/share/Vantorix/Klipso/token.key",
       "/home/ann/.local/share/Vantorix/Klipso/token.key"},
      {"/home/ann/My Files/token.key", "'/home/ann/My Files/token.key'"},
      {"/home/o'neil/token.key", "'/home/o'\\''neil/token.key'"},
      {"/tmp/$HOME;rm", "'/tmp/$HOME;rm'"},
      {"", "''"},
  };
  for (const auto& [path, word] : cases) EXPECT_EQ(ShellWord(path), word) << path;
}

// Each unusable key names its file, says what is wrong and gives the command that mends it.
TEST(SettingsProblemTextTest, NamesTheFileTheFaultAndTheRemedy) {
  const std::string key = "/home/ann/.local/share/Vantorix/Klipso/token.key";
  struct Case {
    settings::KeyProblem problem;
    std::string reason;
    std::string remedy;
  };
  // A relative link target counts from the key's folder, so the copy command puts that folder in
  // front of it and works wherever the user's shell is. Mode 0644 is octal and has to read as 644,
  // not as decimal 420.
  const Case cases[] = {
      {{.fault = KeyFault::Exposed, .path = key, .mode = 0644},
       "its permissions are 644, and they must be 600",
       "chmod 600 " + key},
      {{.fault = KeyFault::OtherOwner, .path = key, .owner = 1234},
       "another user account (user id 1234)",
       "chmod 600 " + key},
      {{.fault = KeyFault::Link, .path = key, .linkTarget = "../../../dotfiles/token.key"},
       "a symbolic link to ../../../dotfiles/token.key",
       "cp --remove-destination "
       "/home/ann/.local/share/Vantorix/Klipso/../../../dotfiles/token.key " +
           key},
      {{.fault = KeyFault::WrongSize, .path = key, .size = 33},
       "33 bytes long, but a key is 32 bytes long",
       "mv " + key + " " + key + ".old"},
      {{.fault = KeyFault::NotAFile, .path = key}, "not a plain file", "mv " + key},
      {{.fault = KeyFault::Unreadable, .path = key, .error = EACCES},
       "cannot be read: Permission denied",
       "chmod 600 " + key},
      {{.fault = KeyFault::NotCreated, .path = key, .error = ENOSPC},
       "could not be created: No space left on device",
       "mkdir -p -m 700 /home/ann/.local/share/Vantorix/Klipso"},
  };
  const res::StringTable strings;
  for (const Case& c : cases) {
    const std::string text = SettingsProblemText(
        {.kind = SettingsProblem::Kind::KeyUnusable, .key = c.problem}, strings);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("\n    " + key + "\n"), std::string::npos);
    EXPECT_NE(text.find(c.reason), std::string::npos);
    EXPECT_NE(text.find(c.remedy), std::string::npos);
    // A placeholder left in the text would mean that an argument was not filled in.
    EXPECT_EQ(text.find("%s"), std::string::npos);
  }
}

TEST(SettingsProblemTextTest, AFailedWriteSaysWhichFileAndWhy) {
  const std::string text = SettingsProblemText({.kind = SettingsProblem::Kind::NotSaved,
                                                .path = "/home/ann/.config/flickrsettings.xml",
                                                .error = ENOSPC},
                                               res::StringTable());
  EXPECT_TRUE(
      text.starts_with("Your settings were not saved: "
                       "/home/ann/.config/flickrsettings.xml could not be written (No "
                       "space left on device)."))
      << text;
}

}  // namespace
}  // namespace ui
