#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    services.session = session.get();
    services.capturePath = noCapture ? std::string() : capture;
    services.messageBoxes = &boxes;
    services.webPages = &pages;
    services.settingsLocation = location;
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
    session->m_authToken = ValidToken();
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
    EXPECT_EQ(session->m_ownerDialog, &d);
    EXPECT_EQ(d.GetDlgItemText(IDC_TITLE), "Klipso Capture");
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_CLIPBOARD_PAGE_URL));
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_PUBLIC));
    EXPECT_FALSE(d.IsDlgItemEnabled(IDC_FRIENDS)) << "public: friends and family greyed";
    EXPECT_TRUE(d.IsDlgButtonChecked(IDC_ALWAYS_DISPLAY));
    EXPECT_EQ(d.Window()->focusWidget(), d.GetDlgItem(IDC_TITLE));
  });
  EXPECT_EQ(CountCalls("flickr.people.getUploadStatus"), 1);
  EXPECT_EQ(CountCalls("flickr.photosets.getList"), 1);
  EXPECT_FALSE(session->m_bandwidthMax.empty());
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
              auth.ClickDlgButton(IDC_AUTHORIZE);
              auth.ClickDlgButton(IDC_AUTHORIZE);
            })
      .Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
        ExpectAuthorizedState(*dialog, service->DefaultUser().username);
        dialog->ClickDlgButton(IDCANCEL);
      });
  dialog->SetModalHook(script.Hook());
  EXPECT_EQ(dialog->DoModal(), IDCANCEL);
  EXPECT_TRUE(script.Finished());
  EXPECT_FALSE(session->m_authToken.empty());
  EXPECT_EQ(StoredToken(), session->m_authToken) << "the new token was saved";
}

TEST_F(OptionsDialogTest, CancelledAuthorizationLeavesTheDialogUnauthorized) {
  auto dialog = MakeDialog();
  ModalScript script;
  script.Then(IDD_FLICKR_AUTH, testing::Press(IDCANCEL)).Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
    ExpectUnauthorizedState(*dialog, "Not authorized");
    // Change Authorization completed later authorizes the dialog.
    dialog->SetModalHook([](CDialog& auth) {
      auth.ClickDlgButton(IDC_AUTHORIZE);
      auth.ClickDlgButton(IDC_AUTHORIZE);
    });
    dialog->ClickDlgButton(IDC_CHANGE_AUTHORIZATION);
    ExpectAuthorizedState(*dialog, service->DefaultUser().username);
    dialog->EndDialog(IDCANCEL);
  });
  dialog->SetModalHook(script.Hook());
  dialog->DoModal();
  EXPECT_EQ(StoredToken(), session->m_authToken);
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

    const std::string token = session->m_authToken;
    d.SetModalHook([&](CDialog& auth) { PressKey(auth.Window()->focusWidget(), Qt::Key_Escape); });
    d.ClickDlgButton(IDC_CHANGE_AUTHORIZATION);
    EXPECT_EQ(session->m_authToken, token);
    EXPECT_EQ(FileBytes(location.SettingsFile()), fileBefore);
    ExpectAuthorizedState(d, service->DefaultUser().username);
  });
  EXPECT_TRUE(boxes.messages.empty());
}

// However the change ends without a new token, the old one stays in the session and the file,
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
         auth.ClickDlgButton(IDC_AUTHORIZE);
         auth.ClickDlgButton(IDCANCEL);
       }},
      {"the token was refused, then cancelled",
       [this](CDialog& auth) {
         service->SetFault("flickr.auth.getToken", {.errorCode = 108});
         auth.ClickDlgButton(IDC_AUTHORIZE);
         auth.ClickDlgButton(IDC_AUTHORIZE);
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
      const std::string token = session->m_authToken;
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
      EXPECT_EQ(session->m_authToken, token);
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
  script
      .Then(IDD_FLICKR_AUTH,
            [](CDialog& auth) {
              auth.ClickDlgButton(IDC_AUTHORIZE);
              auth.ClickDlgButton(IDC_AUTHORIZE);
            })
      .Then(IDD_SKYLOFT_DIALOG, [&](CDialog&) {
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
  EXPECT_EQ(text.find(session->m_authToken), std::string::npos);
  // The stored token is kept as it was, and nothing is in clear text.
  EXPECT_EQ(AuthtokenText(FileBytes(location.SettingsFile())), AuthtokenText(fileBefore));
  EXPECT_FALSE(AuthtokenText(fileBefore).empty());
  EXPECT_EQ(FileBytes(location.SettingsFile()).find(session->m_authToken), std::string::npos);

  ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
  EXPECT_FALSE(StoredToken().empty()) << "mended, the old token reads again";
}

TEST_F(OptionsDialogTest, SettingsOnlyModeOffersSaveSettings) {
  for (const bool authorized : {true, false}) {
    SCOPED_TRACE(authorized);
    auto dialog = MakeDialog(true);
    session->m_authToken = authorized ? ValidToken() : "";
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
      d.EndDialog(IDCANCEL);
    });
    dialog->SetModalHook(script.Hook());
    dialog->DoModal();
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
        .Then(IDD_FLICKR_AUTH,
              [](CDialog& auth) {
                auth.ClickDlgButton(IDC_AUTHORIZE);
                auth.ClickDlgButton(IDC_AUTHORIZE);
              })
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
    EXPECT_EQ(message.icon, flickr::MessageIcon::Information);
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
  EXPECT_EQ(token, session->m_authToken);
  EXPECT_EQ(pages.urls.back(), session->m_strings.Load(res::IDS_HELP_URL));
}

// Pixel colour of the running dialog's client area.
QColor PixelAt(CDialog& d, QPoint point) {
  return d.Window()->grab().toImage().pixelColor(point);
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

TEST_F(OptionsDialogTest, PreviewIsDrawnAtTheBoxTopLeftAndDecodedOncePerFileVersion) {
  auto dialog = MakeDialog();
  RunAuthorized(*dialog, [&](CSkyloftDlg& d) {
    const QRect box = d.GetDlgItem(IDC_PREVIEW_BOX)->geometry();
    const QSize expected = ThumbnailSize(400, 300, box.width(), box.height());
    const QColor red(200, 30, 40);
    EXPECT_TRUE(Near(PixelAt(d, box.topLeft() + QPoint(1, 1)), red));
    EXPECT_TRUE(
        Near(PixelAt(d, box.topLeft() + QPoint(expected.width() - 2, expected.height() - 2)), red));
    EXPECT_FALSE(Near(PixelAt(d, box.topLeft() + QPoint(expected.width() + 2, 1)), red));
    EXPECT_FALSE(d.IsDlgItemShown(IDC_PREVIEW_BOX));
    EXPECT_FALSE(d.IsDlgItemShown(IDC_NO_PREVIEW));
    d.Window()->grab();
    EXPECT_EQ(d.Thumbnails().DecodeCount(), 1);

    // A new version of the capture is decoded again; an image smaller than the box is drawn
    // at its own size, not enlarged and not centred.
    QImage small(20, 10, QImage::Format_RGB32);
    small.fill(QColor(10, 200, 30));
    fs::remove(capture);
    small.save(QString::fromStdString(capture));
    EXPECT_TRUE(Near(PixelAt(d, box.topLeft() + QPoint(19, 9)), QColor(10, 200, 30)));
    EXPECT_FALSE(Near(PixelAt(d, box.topLeft() + QPoint(21, 11)), QColor(10, 200, 30)));
    EXPECT_EQ(d.Thumbnails().DecodeCount(), 2);

    // A file that is no image draws nothing.
    std::ofstream(capture, std::ios::trunc) << "not an image at all";
    EXPECT_FALSE(Near(PixelAt(d, box.topLeft() + QPoint(1, 1)), QColor(10, 200, 30)));
    EXPECT_FALSE(d.IsDlgItemShown(IDC_PREVIEW_BOX));
    EXPECT_FALSE(d.IsDlgItemShown(IDC_NO_PREVIEW));
  });
}

TEST(ThumbnailSizeTest, OverflowInPixelsDecidesTheSide) {
  struct Case {
    int w, h, boxW, boxH;
    QSize expected;
  };
  const Case cases[] = {
      {1000, 900, 120, 90, QSize(120, 108)},  // width overflows more: taller than the box
      {60, 40, 120, 90, QSize(60, 40)},       // fits: own size
      {120, 90, 120, 90, QSize(120, 90)},     // exactly the box
      {100, 400, 120, 90, QSize(22, 90)},     // height overflows more
      {210, 180, 120, 90, QSize(120, 102)},   // equal overflow: the width rule
      {130, 50, 120, 90, QSize(120, 46)},     // only the width overflows
      {3840, 2160, 140, 93, QSize(140, 78)},  // a 4K capture
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThumbnailSize(c.w, c.h, c.boxW, c.boxH), c.expected)
        << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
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
