#include "desktop/clipboard_keeper.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "desktop/clipboard.h"
#include "desktop/detached_process.h"

namespace desktop {
namespace {

// The keeper answers within moments; one that takes longer cannot reach the X server.
constexpr std::chrono::seconds kKeeperAnswerTimeout(10);
// A link is short; more than this is not one of ours.
constexpr std::size_t kMaxText = 1 << 20;
constexpr char kOwned[] = "owned";

xcb_connection_t* X11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t ExistingAtom(xcb_connection_t* connection, const char* name) {
  const auto cookie =
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t SelectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection),
                                    nullptr),
      &std::free);
  return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
}

// The X server's own word that a window of this connection owns the clipboard (Qt's
// ownsClipboard() only remembers that it asked).
bool OwnsClipboardOnTheServer() {
  xcb_connection_t* connection = X11Connection();
  if (!connection) return false;
  const xcb_atom_t clipboard = ExistingAtom(connection, "CLIPBOARD");
  if (clipboard == XCB_ATOM_NONE) return false;
  const xcb_window_t owner = SelectionOwner(connection, clipboard);
  const xcb_setup_t* setup = xcb_get_setup(connection);
  return owner != XCB_WINDOW_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

bool ReadAllInput(std::string* text) {
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<std::size_t>(got));
    if (text->size() > kMaxText) return false;
  }
}

}  // namespace

bool ClipboardManagerRuns() {
  xcb_connection_t* connection = X11Connection();
  if (!connection) return false;
  const xcb_atom_t manager = ExistingAtom(connection, "CLIPBOARD_MANAGER");
  return manager != XCB_ATOM_NONE && SelectionOwner(connection, manager) != XCB_WINDOW_NONE;
}

bool StartClipboardKeeper(const std::string& text, std::chrono::milliseconds limit,
                          std::string* reason) {
  DetachedOptions options;
  // This very program file, even when it was replaced on disk since it started.
  options.program = "/proc/self/exe";
  options.arguments = {kClipboardKeeperName, std::to_string(limit.count())};
  options.readOutput = true;
  DetachedProcess keeper;
  int error = 0;
  if (!keeper.Start(options, &error)) {
    if (reason)
      *reason = std::string("the clipboard keeper did not start: ") + std::strerror(error);
    return false;
  }
  keeper.SendInputAndClose(text);
  const auto answer = keeper.ReadLine(kKeeperAnswerTimeout);
  if (answer == kOwned) return true;
  if (const auto status = keeper.WaitForExit(std::chrono::seconds(1))) {
    if (reason) *reason = "the clipboard keeper " + DescribeExit(*status);
  } else {
    keeper.Kill();
    if (reason) *reason = "the clipboard keeper did not take the clipboard in time";
  }
  return false;
}

int RunClipboardKeeper(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = nullptr;
  const long long limit = std::strtoll(argv[1], &end, 10);
  if (*end != '\0' || limit <= 0) return 2;
  std::string text;
  if (!ReadAllInput(&text)) return 2;

  // The clipboard it keeps is the X server's, whatever the environment prefers.
  qputenv("QT_QPA_PLATFORM", "xcb");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication application(qtArgc, qtArgv);
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  if (!OwnsClipboardOnTheServer()) return 1;

  std::printf("%s\n", kOwned);
  std::fflush(stdout);
  // Nothing more to say: let the program that waits for the answer go.
  std::freopen("/dev/null", "w", stdout);

  HoldClipboardWhileOwned(std::chrono::milliseconds(limit));
  return 0;
}

}  // namespace desktop
