// Pictures of the four dialogs for the documentation. Runs only when KLIPSO_SCREENSHOT_DIR names
// the folder to write them to, e.g.
//   KLIPSO_SCREENSHOT_DIR=docs xvfb-run -a build/tests/ui_tests --gtest_filter='DialogScreenshots*'

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <filesystem>

#include "ui/auth_dialog.h"
#include "ui/create_set_dialog.h"
#include "ui/sandbox_session.h"
#include "ui/skyloft_dialog.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

class DialogScreenshotsTest : public testing::SandboxSessionTest {
 protected:
  void SetUp() override {
    const QByteArray target = qgetenv("KLIPSO_SCREENSHOT_DIR");
    if (target.isEmpty()) GTEST_SKIP() << "KLIPSO_SCREENSHOT_DIR is not set";
    folder = target.toStdString();
    fs::create_directories(folder);
    options.autoAuthorize = true;
    SandboxSessionTest::SetUp();
  }

  void Save(CDialog& dialog, const std::string& name) {
    EXPECT_TRUE(dialog.Window()->grab().save(QString::fromStdString((folder / name).string())));
  }

  fs::path folder;
};

TEST_F(DialogScreenshotsTest, SaveEveryDialog) {
  const fs::path settingsFolder = fs::temp_directory_path() / "klipso-screenshots";
  fs::create_directories(settingsFolder);
  const std::string nsid = service->DefaultUser().nsid;
  service->AddPhotoset(nsid, "Holidays");
  service->AddPhotoset(nsid, "Bug reports");
  session->m_authToken = ValidToken();

  SkyloftServices services;
  services.session = session.get();
  services.capturePath =
      (fs::path(__FILE__).parent_path() / "../../docs/sample-capture.png").string();
  services.settingsLocation =
      settings::SettingsLocation{settingsFolder.string() + "/", settingsFolder.string() + "/"};
  CSkyloftDlg dialog(false, services);
  dialog.SetModalHook([&](CDialog& running) {
    if (running.TemplateId() == IDD_SKYLOFT_DIALOG) {
      // The preview is decoded off the window's thread; the picture shows it once it is there.
      testing::WaitUntil([&] { return !dialog.Thumbnails().IsDecoding(); });
      Save(running, "options-dialog.png");
      running.ClickDlgButton(IDC_NEW_SET);
      running.ClickDlgButton(IDC_CHANGE_AUTHORIZATION);
      running.EndDialog(IDCANCEL);
    } else if (running.TemplateId() == IDD_CREATE_SET) {
      running.SetDlgItemText(IDC_TITLE, "Release notes");
      running.SetDlgItemText(IDC_DESCRIPTION, "Screens for the 2.0 notes");
      Save(running, "create-set-dialog.png");
      running.EndDialog(IDCANCEL);
    } else if (running.TemplateId() == IDD_FLICKR_AUTH) {
      running.ClickDlgButton(IDC_AUTHORIZE);
      Save(running, "authorization-dialog.png");
      running.EndDialog(IDCANCEL);
    }
  });
  dialog.DoModal();

  // The progress dialog's own class lives elsewhere; its template looks the same here.
  QDialog progress;
  const TemplateControls controls =
      CreateTemplateControls(progress, *FindDialogTemplate(IDD_UPLOAD_PROGRESS));
  qobject_cast<QLabel*>(controls.Find(IDC_UPLOAD_STATUS))->setText("Uploading...");
  qobject_cast<QProgressBar*>(controls.Find(IDC_UPLOAD_PROGRESS))->setValue(40);
  EXPECT_TRUE(
      progress.grab().save(QString::fromStdString((folder / "progress-dialog.png").string())));
  fs::remove_all(settingsFolder);
}

}  // namespace
}  // namespace ui
