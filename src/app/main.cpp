// Klipso2Flickr: publishes screen captures on Flickr.
//
//   Klipso2Flickr [capture path]     (no path: settings only)
//   Klipso2Flickr capture capture... (several files, in turn)
//   Klipso2Flickr - | --clipboard    (the capture on standard input, or on the clipboard)
//   Klipso2Flickr --help | --version

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/configuration.h"
#include "app/skyloft_app.h"
#include "desktop/clipboard.h"
#include "desktop/clipboard_keeper.h"
#include "desktop/desktop_notifications.h"
#include "desktop/session_bus.h"
#include "desktop/web_pages.h"
#include "ui/message_boxes.h"
#include "ui/progress_dialog.h"
#include "ui/skyloft_dialog.h"

int main(int argc, char** argv) {
  // Before anything may touch D-Bus, here or in a program we start: without a session bus in
  // the environment, nothing starts one.
  desktop::SettleSessionBusAddress();
  // The same program file, started under the keeper's name, keeps a link on the X11 clipboard.
  if (argc > 0 && std::strcmp(argv[0], desktop::kClipboardKeeperName) == 0)
    return desktop::RunClipboardKeeper(argc, argv);
  // ... and, under another, sends a desktop notification and answers its action.
  if (argc > 0 && std::strcmp(argv[0], desktop::kNotifierName) == 0)
    return desktop::RunNotifier(argc, argv);

  // Answered before Qt starts: they need no display and no configuration.
  if (const app::CommandLine commandLine = app::ParseCommandLine(argc, argv);
      commandLine.request != app::CommandLine::Request::Run) {
    const std::string text = app::RequestedText(commandLine.request, res::StringTable());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }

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
    messageBoxes.ShowMessage(configuration.error, {}, ui::MessageIcon::Error, nullptr);
    return app::kExitConfiguration;
  }

  desktop::DesktopWebPages webPages;
  desktop::DesktopClipboard clipboard;
  ui::QtProgressDialogs progressDialogs;
  desktop::DesktopNotifications notifications;
  app::AppServices services;
  services.messageBoxes = &messageBoxes;
  services.webPages = &webPages;
  services.clipboard = &clipboard;
  services.progressDialogs = &progressDialogs;
  services.notifications = &notifications;

  int exitCode = app::kExitNoUpload;
  bool textPlaced = false;
  {
    app::CSkyloftApp skyloft(*configuration.configuration, services);
    skyloft.InitInstance(argc, argv);
    exitCode = skyloft.ExitCode();
    textPlaced = skyloft.State().textPlaced;
    // The link on standard output too, for scripts: `link=$(Klipso2Flickr shot.png)`; of several
    // captures, a line each. Nothing else goes there.
    if (const std::string& link = skyloft.State().link; !link.empty()) {
      std::fwrite(link.data(), 1, link.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  }
  if (textPlaced) clipboard.KeepAfterExit(desktop::ClipboardHoldLimitFromEnvironment());
  // Qt 6.4's Wayland client may hang for good as it disconnects: its event thread waits for a read
  // that the window's thread prepared and never ends. Everything the run had to do is done by
  // now and nothing is left to save, so the program ends without taking Qt down.
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
  }
  return exitCode;
}
