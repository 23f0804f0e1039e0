// Pictures of the four dialogs for the documentation. Runs only when KLIPSO_SCREENSHOT_DIR names
// the folder to write them to, e.g.
//   KLIPSO_SCREENSHOT_DIR=docs xvfb-run -a build/tests/ui_tests --gtest_filter='DialogScreenshots*'
// KLIPSO_SCREENSHOT_POINT_SIZE sets the desktop's font size to look at them with another.

#include <QApplication>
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
    const double points = qEnvironmentVariable("KLIPSO_SCREENSHOT_POINT_SIZE").toDouble();
    if (points > 0) {
      QFont font = QApplication::font();
      font.setPointSizeF(points);
      QApplication::setFont(font);
    }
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
  run.credentials.token = ValidToken();

  SkyloftServices services;
  services.run = &run;
  services.messageBoxes = &boxes;
  services.webPages = &pages;
  services.capturePath = KLIPSO_SAMPLE_CAPTURE;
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
      testing::PressAuthorize(running);
      Save(running, "authorization-dialog.png");
      running.EndDialog(IDCANCEL);
    }
  });
  dialog.DoModal();

  // The service cannot be reached: the account line says why, and Try Again connects anew.
  service->SetFault("flickr.auth.checkToken", {.httpStatus = 503});
  CSkyloftDlg notConnected(false, services);
  notConnected.SetModalHook([&](CDialog& running) {
    testing::WaitUntil([&] { return !notConnected.Thumbnails().IsDecoding(); });
    Save(running, "options-dialog-not-connected.png");
    running.EndDialog(IDCANCEL);
  });
  notConnected.DoModal();
  service->SetFault("flickr.auth.checkToken", {});
  boxes.messages.clear();

  // The authorization under OAuth, which the real service speaks: the browser comes back by
  // itself, and the address is there to copy.
  run.credentials.scheme = flickr::AuthScheme::OAuth;
  CFlickrAuthDlg oauth(run, AuthServices());
  oauth.SetModalHook([&](CDialog& running) {
    testing::PressAuthorize(running);
    Save(running, "authorization-dialog-oauth.png");
    running.EndDialog(IDCANCEL);
  });
  oauth.DoModal();

  // No browser came up, and the service shows a code to type.
  pages.opens = false;
  run.hosts.oauthOutOfBand = true;
  CFlickrAuthDlg noBrowser(run, AuthServices());
  noBrowser.SetModalHook([&](CDialog& running) {
    testing::PressAuthorize(running);
    Save(running, "authorization-dialog-no-browser.png");
    running.EndDialog(IDCANCEL);
  });
  noBrowser.DoModal();

  // The progress dialog's own class lives elsewhere; its template looks the same here.
  QDialog progress;
  const TemplateControls controls =
      CreateTemplateControls(progress, *FindDialogTemplate(IDD_UPLOAD_PROGRESS));
  qobject_cast<QLabel*>(controls.Find(IDC_UPLOAD_STATUS))->setText("Uploading...");
  qobject_cast<QProgressBar*>(controls.Find(IDC_UPLOAD_PROGRESS))->setValue(45);
  auto* amount = qobject_cast<QLabel*>(controls.Find(IDC_UPLOAD_AMOUNT));
  amount->setText(QStringLiteral("45 % \u2014 21.6 of 48.0 MB"));
  amount->show();
  EXPECT_TRUE(
      progress.grab().save(QString::fromStdString((folder / "progress-dialog.png").string())));
  fs::remove_all(settingsFolder);
}

}  // namespace
}  // namespace ui
