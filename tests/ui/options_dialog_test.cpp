#include <unistd.h>

#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QRadioButton>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>

#include "halves_png.h"
#include "settings/settings_file.h"
#include "ui/sandbox_session.h"
#include "ui/set_list.h"
#include "ui/settings_problems.h"
#include "ui/skyloft_dialog.h"
#include "ui/thumbnail.h"

namespace ui {
namespace {

using testing::ModalScript;
namespace fs = std::filesystem;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The authtoken element's text in the file's bytes.
std::string AuthtokenText(const std::string& bytes) {
  const auto start = bytes.find("<authtoken>");
  const auto end = bytes.find("</authtoken>");
  if (start == std::string::npos || end == std::string::npos) return {};
  return bytes.substr(start + 11, end - start - 11);
}

std::vector<std::string> Entries(const CDialog& d) {
  std::vector<std::string> entries;
  auto* combo = d.GetDlgItemAs<QComboBox>(IDC_SET_LIST);
  for (int i = 0; combo && i < combo->count(); ++i)
    entries.push_back(combo->itemText(i).toStdString());
  return entries;
}

// The options dialog against the sandbox, with its settings in a temporary folder.
class OptionsDialogTest : public testing::SandboxSessionTest {
 protected:
  void SetUp() override {
    options.autoAuthorize = true;
    // An account whose own limit for one photo is below the service's documented one.
    options.fileSizeMax = 20ull << 20;
    SandboxSessionTest::SetUp();
    folder = fs::temp_directory_path() /
             ("klipso-options-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "settings");
    fs::create_directories(folder / "key");
    fs::permissions(folder / "key", fs::perms::owner_all, fs::perm_options::replace);
    location = {(folder / "settings").string() + "/", (folder / "key").string() + "/"};
    capture = (folder / "capture.png").string();
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 40));
    image.save(QString::fromStdString(capture));
  }
  void TearDown() override { fs::remove_all(folder); }

  std::unique_ptr<CSkyloftDlg> MakeDialog(bool noCapture = false) {
    SkyloftServices services;
    services.run = &run;
    services.capturePath = noCapture ? std::string() : capture;
    services.messageBoxes = &boxes;
    services.webPages = &pages;
    services.settingsLocation = location;
    services.lookUpTokenKey = lookUpTokenKey;
    return std::make_unique<CSkyloftDlg>(noCapture, services);
  }

  // The token and set choice the settings file holds now.
  std::string StoredToken() {
    settings::UploadOptions stored;
    std::string setChoice, token;
    settings::SettingsDialog view{.options = stored, .setChoice = setChoice, .authToken = token};
    settings::LoadSettings(view, location);
    return token;
  }

  // A run where the token is accepted at once; the step acts on the running dialog.
  void RunAuthorized(CSkyloftDlg& dialog, std::function<void(CSkyloftDlg&)> step) {
    run.credentials.token = ValidToken();
    ModalScript script;
    script.Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
      step(dialog);
      if (!dialog.IsEnded()) dialog.ClickDlgButton(IDCANCEL);
    });
    dialog.SetModalHook(script.Hook());
    dialog.DoModal();
    EXPECT_TRUE(script.Finished());
  }

  fs::path folder;
  settings::SettingsLocation location;
  std::string capture;
  // Set: the dialog's token key is still to be found, as at the program's start.
  std::function<std::shared_ptr<const settings::KeyringTokenKey>()> lookUpTokenKey;
};

// The desktop keyring as the program meets it at start: its key seals the saved token, and it
// answers only when the test lets it (as after the user has answered its unlock prompt).
class KeyringStillAskedTest : public OptionsDialogTest {
 protected:
  void SetUp() override {
    OptionsDialogTest::SetUp();
    keyringKey->key.fill(0x5a);
    withKey = location;
    withKey.keyring = keyringKey;
    // Not the token an authorization here gets, so that storing that one shows.
    std::string token = service->IssueToken(service->DefaultUser().nsid, "delete");
    settings::UploadOptions saved;
    saved.title = "Saved title";
    std::string setChoice;
    settings::SettingsDialog view{.options = saved, .setChoice = setChoice, .authToken = token};
    settings::SaveSettings(view, withKey);
    savedToken = token;
    lookUpTokenKey = [this, answered = answer.get_future().share()] {
      ++asked;
      answered.wait();
      return keyringKey;
    };
  }

  // The token the settings file holds, opened with the keyring's key.
  std::string TokenOpenedWithTheKeyringsKey() {
    settings::UploadOptions stored;
    std::string setChoice, token;
    settings::SettingsDialog view{.options = stored, .setChoice = setChoice, .authToken = token};
    settings::LoadSettings(view, withKey);
    return token;
  }

  bool KeyFileExists() const {
    return fs::exists(location.keyFolder + settings::kTokenKeyFileName);
  }

  std::shared_ptr<settings::KeyringTokenKey> keyringKey =
      std::make_shared<settings::KeyringTokenKey>();
  settings::SettingsLocation withKey;
  std::string savedToken;
  std::promise<void> answer;
  std::atomic<int> asked{0};
};

void ExpectAuthorizedState(const CSkyloftDlg& d, const std::string& userName) {
  EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), userName);
  EXPECT_TRUE(d.IsDlgItemEnabled(IDC_UPLOAD));
  EXPECT_TRUE(d.IsDlgItemEnabled(IDC_NEW_SET));
  EXPECT_FALSE(Entries(d).empty());
}

void ExpectUnauthorizedState(const CSkyloftDlg& d, const std::string& accountLine) {
  EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), accountLine);
  EXPECT_FALSE(d.IsDlgItemEnabled(IDC_UPLOAD));
  EXPECT_FALSE(d.IsDlgItemEnabled(IDC_NEW_SET));
  EXPECT_TRUE(Entries(d).empty());
}

TEST_F(OptionsDialogTest, AcceptedTokenFillsAccountLimitsAndSets) {
  service->AddPhotoset(service->DefaultUser().nsid, "Holidays");
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    ExpectAuthorizedState(d, service->DefaultUser().username);
    EXPECT_EQ(Entries(d),
              (std::vector<std::string>{"Don't add to a set", "Holidays", "Screenshots"}));
    EXPECT_EQ(d.GetDlgItemAs<QComboBox>(IDC_SET_LIST)->currentIndex(), 2);
    EXPECT_TRUE(d.Window()->isVisible());
    EXPECT_EQ(d.GetDlgItemText(IDC_TITLE), "Klipso Capture");
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_CLIPBOARD_PAGE_URL));
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_PUBLIC));
    EXPECT_FALSE(d.IsDlgItemEnabled(IDC_FRIENDS)) << "public: friends and family greyed";
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_ALWAYS_DISPLAY));
    EXPECT_EQ(d.Window()->focusWidget(), d.GetDlgItem(IDC_TITLE));
  });
  EXPECT_EQ(CountCalls("flickr.people.getUploadStatus"), 1);
  EXPECT_EQ(CountCalls("flickr.photosets.getList"), 1);
  EXPECT_FALSE(run.account.status.bandwidthMax.empty());
  EXPECT_TRUE(boxes.messages.empty());
}

// The silent run drives a dialog object that never gets a window: nothing is created, nothing is
// read from the network or the settings file, and the settings view exchanges no controls.
TEST_F(OptionsDialogTest, DialogNeverRunTouchesNothing) {
  const auto widgets = QApplication::allWidgets().size();
  auto dialog = MakeDialog();
  EXPECT_EQ(dialog->m_options, settings::UploadOptions{});
  EXPECT_EQ(dialog->m_noCapture, 0);
  EXPECT_EQ(dialog->m_silent, 0);
  EXPECT_FALSE(dialog->SettingsView().exchangeFromControls);
  EXPECT_EQ(QApplication::allWidgets().size(), widgets);
  EXPECT_TRUE(service->Requests().empty());
  EXPECT_FALSE(fs::exists(location.SettingsFile()));
}

TEST_F(OptionsDialogTest, CompletedAuthorizationAtStartIsSavedAndAuthorizes) {
  auto dialog = MakeDialog();
  ModalScript script;
  script
      .Then(IDD_FLICKR_AUTH,
            [&](CDialog& auth) {
              EXPECT_TRUE(dialog->Window()->isVisible()) << "the options dialog shows first";
              EXPECT_FALSE(dialog->IsDlgItemEnabled(IDC_UPLOAD));
              EXPECT_EQ(auth.Window()->parentWidget(), dialog->Window());
              testing::AuthorizeInFull(auth);
            })
      .Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
        ExpectAuthorizedState(*dialog, service->DefaultUser().username);
        dialog->ClickDlgButton(IDCANCEL);
      });
  dialog->SetModalHook(script.Hook());
  EXPECT_EQ(dialog->DoModal(), IDCANCEL);
  EXPECT_TRUE(script.Finished());
  EXPECT_FALSE(run.credentials.token.empty());
  EXPECT_EQ(StoredToken(), run.credentials.token) << "the new token was saved";
}

// The window comes up with the saved settings while the keyring is still being asked, says it
// is connecting and reads no token; once the keyring answers, the token is read and accepted.
TEST_F(KeyringStillAskedTest, TheWindowShowsTheSettingsAndConnectsOnceTheKeyringAnswers) {
  auto dialog = MakeDialog();
  bool sawTheWait = false;
  testing::WhenReady([&] { return dialog->Window() && dialog->Window()->isVisible() && asked > 0; },
                     [&] {
                       CSkyloftDlg& d = *dialog;
                       sawTheWait = true;
                       EXPECT_EQ(d.GetDlgItemText(IDC_TITLE), "Saved title");
                       EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), "Connecting to Flickr...");
                       EXPECT_TRUE(d.IsLoadingAccount());
                       EXPECT_FALSE(d.IsDlgItemEnabled(IDC_UPLOAD));
                       EXPECT_FALSE(d.IsDlgItemEnabled(IDC_SAVE_DEFAULTS));
                       EXPECT_TRUE(run.credentials.token.empty());
                       answer.set_value();
                     });
  ModalScript script;
  script.Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
    ExpectAuthorizedState(*dialog, service->DefaultUser().username);
    dialog->ClickDlgButton(IDCANCEL);
  });
  dialog->SetModalHook(script.Hook());
  dialog->DoModal();
  EXPECT_TRUE(sawTheWait);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(run.credentials.token, savedToken);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(boxes.messages.empty()) << "the key not yet known was told as unusable";
  EXPECT_FALSE(KeyFileExists());
}

// Change Authorization pressed while the keyring is still being asked waits for its answer: the
// new token is sealed with the keyring's key, never with a key file made for the occasion.
TEST_F(KeyringStillAskedTest, ChangeOfAuthorizationWaitsForTheKeyringsAnswer) {
  auto dialog = MakeDialog();
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, testing::AuthorizeInFull).Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
    ExpectAuthorizedState(*dialog, service->DefaultUser().username);
    dialog->ClickDlgButton(IDCANCEL);
  });
  dialog->SetModalHook(script.Hook());
  testing::WhenReady([&] { return dialog->Window() && asked > 0; },
                     [&] {
                       dialog->ClickDlgButton(IDC_CHANGE_AUTHORIZATION);
                       EXPECT_TRUE(script.Seen().empty()) << "authorized before the key was known";
                       answer.set_value();
                     });
  dialog->DoModal();
  EXPECT_TRUE(script.Finished());
  EXPECT_NE(run.credentials.token, savedToken);
  EXPECT_EQ(TokenOpenedWithTheKeyringsKey(), run.credentials.token);
  EXPECT_FALSE(KeyFileExists());
}

TEST_F(OptionsDialogTest, CancelledAuthorizationLeavesTheDialogUnauthorized) {
  auto dialog = MakeDialog();
  bool ran = false;
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, testing::Press(IDCANCEL)).Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
    ExpectUnauthorizedState(*dialog, "Not authorized");
    // Change Authorization completed later authorizes the dialog.
    dialog->SetModalHook(testing::AuthorizeInFull);
    dialog->ClickDlgButton(IDC_CHANGE_AUTHORIZATION);
    testing::WaitUntil([&] { return !dialog->IsLoadingAccount(); });
    ExpectAuthorizedState(*dialog, service->DefaultUser().username);
    ran = true;
    dialog->EndDialog(IDCANCEL);
  });
  dialog->SetModalHook(script.Hook());
  dialog->DoModal();
  EXPECT_TRUE(ran);
  EXPECT_EQ(StoredToken(), run.credentials.token);
}

// A key press as the user makes it: to the widget with the focus, and on to its window when the
// widget does not take it.
void PressKey(QWidget* widget, Qt::Key key) {
  ASSERT_NE(widget, nullptr);
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Enter right after the dialog opens presses Upload, not Change Authorization; Escape in an
// authorization dialog opened all the same then leaves the account as it was.
TEST_F(OptionsDialogTest, EnterThenEscapeAtStartKeepsTheAccount) {
  service->AddPhotoset(service->DefaultUser().nsid, "Holidays");
  auto dialog = MakeDialog();
  int uploads = 0;
  dialog->SetUploadCommand([&](CSkyloftDlg&) { ++uploads; });
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    d.SaveSetting("authtoken");
    const std::string fileBefore = FileBytes(location.SettingsFile());
    PressKey(d.Window()->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(uploads, 1);

    const std::string token = run.credentials.token;
    d.SetModalHook([&](CDialog& auth) { PressKey(auth.Window()->focusWidget(), Qt::Key_Escape); });
    d.ClickDlgButton(IDC_CHANGE_AUTHORIZATION);
    EXPECT_EQ(run.credentials.token, token);
    EXPECT_EQ(FileBytes(location.SettingsFile()), fileBefore);
    ExpectAuthorizedState(d, service->DefaultUser().username);
  });
  EXPECT_TRUE(boxes.messages.empty());
}

// However the change ends without a new token, the old one stays in the run and the file,
// and the dialog keeps its account line, its buttons and its set list (a typed set included).
TEST_F(OptionsDialogTest, ChangeOfAuthorizationWithoutANewTokenKeepsEverything) {
  service->AddPhotoset(service->DefaultUser().nsid, "Holidays");
  struct Case {
    const char* what;
    std::function<void(CDialog&)> authorization;
  };
  const Case cases[] = {
      {"cancelled at once", testing::Press(IDCANCEL)},
      {"cancelled after the page opened",
       [](CDialog& auth) {
         testing::PressAuthorize(auth);
         auth.ClickDlgButton(IDCANCEL);
       }},
      {"the token was refused, then cancelled",
       [this](CDialog& auth) {
         service->SetFault("flickr.auth.getToken", {.errorCode = 108});
         testing::PressAuthorize(auth);
         testing::PressAuthorize(auth);
         service->ClearFaults();
         auth.ClickDlgButton(IDCANCEL);
       }},
      {"closed by the window's close box", [](CDialog& auth) { auth.Window()->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto dialog = MakeDialog();
    RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
      d.SaveSetting("authtoken");
      const std::string fileBefore = FileBytes(location.SettingsFile());
      const std::string token = run.credentials.token;
      ModalScript inner;
      inner
          .Then(IDD_CREATE_SET,
                [](CDialog& create) {
                  create.SetDlgItemText(IDC_TITLE, "Typed");
                  create.ClickDlgButton(IDOK);
                })
          .Then(IDD_FLICKR_AUTH, c.authorization);
      d.SetModalHook(inner.Hook());
      d.ClickDlgButton(IDC_NEW_SET);
      const std::vector<std::string> entries = Entries(d);
      const int selected = d.GetDlgItemAs<QComboBox>(IDC_SET_LIST)->currentIndex();

      d.ClickDlgButton(IDC_CHANGE_AUTHORIZATION);
      EXPECT_TRUE(inner.Finished());
      EXPECT_EQ(run.credentials.token, token);
      EXPECT_EQ(StoredToken(), token);
      EXPECT_EQ(FileBytes(location.SettingsFile()), fileBefore);
      ExpectAuthorizedState(d, service->DefaultUser().username);
      EXPECT_EQ(Entries(d), entries);
      EXPECT_EQ(d.GetDlgItemAs<QComboBox>(IDC_SET_LIST)->currentIndex(), selected);
      EXPECT_EQ(d.m_newSetPending, 1);
    });
  }
}

// A key file restored from a backup with the wrong mode: the stored token cannot be read, the
// new authorization cannot be stored, and the user hears once which file and how to mend it.
TEST_F(OptionsDialogTest, AnUnusableKeyIsReportedOnceWithItsRemedy) {
  {
    std::string token = ValidToken();
    settings::UploadOptions saved;
    std::string setChoice;
    settings::SettingsDialog view{.options = saved, .setChoice = setChoice, .authToken = token};
    settings::SaveSettings(view, location);
  }
  const std::string keyFile = location.keyFolder + settings::kTokenKeyFileName;
  ASSERT_EQ(chmod(keyFile.c_str(), 0644), 0);
  const std::string fileBefore = FileBytes(location.SettingsFile());

  auto dialog = MakeDialog();
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, testing::AuthorizeInFull).Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
    ExpectAuthorizedState(*dialog, service->DefaultUser().username);
    dialog->ClickDlgButton(IDC_SAVE_DEFAULTS);
    dialog->ClickDlgButton(IDCANCEL);
  });
  dialog->SetModalHook(script.Hook());
  dialog->DoModal();
  EXPECT_TRUE(script.Finished());

  ASSERT_EQ(boxes.messages.size(), 1u) << ::testing::PrintToString(boxes.Texts());
  const std::string& text = boxes.messages[0].text;
  EXPECT_NE(text.find(keyFile), std::string::npos) << text;
  EXPECT_NE(text.find("644"), std::string::npos) << text;
  EXPECT_NE(text.find("chmod 600 " + ShellWord(keyFile)), std::string::npos) << text;
  EXPECT_EQ(boxes.messages[0].owner, dialog.get());
  EXPECT_EQ(text.find(run.credentials.token), std::string::npos);
  // The stored token is kept as it was, and nothing is in clear text.
  EXPECT_EQ(AuthtokenText(FileBytes(location.SettingsFile())), AuthtokenText(fileBefore));
  EXPECT_FALSE(AuthtokenText(fileBefore).empty());
  EXPECT_EQ(FileBytes(location.SettingsFile()).find(run.credentials.token), std::string::npos);

  ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
  EXPECT_FALSE(StoredToken().empty()) << "mended, the old token reads again";
}

TEST_F(OptionsDialogTest, SettingsOnlyModeOffersSaveSettings) {
  for (const bool authorized : {true, false}) {
    SCOPED_TRACE(authorized);
    auto dialog = MakeDialog(true);
    run.credentials.token = authorized ? ValidToken() : "";
    bool ran = false;
    ModalScript script;
    if (!authorized) script.Then(IDD_FLICKR_AUTH, testing::Press(IDCANCEL));
    script.Then(IDD_SKYLOFT_DIALOG, [&](CDialog& d) {
      EXPECT_EQ(d.GetDlgItemText(IDC_UPLOAD), "Save Settings");
      EXPECT_FALSE(d.IsDlgItemEnabled(IDC_NEW_SET));
      EXPECT_FALSE(d.IsDlgItemShown(IDC_SAVE_DEFAULTS));
      EXPECT_EQ(d.IsDlgItemEnabled(IDC_UPLOAD), authorized);
      d.Window()->grab();
      EXPECT_TRUE(d.IsDlgItemShown(IDC_NO_PREVIEW));
      EXPECT_EQ(d.GetDlgItemText(IDC_NO_PREVIEW), "No capture preview available");
      ran = true;
      d.EndDialog(IDCANCEL);
    });
    dialog->SetModalHook(script.Hook());
    dialog->DoModal();
    EXPECT_TRUE(ran);
  }
}

// A token check the service could not answer (it is down for a moment) is not the token's fault:
// the account line says why, nothing that needs the account can be pressed, and the stored token
// stays. The set list then holds none of the account's sets; saving stores the user's set as it
// was, never that emptiness. Try Again, once the service is back, connects without a restart.
TEST_F(OptionsDialogTest, UnansweredTokenCheckKeepsTheSavedSetAndTryAgainConnects) {
  service->AddPhotoset(service->DefaultUser().nsid, "Holidays");
  for (const bool noCapture : {false, true}) {
    SCOPED_TRACE(noCapture ? "settings only" : "with a capture");
    std::string token = ValidToken();
    {
      settings::UploadOptions saved;
      std::string setChoice = "Holidays";
      settings::SettingsDialog view{.options = saved, .setChoice = setChoice, .authToken = token};
      settings::SaveSettings(view, location);
    }
    boxes.messages.clear();
    service->SetFault("flickr.auth.checkToken", {.httpStatus = 503});
    auto dialog = MakeDialog(noCapture);
    // The program's Save Settings in the settings-only run.
    dialog->SetUploadCommand([](CSkyloftDlg& d) { d.SaveSettings(); });
    const int saveButton = noCapture ? IDC_UPLOAD : IDC_SAVE_DEFAULTS;
    bool ran = false;
    ModalScript script;
    script.Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
      CSkyloftDlg& d = *dialog;
      const std::string line = d.GetDlgItemText(IDC_ACCOUNT);
      EXPECT_TRUE(line.starts_with("Not connected: ")) << line;
      EXPECT_NE(line.find("503"), std::string::npos) << line;
      EXPECT_FALSE(d.AreSetsShown());
      EXPECT_FALSE(d.IsDlgItemEnabled(IDC_NEW_SET));
      if (!noCapture) {
        EXPECT_FALSE(d.IsDlgItemEnabled(IDC_UPLOAD));
      }
      EXPECT_TRUE(d.IsDlgItemShown(IDC_RETRY_CONNECTION));
      EXPECT_TRUE(d.IsDlgItemEnabled(saveButton));
      d.SetDlgItemText(IDC_TITLE, "Saved offline");
      d.ClickDlgButton(saveButton);
      EXPECT_EQ(StoredToken(), token);
      settings::UploadOptions stored;
      std::string setChoice, storedToken;
      settings::SettingsDialog view{
          .options = stored, .setChoice = setChoice, .authToken = storedToken};
      ASSERT_TRUE(settings::LoadSettings(view, location));
      EXPECT_EQ(stored.title, "Saved offline") << "the save ran";
      EXPECT_EQ(stored.setName, "Holidays");

      service->ClearFaults();
      d.ClickDlgButton(IDC_RETRY_CONNECTION);
      EXPECT_FALSE(d.IsDlgItemShown(IDC_RETRY_CONNECTION)) << "hidden while connecting";
      ASSERT_TRUE(testing::WaitUntil([&] { return !d.IsLoadingAccount(); }));
      EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), service->DefaultUser().username);
      EXPECT_TRUE(d.IsDlgItemEnabled(IDC_UPLOAD));
      EXPECT_FALSE(d.IsDlgItemShown(IDC_RETRY_CONNECTION));
      EXPECT_TRUE(d.AreSetsShown());
      EXPECT_EQ(Entries(d),
                (std::vector<std::string>{"Don't add to a set", "Holidays", "Screenshots"}));
      ran = true;
      d.EndDialog(IDCANCEL);
    });
    dialog->SetModalHook(script.Hook());
    dialog->DoModal();
    EXPECT_TRUE(ran);
    // The failure was told once, and nobody was sent to authorize again.
    EXPECT_EQ(boxes.messages.size(), 1u) << ::testing::PrintToString(boxes.Texts());
    EXPECT_EQ(script.Seen(), std::vector<int>{IDD_SKYLOFT_DIALOG});
    EXPECT_EQ(run.credentials.token, token);
  }
}

TEST_F(OptionsDialogTest, NewSetKeepsOneTypedEntryAndNeverDeletesAnAccountSet) {
  service->AddPhotoset(service->DefaultUser().nsid, "Holidays");
  auto dialog = MakeDialog();
  auto typeSet = [](const std::string& title, const std::string& description) {
    return [=](CDialog& create) {
      create.SetDlgItemText(IDC_TITLE, title);
      create.SetDlgItemText(IDC_DESCRIPTION, description);
      create.ClickDlgButton(IDOK);
    };
  };
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    ModalScript inner;
    inner.Then(IDD_CREATE_SET, typeSet("First", "one"))
        .Then(IDD_CREATE_SET, typeSet("Second", "two\nlines"))
        .Then(IDD_FLICKR_AUTH, testing::AuthorizeInFull)
        .Then(IDD_CREATE_SET, typeSet("Third", ""))
        .Then(IDD_CREATE_SET, testing::Press(IDCANCEL));
    d.SetModalHook(inner.Hook());
    d.ClickDlgButton(IDC_NEW_SET);
    d.ClickDlgButton(IDC_NEW_SET);
    EXPECT_EQ(Entries(d), (std::vector<std::string>{"Don't add to a set", "Second", "Holidays",
                                                    "Screenshots"}));
    EXPECT_EQ(d.GetDlgItemAs<QComboBox>(IDC_SET_LIST)->currentIndex(), 1);
    EXPECT_EQ(d.m_newSetTitle, "Second");
    EXPECT_EQ(d.m_newSetDescription, "two\nlines");
    EXPECT_EQ(d.m_newSetPending, 1);
    // After Change Authorization the list is the account's again; the next typed set goes in
    // front of "Holidays" without deleting it.
    d.ClickDlgButton(IDC_CHANGE_AUTHORIZATION);
    EXPECT_EQ(d.m_newSetPending, 0);
    testing::WaitUntil([&] { return !d.IsLoadingAccount(); });
    d.ClickDlgButton(IDC_NEW_SET);
    EXPECT_EQ(Entries(d),
              (std::vector<std::string>{"Don't add to a set", "Third", "Holidays", "Screenshots"}));
    d.ClickDlgButton(IDC_NEW_SET);  // cancelled: nothing changes
    EXPECT_EQ(Entries(d).size(), 4u);
    EXPECT_EQ(d.m_newSetTitle, "Third");
    EXPECT_TRUE(inner.Finished());
  });
}

TEST_F(OptionsDialogTest, PublicThenPrivateKeepsTheTicks) {
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    d.ClickDlgButton(IDC_PRIVATE);
    EXPECT_EQ(d.m_options.privacy, settings::Privacy::Private);
    d.ClickDlgButton(IDC_FRIENDS);
    d.ClickDlgButton(IDC_FAMILY);
    d.ClickDlgButton(IDC_PUBLIC);
    EXPECT_EQ(d.m_options.privacy, settings::Privacy::Public);
    EXPECT_FALSE(d.IsDlgItemEnabled(IDC_FRIENDS));
    EXPECT_FALSE(d.IsDlgItemEnabled(IDC_FAMILY));
    d.ClickDlgButton(IDC_PRIVATE);
    EXPECT_TRUE(d.IsDlgItemEnabled(IDC_FRIENDS));
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_FRIENDS));
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_FAMILY));
    d.UpdateData(true);
    EXPECT_EQ(d.m_options.friends, 1);
    EXPECT_EQ(d.m_options.family, 1);
  });
}

TEST_F(OptionsDialogTest, ClipboardButtonsSetTheChoice) {
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    const std::pair<int, settings::ClipboardChoice> buttons[] = {
        {IDC_CLIPBOARD_NONE, settings::ClipboardChoice::None},
        {IDC_CLIPBOARD_IMAGE_URL, settings::ClipboardChoice::ImageUrl},
        {IDC_CLIPBOARD_HTML, settings::ClipboardChoice::HtmlForImage},
        {IDC_CLIPBOARD_PAGE_URL, settings::ClipboardChoice::PageUrl},
    };
    for (const auto& [id, choice] : buttons) {
      d.ClickDlgButton(id);
      EXPECT_EQ(d.m_options.clipboard, choice) << id;
    }
  });
}

// The clipboard choices in the order the group shows them, with what each stands for.
const std::pair<int, settings::ClipboardChoice> kClipboardButtons[] = {
    {IDC_CLIPBOARD_NONE, settings::ClipboardChoice::None},
    {IDC_CLIPBOARD_IMAGE_URL, settings::ClipboardChoice::ImageUrl},
    {IDC_CLIPBOARD_PAGE_URL, settings::ClipboardChoice::PageUrl},
    {IDC_CLIPBOARD_HTML, settings::ClipboardChoice::HtmlForImage},
    {IDC_CLIPBOARD_MARKDOWN, settings::ClipboardChoice::Markdown},
    {IDC_CLIPBOARD_BBCODE, settings::ClipboardChoice::BBCode},
};

// Six choices, one group: the saved choice is the one button checked, a click moves the check
// and the choice, and every button stands whole inside the group's frame.
TEST_F(OptionsDialogTest, ClipboardGroupOffersSixChoicesAsOneGroup) {
  for (const auto& entry : kClipboardButtons) {
    // Plain names, not a structured binding: clang 14 cannot capture one in the lambda below.
    const int savedButton = entry.first;
    const settings::ClipboardChoice savedChoice = entry.second;
    SCOPED_TRACE(savedButton);
    settings::UploadOptions saved;
    saved.clipboard = savedChoice;
    std::string setChoice, noToken;
    settings::SettingsDialog view{.options = saved, .setChoice = setChoice, .authToken = noToken};
    settings::SaveSettings(view, location);

    auto dialog = MakeDialog();
    RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
      for (const auto& [button, choice] : kClipboardButtons)
        EXPECT_EQ(d.IsDlgButtonChecked(button), button == savedButton) << button;
      EXPECT_EQ(d.m_options.clipboard, savedChoice);

      const QRect frame = d.GetDlgItem(IDC_CLIPBOARD_GROUP)->geometry();
      std::vector<QRect> taken;
      for (const auto& [button, choice] : kClipboardButtons) {
        d.ClickDlgButton(button);
        EXPECT_EQ(d.m_options.clipboard, choice) << button;
        for (const auto& [other, unused] : kClipboardButtons)
          EXPECT_EQ(d.IsDlgButtonChecked(other), other == button) << button << " " << other;

        auto* radio = d.GetDlgItemAs<QRadioButton>(button);
        ASSERT_NE(radio, nullptr);
        const QRect place = radio->geometry();
        EXPECT_TRUE(frame.contains(place)) << button;
        EXPECT_GE(place.width(), radio->sizeHint().width()) << radio->text().toStdString();
        for (const QRect& before : taken) EXPECT_FALSE(place.intersects(before)) << button;
        taken.push_back(place);
      }
      // Below the frame, the controls that were there before it grew still stand clear of it.
      for (const int below : {IDC_ALWAYS_DISPLAY, IDC_SAVE_DEFAULTS, IDC_UPLOAD, IDC_PRIVACY_GROUP})
        EXPECT_FALSE(frame.intersects(d.GetDlgItem(below)->geometry())) << below;
      EXPECT_TRUE(d.Window()->rect().contains(frame));
    });
  }
}

// How the service lists the upload: each list offers its entries in order, the saved choice
// selected (without one, Screenshot and the account's defaults), and the entries the user picks
// are what Save Settings stores and the next run shows.
TEST_F(OptionsDialogTest, ListingChoicesShowTheSavedOnesAndStoreThePickedOnes) {
  struct List {
    int id;
    std::vector<std::string> entries;
    int picked;
  };
  const List lists[] = {
      {IDC_CONTENT_TYPE, {"Screenshot", "Photo", "Other"}, 1},
      {IDC_SEARCH_VISIBILITY, {"Account default", "Shown", "Hidden"}, 2},
      {IDC_SAFETY_LEVEL, {"Account default", "Safe", "Moderate", "Restricted"}, 3},
  };
  const auto listed = [](const CDialog& d, int id) {
    auto* combo = d.GetDlgItemAs<QComboBox>(id);
    std::vector<std::string> entries;
    for (int i = 0; combo && i < combo->count(); ++i)
      entries.push_back(combo->itemText(i).toStdString());
    return entries;
  };
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    for (const List& list : lists) {
      SCOPED_TRACE(list.id);
      EXPECT_EQ(listed(d, list.id), list.entries);
      auto* combo = d.GetDlgItemAs<QComboBox>(list.id);
      ASSERT_NE(combo, nullptr);
      EXPECT_EQ(combo->currentIndex(), 0);
      combo->setCurrentIndex(list.picked);
    }
    d.ClickDlgButton(IDC_SAVE_DEFAULTS);
  });
  settings::UploadOptions stored;
  std::string setChoice, token;
  settings::SettingsDialog view{.options = stored, .setChoice = setChoice, .authToken = token};
  ASSERT_TRUE(settings::LoadSettings(view, location));
  EXPECT_EQ(stored.contentType, settings::ContentType::Photo);
  EXPECT_EQ(stored.searchVisibility, settings::SearchVisibility::Hidden);
  EXPECT_EQ(stored.safetyLevel, settings::SafetyLevel::Restricted);

  auto again = MakeDialog();
  RunAuthorized(*again, [&](CSkyloftDlg& d) {
    for (const List& list : lists) {
      auto* combo = d.GetDlgItemAs<QComboBox>(list.id);
      ASSERT_NE(combo, nullptr);
      EXPECT_EQ(combo->currentIndex(), list.picked) << list.id;
    }
    EXPECT_EQ(d.m_options.contentType, settings::ContentType::Photo);
  });
}

// Alt and a letter reaches one control only.
TEST(OptionsDialogTemplateTest, MnemonicsAreUnique) {
  const DialogTemplate* dialog = FindDialogTemplate(IDD_SKYLOFT_DIALOG);
  ASSERT_NE(dialog, nullptr);
  std::map<char, std::string> used;
  for (const ControlTemplate& control : dialog->controls) {
    const std::string text(control.text);
    const std::size_t at = text.find('&');
    if (at == std::string::npos || at + 1 >= text.size()) continue;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 1])));
    const auto [where, fresh] = used.emplace(letter, text);
    EXPECT_TRUE(fresh) << "\"" << text << "\" and \"" << where->second << "\" share " << letter;
  }
  EXPECT_TRUE(used.contains('k'));  // Mar&kdown
  EXPECT_TRUE(used.contains('b'));  // &BBCode
}

TEST_F(OptionsDialogTest, AlwaysDisplayWarnsOnEveryUntickAndNeverOnTick) {
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    for (int round = 0; round < 2; ++round) {
      d.ClickDlgButton(IDC_ALWAYS_DISPLAY);
      EXPECT_EQ(d.m_options.alwaysDisplay, 0);
      EXPECT_FALSE(d.IsDlgButtonChecked(IDC_ALWAYS_DISPLAY));
      d.ClickDlgButton(IDC_ALWAYS_DISPLAY);
      EXPECT_EQ(d.m_options.alwaysDisplay, 1);
    }
  });
  ASSERT_EQ(boxes.messages.size(), 2u);
  for (const testing::RecordedMessage& message : boxes.messages) {
    EXPECT_EQ(message.caption, "Always Display Klipso to Flickr Options Off");
    EXPECT_EQ(message.text, res::StringTable().Load(res::IDS_ALWAYS_DISPLAY_OFF_TEXT));
    EXPECT_EQ(message.icon, ui::MessageIcon::Information);
    EXPECT_EQ(message.owner, dialog.get());
  }
  EXPECT_FALSE(fs::exists(location.SettingsFile())) << "the choice is not stored by Cancel";
}

TEST_F(OptionsDialogTest, UploadSaveDefaultsAndHelpRunTheirCommands) {
  auto dialog = MakeDialog();
  int uploads = 0;
  dialog->SetUploadCommand([&](CSkyloftDlg& d) {
    ++uploads;
    d.UpdateData(true);
    d.EndDialog(IDOK);
  });
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    d.SetDlgItemText(IDC_TITLE, "Saved title");
    d.ClickDlgButton(IDC_SAVE_DEFAULTS);
    EXPECT_FALSE(d.IsEnded()) << "the dialog stays open";
    d.ClickDlgButton(ID_HELP);
    d.ClickDlgButton(IDC_UPLOAD);
  });
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(dialog->m_setChoice, "Screenshots");
  settings::UploadOptions stored;
  std::string setChoice, token;
  settings::SettingsDialog view{.options = stored, .setChoice = setChoice, .authToken = token};
  ASSERT_TRUE(settings::LoadSettings(view, location));
  EXPECT_EQ(stored.title, "Saved title");
  EXPECT_EQ(stored.setName, "Screenshots");
  EXPECT_EQ(token, run.credentials.token);
  EXPECT_EQ(pages.urls.back(), run.strings.Load(res::IDS_HELP_URL));
}

// The backing store may round colours a little.
::testing::AssertionResult Near(const QColor& actual, const QColor& expected) {
  const int distance = std::max({std::abs(actual.red() - expected.red()),
                                 std::abs(actual.green() - expected.green()),
                                 std::abs(actual.blue() - expected.blue())});
  if (distance <= 4) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual.name().toStdString() << " is not near " << expected.name().toStdString();
}

// Holds back the window's own paints: the offscreen screen paints at one device pixel per
// logical pixel, and a window on a HiDPI screen would never ask for that size.
class OwnPaintsHeldBack : public QObject {
 public:
  explicit OwnPaintsHeldBack(QWidget* window) : m_window(window) {
    m_window->installEventFilter(this);
  }
  ~OwnPaintsHeldBack() override { m_window->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Paint; }

 private:
  QWidget* m_window;
};

// The running dialog as it looks once the preview for this paint has arrived, rendered into an
// image with that many device pixels per logical pixel (as a HiDPI screen's backing store has).
QImage Rendered(CSkyloftDlg& d, qreal ratio = 1) {
  QImage surface(d.Window()->size() * ratio, QImage::Format_ARGB32_Premultiplied);
  surface.setDevicePixelRatio(ratio);
  d.Window()->render(&surface);  // asks for the preview at this size
  {
    const OwnPaintsHeldBack heldBack(d.Window());
    testing::WaitUntil([&] { return !d.Thumbnails().IsDecoding(); });
  }
  surface.fill(Qt::transparent);
  d.Window()->render(&surface);
  return surface;
}

// The preview box of the running dialog in the rendered image's pixels.
QRect BoxPixels(const CSkyloftDlg& d, qreal ratio) {
  const QRect box = d.GetDlgItem(IDC_PREVIEW_BOX)->geometry();
  return QRect(QPoint(qRound(box.x() * ratio), qRound(box.y() * ratio)),
               DevicePixels(box.size(), ratio));
}

// The smallest rectangle that holds every pixel of that colour.
QRect Extent(const QImage& image, const QColor& colour) {
  const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
  const auto near = [&](QRgb pixel) {
    return std::abs(qRed(pixel) - colour.red()) <= 4 &&
           std::abs(qGreen(pixel) - colour.green()) <= 4 &&
           std::abs(qBlue(pixel) - colour.blue()) <= 4 && qAlpha(pixel) == 255;
  };
  int left = pixels.width(), top = pixels.height(), right = -1, bottom = -1;
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    for (int x = 0; x < pixels.width(); ++x) {
      if (!near(line[x])) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

void WriteCapture(const std::string& path, QSize size, const QColor& colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  fs::remove(path);
  ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

// The preview fits inside its box with the capture's aspect ratio, centred, at one device pixel
// per capture pixel at most: a full-screen capture no longer runs over the frame, a small one is
// not enlarged, and on a HiDPI screen it is decoded for the screen's pixels.
TEST_F(OptionsDialogTest, PreviewFitsCentredInsideTheBoxAtTheScreensPixels) {
  struct Case {
    QSize capture;
    qreal ratio;
  };
  const Case cases[] = {
      {{400, 300}, 1}, {{1280, 1024}, 1}, {{1280, 1024}, 2},
      {{20, 10}, 1},   {{20, 10}, 2},     {{3000, 200}, 2},
  };
  const QColor red(200, 30, 40);
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.capture.width() << "x" << c.capture.height() << " at ratio " << c.ratio);
      WriteCapture(capture, c.capture, red);
      const QImage image = Rendered(d, c.ratio);
      const QRect box = BoxPixels(d, c.ratio);
      const QRect drawn = Extent(image, red);
      EXPECT_EQ(drawn.size(),
                ThumbnailSize(c.capture.width(), c.capture.height(), box.width(), box.height()));
      EXPECT_TRUE(box.contains(drawn)) << "drawn outside the box";
      EXPECT_LE(std::abs((drawn.left() - box.left()) - (box.right() - drawn.right())), 1);
      EXPECT_LE(std::abs((drawn.top() - box.top()) - (box.bottom() - drawn.bottom())), 1);
    }
    EXPECT_FALSE(d.IsDlgItemShown(IDC_PREVIEW_BOX));
    EXPECT_FALSE(d.IsDlgItemShown(IDC_NO_PREVIEW));
  });
}

// At twice the pixels, a capture of one-pixel stripes keeps every stripe: it is drawn pixel for
// pixel, not enlarged and not smoothed across a half-pixel offset.
TEST_F(OptionsDialogTest, PreviewStaysSharpOnAHiDpiScreen) {
  QImage stripes(40, 20, QImage::Format_RGB32);
  for (int x = 0; x < stripes.width(); ++x) {
    for (int y = 0; y < stripes.height(); ++y)
      stripes.setPixelColor(x, y, x % 2 ? Qt::white : QColor(0, 0, 0));
  }
  ASSERT_TRUE(stripes.save(QString::fromStdString(capture), "PNG"));
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    const QImage image = Rendered(d, 2);
    const QRect box = BoxPixels(d, 2);
    const QRect drawn = Extent(image.copy(box), QColor(0, 0, 0)).translated(box.topLeft());
    ASSERT_EQ(drawn.size(), QSize(39, 20)) << "the black stripes span the capture's own pixels";
    for (int x = drawn.left(); x <= drawn.right() + 1; ++x) {
      const QColor expected = (x - drawn.left()) % 2 ? Qt::white : QColor(0, 0, 0);
      EXPECT_TRUE(Near(image.pixelColor(x, drawn.top() + 5), expected)) << "column " << x;
    }
  });
}

TEST_F(OptionsDialogTest, PreviewIsDecodedOncePerFileVersionAndNotAtAllForANonImage) {
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    const QColor red(200, 30, 40);
    EXPECT_FALSE(Extent(Rendered(d), red).isEmpty());
    d.Window()->grab();
    d.Window()->grab();
    EXPECT_EQ(d.Thumbnails().DecodeCount(), 1) << "repaints reuse the decoded preview";

    // A new version of the capture is decoded again.
    WriteCapture(capture, QSize(20, 10), QColor(10, 200, 30));
    EXPECT_EQ(Extent(Rendered(d), QColor(10, 200, 30)).size(), QSize(20, 10));
    EXPECT_EQ(d.Thumbnails().DecodeCount(), 2);

    // A file that is no image draws no picture: the frame says there is no preview instead.
    std::ofstream(capture, std::ios::trunc) << "not an image at all";
    const QImage image = Rendered(d);
    EXPECT_TRUE(Extent(image, QColor(10, 200, 30)).isEmpty());
    EXPECT_TRUE(d.IsDlgItemShown(IDC_PREVIEW_BOX));
    EXPECT_TRUE(d.IsDlgItemShown(IDC_NO_PREVIEW));
  });
}

// A capture that cannot go up says so where its preview would be and on the account line, both
// with the whole sentence as their tip, and Upload stays greyed once the account is loaded. The
// account's own limit (20 MB here) counts as soon as it is known.
TEST_F(OptionsDialogTest, CaptureThatCannotBeUploadedIsToldInsteadOfItsPreview) {
  const auto file = [this](const std::string& name, const std::string& bytes) {
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string photo = capture;
  struct Case {
    const char* what;
    std::function<std::string()> make;  // gives the capture's path
    const char* why;                    // after "Can't upload: "; none for a capture that goes up
    bool byItsMode = false;             // unreadable by its mode, which root passes over
  };
  const Case cases[] = {
      {"missing", [this] { return (folder / "gone.png").string(); }, "the file does not exist"},
      {"empty", [&] { return file("empty.png", ""); }, "the file is empty"},
      {"a folder",
       [this] {
         fs::create_directory(folder / "shots.png");
         return (folder / "shots.png").string();
       },
       "it is a folder"},
      {"a text named like a photo", [&] { return file("x.png", "not an image at all"); },
       "not an image Flickr accepts"},
      {"over the account's limit, under the documented one",
       [&] {
         const std::string path = file("large.png", "\x89PNG\r\n\x1a\n");
         fs::resize_file(path, 25ull << 20);  // sparse: nothing is written
         return path;
       },
       "too large for Flickr"},
      {"unreadable",
       [&] {
         fs::permissions(photo, fs::perms::none);
         return photo;
       },
       "the file cannot be read", true},
      {"a photo", [&] { return photo; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.byItsMode && ::geteuid() == 0) continue;
    fs::permissions(photo, fs::perms::owner_read | fs::perms::owner_write);
    capture = c.make();
    run.account = {};  // as in a new run: the account's limit is not known before it loads
    auto dialog = MakeDialog();
    RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
      const QImage image = Rendered(d);
      EXPECT_TRUE(d.IsDlgItemEnabled(IDC_NEW_SET)) << "the account itself is usable";
      if (!c.why) {
        EXPECT_TRUE(d.IsDlgItemEnabled(IDC_UPLOAD));
        EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), service->DefaultUser().username);
        EXPECT_FALSE(d.IsDlgItemShown(IDC_NO_PREVIEW));
        EXPECT_FALSE(Extent(image, QColor(200, 30, 40)).isEmpty()) << "the preview is drawn";
        return;
      }
      const std::string told = std::string("Can't upload: ") + c.why;
      EXPECT_FALSE(d.IsDlgItemEnabled(IDC_UPLOAD));
      EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), told);
      EXPECT_TRUE(d.IsDlgItemShown(IDC_PREVIEW_BOX));
      EXPECT_TRUE(d.IsDlgItemShown(IDC_NO_PREVIEW));
      EXPECT_EQ(d.GetDlgItemText(IDC_NO_PREVIEW), told);
      for (const int id : {IDC_ACCOUNT, IDC_NO_PREVIEW}) {
        const std::string tip = d.GetDlgItem(id)->toolTip().toStdString();
        EXPECT_NE(tip.find("\"" + capture + "\""), std::string::npos) << tip;
      }
    });
  }
}

// The capture changes on disk while the window is open: mended, Upload becomes usable and the
// account line names the account again; spoilt, Upload greys and the line says why; saved by
// replacing the file, as editors do, it is checked as well.
TEST_F(OptionsDialogTest, CaptureChangedWhileTheWindowIsOpenIsCheckedAgain) {
  capture = (folder / "later.png").string();
  std::ofstream(capture, std::ios::binary);  // empty: the capture tool has not written it yet
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    EXPECT_FALSE(d.IsDlgItemEnabled(IDC_UPLOAD));
    EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), "Can't upload: the file is empty");

    WriteCapture(capture, QSize(20, 10), QColor(200, 30, 40));
    ASSERT_TRUE(testing::WaitUntil([&] { return d.IsDlgItemEnabled(IDC_UPLOAD); }));
    EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), service->DefaultUser().username);
    EXPECT_FALSE(Extent(Rendered(d), QColor(200, 30, 40)).isEmpty()) << "the preview is drawn";

    std::ofstream(capture, std::ios::trunc) << "not an image at all";
    ASSERT_TRUE(testing::WaitUntil([&] { return !d.IsDlgItemEnabled(IDC_UPLOAD); }));
    EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), "Can't upload: not an image Flickr accepts");

    const std::string replacement = (folder / "replacement.png").string();
    WriteCapture(replacement, QSize(20, 10), QColor(10, 200, 30));
    fs::rename(replacement, capture);
    ASSERT_TRUE(testing::WaitUntil([&] { return d.IsDlgItemEnabled(IDC_UPLOAD); }));
    EXPECT_EQ(d.GetDlgItemText(IDC_ACCOUNT), service->DefaultUser().username);
  });
}

// An 8K capture of a wide-gamut screen, 16 bits a channel: its preview is drawn at the box's
// size with the capture's aspect ratio, its left half red and its right half blue.
TEST_F(OptionsDialogTest, LargeSixteenBitCaptureGetsItsPreview) {
  const QColor red(200, 30, 40), blue(20, 40, 200);
  const QSize size(7680, 4320);
  // 16 bits a channel, 7680 x 4320 pixels: 265 MB once decoded whole, over the 128 MB Qt lets
  // one image take.
  testing::WriteHalvesPng(capture, size.width(), size.height(), red, blue, 16);
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    const QImage image = Rendered(d);
    const QRect box = BoxPixels(d, 1);
    const QRect left = Extent(image, red), right = Extent(image, blue);
    ASSERT_FALSE(left.isEmpty()) << "no preview";
    ASSERT_FALSE(right.isEmpty()) << "no preview";
    const QRect drawn = left.united(right);
    EXPECT_EQ(drawn.size(), ThumbnailSize(size.width(), size.height(), box.width(), box.height()));
    EXPECT_TRUE(box.contains(drawn));
    EXPECT_LT(left.right(), right.left());
    EXPECT_LE(std::abs(left.width() - right.width()), 1);
    EXPECT_EQ(left.height(), drawn.height());
    EXPECT_EQ(right.height(), drawn.height());
    EXPECT_FALSE(d.IsDlgItemShown(IDC_NO_PREVIEW));
  });
}

// The program's icon at each size it ships in, drawn; the options window carries it whether or
// not start-up set it for every window.
TEST_F(OptionsDialogTest, WindowCarriesTheProgramIconAtEverySize) {
  const auto expectDrawn = [](const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {128, 128}}));
    for (const QSize& size : sizes) {
      const QImage image = icon.pixmap(size).toImage();
      EXPECT_EQ(image.size(), size);
      EXPECT_GT(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 0) << size.width();
    }
  };
  expectDrawn(ProgramIcon());
  for (const bool setAtStartUp : {false, true}) {
    SCOPED_TRACE(setAtStartUp ? "set at start-up" : "not set at start-up");
    QGuiApplication::setWindowIcon(setAtStartUp ? ProgramIcon() : QIcon());
    auto dialog = MakeDialog();
    RunAuthorized(*dialog, [&](CSkyloftDlg& d) { expectDrawn(d.Window()->windowIcon()); });
  }
  QGuiApplication::setWindowIcon(QIcon());
}

TEST(ThumbnailSizeTest, FitsInsideTheBoxKeepingTheAspectRatio) {
  struct Case {
    int w, h, boxW, boxH;
    QSize expected;
  };
  const Case cases[] = {
      {1000, 900, 120, 90, QSize(100, 90)},   // once drawn 120 x 108, over the box's edge
      {60, 40, 120, 90, QSize(60, 40)},       // fits: its own size, never enlarged
      {120, 90, 120, 90, QSize(120, 90)},     // exactly the box
      {100, 400, 120, 90, QSize(22, 90)},     // tall
      {210, 180, 120, 90, QSize(105, 90)},    // the width overflows by more pixels, the height
                                              // by the larger factor
      {130, 50, 120, 90, QSize(120, 46)},     // only the width overflows
      {3840, 2160, 140, 93, QSize(140, 78)},  // a 4K capture
      {1280, 1024, 140, 93, QSize(116, 93)},  // a full-screen capture, taller than the box
      {8000, 1, 140, 93, QSize(140, 1)},      // a sliver keeps one pixel
      {0, 10, 140, 93, QSize()},              // no image
      {10, 10, 0, 0, QSize()},                // no box
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThumbnailSize(c.w, c.h, c.boxW, c.boxH), c.expected)
        << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
  }
}

// Centred on whole device pixels, at one device pixel per thumbnail pixel.
TEST(ThumbnailSizeTest, PlacementIsCentredOnWholeDevicePixels) {
  struct Case {
    QRect box;
    QSize thumbnail;
    qreal ratio;
    QRectF expected;
  };
  const Case cases[] = {
      {{18, 58, 120, 90}, {100, 90}, 1, {28, 58, 100, 90}},
      {{18, 58, 120, 90}, {20, 10}, 1, {68, 98, 20, 10}},
      {{18, 58, 120, 90}, {240, 180}, 2, {18, 58, 120, 90}},
      {{18, 58, 120, 90}, {20, 10}, 2, {18 + 110 / 2.0, 58 + 85 / 2.0, 10, 5}},
      {{18, 58, 121, 91}, {100, 90}, 1, {28, 58, 100, 90}},
      {{10, 10, 100, 60}, {150, 90}, 1.5, {10, 10, 100, 60}},
      {{11, 11, 100, 60}, {10, 10}, 1.5, {(17 + 70) / 1.5, (17 + 40) / 1.5, 10 / 1.5, 10 / 1.5}},
  };
  for (const Case& c : cases) {
    const QRectF placed = PreviewPlacement(c.box, c.thumbnail, c.ratio);
    EXPECT_EQ(placed, c.expected) << c.thumbnail.width() << "x" << c.thumbnail.height() << " at "
                                  << c.ratio;
    const QPointF corner = placed.topLeft() * c.ratio;
    EXPECT_EQ(corner, QPointF(qRound(corner.x()), qRound(corner.y())));
  }
}

struct SetListCase {
  const char* name;
  std::vector<std::string> titles;
  std::string setName;
  int hideScreenshotsSet;
  std::vector<std::string> entries;
  int selection;
  int hideAfter;
};

TEST(SetListTest, EntriesAndSelectionFollowTheSavedChoice) {
  const std::string none = "Don't add to a set";
  const SetListCase cases[] = {
      {"nothing saved, no screenshot set",
       {"Holidays"},
       "",
       0,
       {none, "Holidays", "Screenshots"},
       2,
       0},
      {"screen shots in capitals",
       {"Holidays", "SCREEN SHOTS"},
       "",
       0,
       {none, "Holidays", "SCREEN SHOTS"},
       2,
       1},
      {"saved set gone", {"Holidays"}, "Old set", 0, {none, "Holidays", "Screenshots"}, 0, 0},
      {"saved: no set, screenshot set exists", {"Screenshot"}, none, 0, {none, "Screenshot"}, 0, 1},
      {"two sets with the saved title",
       {"Trip", "Other", "Trip"},
       "Trip",
       0,
       {none, "Trip", "Other", "Trip", "Screenshots"},
       3,
       0},
      {"saved Screenshots",
       {"Holidays"},
       "Screenshots",
       0,
       {none, "Holidays", "Screenshots"},
       2,
       0},
      {"hidden by the file, none on the account", {"Holidays"}, "", 1, {none, "Holidays"}, 0, 1},
      {"saved title is case-sensitive",
       {"Holidays"},
       "holidays",
       0,
       {none, "Holidays", "Screenshots"},
       0,
       0},
      {"later screenshot set wins",
       {"screenshots", "Screen Shot"},
       "",
       0,
       {none, "screenshots", "Screen Shot"},
       2,
       1},
      {"no sets", {}, "", 0, {none, "Screenshots"}, 1, 0},
  };
  const res::StringTable strings;
  for (const SetListCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<flickr::CPhotoset> sets;
    for (const std::string& title : c.titles) sets.push_back({.id = "1", .title = title});
    settings::UploadOptions options;
    options.setName = c.setName;
    options.hideScreenshotsSet = c.hideScreenshotsSet;
    const SetList list = BuildSetList(sets, options, strings);
    EXPECT_EQ(list.entries, c.entries);
    EXPECT_EQ(list.selection, c.selection);
    EXPECT_EQ(options.hideScreenshotsSet, c.hideAfter);
  }
}

}  // namespace
}  // namespace ui
