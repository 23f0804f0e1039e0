#include "settings/token_protection.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <string>

#include "settings/base64.h"
#include "settings/folders.h"
#include "temp_folder.h"

namespace {

using namespace settings;
using namespace settings_testing;

const std::string kToken = "72157623456789012-0123456789abcdef";

class TokenProtection : public ::testing::Test {
 protected:
  std::string KeyFolder() const { return temp / "share/Vantorix/Klipso/"; }
  std::string KeyFile() const { return KeyFolder() + kTokenKeyFileName; }

  // Gives the key file the mode and owner another program or user might have left it with.
  void SpoilKey(int mode, uid_t owner) const {
    ASSERT_EQ(chmod(KeyFile().c_str(), static_cast<mode_t>(mode)), 0);
    ASSERT_EQ(chown(KeyFile().c_str(), owner, static_cast<gid_t>(-1)), 0);
  }

  TempFolder temp;
};

TEST_F(TokenProtection, RoundTripsWithAFreshNonceEveryTime) {
  const std::string first = ProtectToken(kToken, KeyFolder());
  const std::string second = ProtectToken(kToken, KeyFolder());
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find(kToken), std::string::npos);
  EXPECT_EQ(UnprotectToken(first, KeyFolder()), kToken);
  EXPECT_EQ(UnprotectToken(second, KeyFolder()), kToken);

  // Base64 of the format byte, the nonce and the sealed token.
  const auto sealed = Base64Decode(first);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(),
            1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + kToken.size());
  EXPECT_EQ((*sealed)[0], 1);

  const std::string nonAscii = "jeton-\xc3\xa9t\xc3\xa9";
  EXPECT_EQ(UnprotectToken(ProtectToken(nonAscii, KeyFolder()), KeyFolder()), nonAscii);
}

TEST_F(TokenProtection, CreatesAPrivateKeyOnFirstUseOnly) {
  // Reading never creates anything, and an empty token needs no key.
  EXPECT_FALSE(UnprotectToken(Base64Encode(std::string(60, 'x')), KeyFolder()));
  EXPECT_EQ(ProtectToken("", KeyFolder()), "");
  EXPECT_FALSE(PathExists(temp / "share"));

  ASSERT_FALSE(ProtectToken(kToken, KeyFolder()).empty());
  EXPECT_EQ(ModeOf(KeyFile()), 0600);
  EXPECT_EQ(ModeOf(KeyFolder()), 0700);
  EXPECT_EQ(ModeOf(temp / "share/Vantorix"), 0700);
  EXPECT_EQ(ReadFile(KeyFile()).size(), crypto_secretbox_KEYBYTES);
  // Only the key: the temporary file it was written through is gone.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(KeyFolder())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(TokenProtection, OpensOnlyWhatThisKeySealedUnchanged) {
  const std::string stored = ProtectToken(kToken, KeyFolder());
  const std::string otherFolder = temp / "other/";
  const std::string otherStored = ProtectToken(kToken, otherFolder);

  EXPECT_FALSE(UnprotectToken(otherStored, KeyFolder()));
  EXPECT_FALSE(UnprotectToken(stored, otherFolder));

  std::string tampered = *Base64Decode(stored);
  tampered.back() = static_cast<char>(tampered.back() ^ 1);
  EXPECT_FALSE(UnprotectToken(Base64Encode(tampered), KeyFolder()));

  std::string otherFormat = *Base64Decode(stored);
  otherFormat[0] = 2;
  EXPECT_FALSE(UnprotectToken(Base64Encode(otherFormat), KeyFolder()));

  EXPECT_FALSE(UnprotectToken(kToken, KeyFolder()));
  EXPECT_FALSE(UnprotectToken(Base64Encode("short"), KeyFolder()));
  EXPECT_FALSE(UnprotectToken("", KeyFolder()));
}

TEST_F(TokenProtection, RefusesAKeyFileOthersCouldReadOrThatAnotherUserOwns) {
  struct Case {
    const char* what;
    int mode;
    bool otherOwner;
  };
  const Case cases[] = {
      {"readable by others", 0644, false},
      {"readable by the group", 0640, false},
      {"writable by the group", 0620, false},
      {"owned by another user", 0600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(temp / "share");
    const std::string stored = ProtectToken(kToken, KeyFolder());
    const std::string key = ReadFile(KeyFile());
    if (c.otherOwner && geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    SpoilKey(c.mode, c.otherOwner ? 65534 : geteuid());

    EXPECT_FALSE(UnprotectToken(stored, KeyFolder()));
    // No token in clear text and no new key in place of the refused one.
    EXPECT_EQ(ProtectToken(kToken, KeyFolder()), "");
    EXPECT_EQ(ReadFile(KeyFile()), key);
  }
}

TEST_F(TokenProtection, RefusesAKeyThatIsALinkOrHasTheWrongSize) {
  ASSERT_FALSE(ProtectToken(kToken, KeyFolder()).empty());
  const std::string stored = ProtectToken(kToken, KeyFolder());

  std::filesystem::rename(KeyFile(), temp / "elsewhere.key");
  std::filesystem::create_symlink(temp / "elsewhere.key", KeyFile());
  EXPECT_FALSE(UnprotectToken(stored, KeyFolder()));
  EXPECT_EQ(ProtectToken(kToken, KeyFolder()), "");

  std::filesystem::remove(KeyFile());
  WriteFile(KeyFile(), std::string(16, 'k'));
  chmod(KeyFile().c_str(), 0600);
  EXPECT_EQ(ProtectToken(kToken, KeyFolder()), "");
}

TEST_F(TokenProtection, GivesNothingWhenTheKeyFolderCannotBeCreated) {
  WriteFile(temp / "share", "a file where the folder should be");
  EXPECT_EQ(ProtectToken(kToken, KeyFolder()), "");
}

}  // namespace
