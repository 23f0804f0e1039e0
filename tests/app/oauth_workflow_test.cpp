// The program in-process under OAuth against the sandbox service: authorization through the
// loopback callback or a typed code ends with the protected token pair in the settings file; a
// silent run signs everything and uploads to the upload address; a refused pair sends the user
// to authorization.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/program_fixture.h"
#include "ui/auth_dialog.h"
#include "ui/oauth_test_browser.h"

namespace {

namespace fs = std::filesystem;
using app::testing::ReadFile;
using ui::CDialog;
using ui::testing::ModalScript;
using ui::testing::Press;

class OAuthWorkflowTest : public app::testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_FALSE(service->UploadBaseUrl().empty());
    configure = [this](app::Configuration& configuration) {
      configuration.authScheme = "oauth";
      configuration.uploadHost = service->UploadBaseUrl();
      configuration.authHost = service->BaseUrl();
      configuration.authCallback = m_typedCode ? "oob" : "loopback";
    };
  }

  // Writes the settings as the program would: the pair protected, a silent run's choices.
  void StorePair(const std::string& token, const std::string& secret) {
    settings::UploadOptions options;
    options.alwaysDisplay = 0;
    options.clipboard = settings::ClipboardChoice::PageUrl;
    std::string set = "Screenshots";
    std::string storedToken = token;
    std::string storedSecret = secret;
    settings::SettingsDialog view{.options = options, .setChoice = set, .authToken = storedToken};
    view.authTokenSecret = &storedSecret;
    settings::SaveSettings(view, location);
  }

  // The pair the settings file holds, read as the program reads it under OAuth.
  std::pair<std::string, std::string> StoredPair() {
    settings::UploadOptions options;
    std::string set;
    std::string token;
    std::string secret;
    settings::SettingsDialog view{.options = options, .setChoice = set, .authToken = token};
    view.authTokenSecret = &secret;
    EXPECT_TRUE(settings::LoadSettings(view, location));
    return {token, secret};
  }

  int Run(std::vector<const char*> arguments, ModalScript* script, bool typedCode = false) {
    m_typedCode = typedCode;
    return ProgramTest::Run(std::move(arguments), script);
  }

  // The authorization dialog's step: start, agree as the user, and finish the way the mode
  // allows (the browser's return, or the typed code and Continue).
  ModalScript::Step Authorize(bool outOfBand) {
    return [this, outOfBand](CDialog& d) {
      auto& dialog = dynamic_cast<ui::CFlickrAuthDlg&>(d);
      ui::testing::PressAuthorize(d);
      ASSERT_EQ(dialog.m_authStarted, 1);
      ASSERT_EQ(dialog.IsOutOfBand(), outOfBand);
      const std::string requestToken = service->OAuthRequestTokens().back().token;
      if (outOfBand) {
        const auto verifier = service->GrantOAuthRequestToken(requestToken);
        ASSERT_TRUE(verifier);
        d.SetDlgItemText(ui::IDC_AUTH_CODE, *verifier);
        ui::testing::PressAuthorize(d);
      } else {
        ASSERT_NE(dialog.CallbackReceiver(), nullptr);
        EXPECT_EQ(ui::testing::AgreeAndReturn(*service, *dialog.CallbackReceiver(), requestToken),
                  200u);
        EXPECT_TRUE(ui::testing::WaitUntilEnded(d));
      }
    };
  }

  bool m_typedCode = false;
};

TEST_F(OAuthWorkflowTest, AuthorizationStoresTheProtectedPairByCallbackOrTypedCode) {
  for (const bool outOfBand : {false, true}) {
    SCOPED_TRACE(outOfBand ? "typed code" : "loopback callback");
    fs::remove(folder / "settings" / "flickrsettings.xml");
    const std::size_t issuedBefore = service->OAuthTokens().size();
    // Settings-only run without a token: the options dialog sends the user to authorization.
    ModalScript script;
    script.Then(ui::IDD_FLICKR_AUTH, Authorize(outOfBand));
    script.Then(ui::IDD_SKYLOFT_DIALOG, [this](CDialog& d) {
      EXPECT_EQ(d.GetDlgItemText(ui::IDC_ACCOUNT), service->DefaultUser().username);
      d.ClickDlgButton(ui::IDCANCEL);
    });
    EXPECT_EQ(Run({}, &script, outOfBand), app::kExitDone);
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(boxes.messages.empty());

    // The one pair issued by this run, wherever the service lists it.
    const auto all = service->OAuthTokens();
    ASSERT_EQ(all.size(), issuedBefore + 1);
    const std::pair<std::string, std::string> stored = StoredPair();
    const auto found = std::find_if(all.begin(), all.end(), [&](const sandbox::OAuthToken& t) {
      return t.token == stored.first;
    });
    ASSERT_NE(found, all.end()) << "not a pair the service issued: " << stored.first;
    const sandbox::OAuthToken issued = *found;
    EXPECT_EQ(stored.second, issued.secret);
    const std::string file = ReadFile(folder / "settings" / "flickrsettings.xml");
    EXPECT_EQ(file.find(issued.token), std::string::npos) << "stored protected";
    EXPECT_EQ(file.find(issued.secret), std::string::npos) << "stored protected";
  }
  EXPECT_EQ(service->OAuthTokens().size(), 2u);
}

TEST_F(OAuthWorkflowTest, SilentRunSignsEverythingAndUploadsToTheUploadAddress) {
  const sandbox::OAuthToken access = service->IssueOAuthToken(service->DefaultUser().nsid);
  StorePair(access.token, access.secret);
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitDone);
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front().text;

  const auto photos = service->Photos();
  ASSERT_EQ(photos.size(), 1u);
  const auto sets = service->Photosets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].title, "Screenshots");
  EXPECT_EQ(sets[0].photoIds, std::vector<std::string>{photos[0].id});
  ASSERT_EQ(clipboard.texts.size(), 1u);
  EXPECT_EQ(clipboard.texts[0],
            service->BaseUrl() + "/photos/" + service->DefaultUser().nsid + "/" + photos[0].id);

  int uploads = 0;
  for (const sandbox::LoggedRequest& request : service->Requests()) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.oauthProblem, "");
    EXPECT_EQ(request.Query("api_sig") + request.Field("api_sig"), "");
    EXPECT_FALSE(request.Query("oauth_signature").empty() &&
                 request.Field("oauth_signature").empty());
    if (request.path != "/services/upload/") continue;
    ++uploads;
    EXPECT_EQ(request.stat, "ok");
    for (const auto& [name, value] : request.headers) {
      if (name == "Host") {
        EXPECT_EQ(value, "127.0.0.1:" + std::to_string(service->UploadPort()));
      }
    }
  }
  EXPECT_EQ(uploads, 1);
}

TEST_F(OAuthWorkflowTest, RefusedPairSendsTheUserToAuthorizationBeforeTheUpload) {
  StorePair("72157600000000000-0000000000000000", "0000000000000000");
  const std::string before = ReadFile(folder / "settings" / "flickrsettings.xml");
  ModalScript script;
  script.Then(ui::IDD_FLICKR_AUTH, Authorize(true));
  EXPECT_EQ(Run({capture.c_str()}, &script, true), app::kExitDone);
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front().text;
  EXPECT_EQ(service->Photos().size(), 1u);
  // The refusal was the service's, on the token check.
  bool refusedCheck = false;
  for (const sandbox::LoggedRequest& request : service->Requests()) {
    if (request.method == "flickr.auth.oauth.checkToken" && request.stat == "fail")
      refusedCheck = true;
  }
  EXPECT_TRUE(refusedCheck);

  // The new pair is stored for the next silent run; the rest of the file is as it was.
  const std::pair<std::string, std::string> stored = StoredPair();
  EXPECT_EQ(stored.first, service->OAuthTokens().back().token);
  EXPECT_EQ(stored.second, service->OAuthTokens().back().secret);
  const std::string after = ReadFile(folder / "settings" / "flickrsettings.xml");
  const auto tokenStart = before.find("<authtoken>") + 11;
  EXPECT_EQ(after.substr(0, tokenStart), before.substr(0, tokenStart));
  EXPECT_EQ(after.substr(after.find("</authtoken>")), before.substr(before.find("</authtoken>")));
}

}  // namespace
