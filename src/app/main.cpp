// Klipso2Flickr: publishes one screen capture on Flickr.
//
//   Klipso2Flickr [capture path]     (no path: settings only)

#include <QApplication>

#include "app/clipboard.h"
#include "app/configuration.h"
#include "app/skyloft_app.h"
#include "ui/message_boxes.h"
#include "ui/progress_dialog.h"
#include "ui/skyloft_dialog.h"
#include "ui/web_pages.h"

int main(int argc, char** argv) {
  // Qt sees only the program's name, so nothing in a capture's path is taken as a Qt option.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setApplicationName("Klipso2Flickr");
  QApplication::setWindowIcon(ui::ProgramIcon());
  // The program ends when its work is done, not when a window closes.
  QApplication::setQuitOnLastWindowClosed(false);

  ui::QtMessageBoxes messageBoxes;
  const app::ConfigurationResult configuration =
      app::LoadConfiguration(app::ConfigurationSources::Default());
  if (!configuration.configuration) {
    messageBoxes.ShowMessage(configuration.error, {}, flickr::MessageIcon::Error, nullptr);
    return app::kExitConfiguration;
  }

  ui::DesktopWebPages webPages;
  app::QtClipboard clipboard;
  ui::QtProgressDialogs progressDialogs;
  app::AppServices services;
  services.messageBoxes = &messageBoxes;
  services.webPages = &webPages;
  services.clipboard = &clipboard;
  services.progressDialogs = &progressDialogs;

  int exitCode = app::kExitNoUpload;
  {
    app::CSkyloftApp skyloft(*configuration.configuration, services);
    skyloft.InitInstance(argc, argv);
    exitCode = skyloft.ExitCode();
    if (skyloft.State().textPlaced) {
      app::HoldClipboardWhileOwned(app::ClipboardHoldLimitFromEnvironment());
    }
  }
  return exitCode;
}
