// The OAuth token pair in the settings file: one protected authtoken item, readable only under
// the scheme that wrote it.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "settings/settings_file.h"
#include "settings/token_pair.h"
#include "settings/token_protection.h"
#include "temp_folder.h"

namespace {

using namespace settings;
using namespace settings_testing;

const std::string kToken = "72157626318069415-087bfc7b5816092c";
const std::string kSecret = "a202d1f853ec69de";

// The options dialog's fields; under OAuth it also hands over the token's secret.
struct Fields {
  UploadOptions options;
  std::string setChoice;
  std::string token;
  std::string secret;
  bool oauth = true;

  SettingsDialog View() {
    SettingsDialog view{.options = options, .setChoice = setChoice, .authToken = token};
    if (oauth) view.authTokenSecret = &secret;
    return view;
  }
};

class OAuthTokenPairTest : public ::testing::Test {
 protected:
  TempFolder temp;
  SettingsLocation location{.settingsFolder = temp / "config/", .keyFolder = temp / "key/"};

  std::string StoredText() {
    const std::string file = ReadFile(location.SettingsFile());
    const auto start = file.find("<authtoken>");
    const auto end = file.find("</authtoken>");
    if (start == std::string::npos || end == std::string::npos) return {};
    return file.substr(start + 11, end - start - 11);
  }

  // Reads the file as a dialog of the given scheme that starts with stale values.
  Fields LoadAs(bool oauth) {
    Fields fields{.token = "stale", .secret = "stale", .oauth = oauth};
    SettingsDialog view = fields.View();
    EXPECT_TRUE(LoadSettings(view, location));
    return fields;
  }
};

TEST_F(OAuthTokenPairTest, PairIsStoredProtectedInTheOneItemAndReadBack) {
  Fields saved{.token = kToken, .secret = kSecret};
  saved.options.title = "Kept";
  SettingsDialog view = saved.View();
  SaveSettings(view, location);

  const std::string stored = StoredText();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(kToken), std::string::npos) << "token in clear text";
  EXPECT_EQ(stored.find(kSecret), std::string::npos) << "secret in clear text";
  EXPECT_EQ(UnprotectToken(stored, location.keyFolder), "oauth1\n" + kToken + "\n" + kSecret);
  // The rest of the file keeps its layout: still fifteen lines.
  const std::string file = ReadFile(location.SettingsFile());
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 15);

  const Fields read = LoadAs(true);
  EXPECT_EQ(read.token, kToken);
  EXPECT_EQ(read.secret, kSecret);
  EXPECT_EQ(read.options.title, "Kept");
}

TEST_F(OAuthTokenPairTest, TokenOfTheOtherSchemeCountsAsNoToken) {
  // An old-scheme token under OAuth: the user authorizes again.
  Fields legacy{.token = "72157600000000000-legacy", .oauth = false};
  SettingsDialog legacyView = legacy.View();
  SaveSettings(legacyView, location);
  const Fields underOAuth = LoadAs(true);
  EXPECT_EQ(underOAuth.token, "");
  EXPECT_EQ(underOAuth.secret, "");
  // The old scheme still reads its own token.
  EXPECT_EQ(LoadAs(false).token, "72157600000000000-legacy");

  // And a pair means nothing to the old scheme.
  Fields pair{.token = kToken, .secret = kSecret};
  SettingsDialog pairView = pair.View();
  SaveSettings(pairView, location);
  EXPECT_EQ(LoadAs(false).token, "");
}

TEST_F(OAuthTokenPairTest, SavingOneOtherItemOrAnEmptyPairKeepsThePair) {
  Fields first{.token = kToken, .secret = kSecret};
  SettingsDialog firstView = first.View();
  SaveSettings(firstView, location);

  Fields other{.token = "unrelated", .secret = "unrelated"};
  other.options.title = "New title";
  SettingsDialog otherView = other.View();
  SaveSetting(otherView, "title", location);
  Fields read = LoadAs(true);
  EXPECT_EQ(read.token, kToken);
  EXPECT_EQ(read.secret, kSecret);
  EXPECT_EQ(read.options.title, "New title");

  // An empty pair never replaces the stored one.
  const std::string stored = StoredText();
  Fields emptied{};
  SettingsDialog emptiedView = emptied.View();
  SaveSetting(emptiedView, "authtoken", location);
  EXPECT_EQ(StoredText(), stored);
}

TEST(TokenPairText, OnlyACompleteTaggedPairIsAPair) {
  EXPECT_EQ(ComposeTokenPair({"", "secret"}), "");
  const std::optional<TokenPair> pair = ParseTokenPair(ComposeTokenPair({kToken, kSecret}));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->token, kToken);
  EXPECT_EQ(pair->secret, kSecret);

  for (const char* text :
       {"", "72157600000000000-legacy", "oauth1", "oauth1\n", "oauth1\ntoken", "oauth1\ntoken\n",
        "oauth1\n\nsecret", "oauth1\ntoken\nsecret\nmore", "OAUTH1\ntoken\nsecret"}) {
    EXPECT_FALSE(ParseTokenPair(text)) << text;
  }
}

}  // namespace
