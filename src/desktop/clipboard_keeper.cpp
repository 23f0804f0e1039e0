#include "desktop/clipboard_keeper.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "desktop/x11_selection.h"

namespace desktop {
namespace {

using Clock = std::chrono::steady_clock;

// A link is short; more than this is not one of ours.
constexpr std::size_t kMaxText = 1 << 20;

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

std::optional<unsigned long long> ReadNumber(const char* argument) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(argument, &end, 10);
  if (end == argument || *end != '\0' || errno != 0 || argument[0] == '-') return std::nullopt;
  return value;
}

xcb_window_t MakeWindow(xcb_connection_t* connection) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
  return window;
}

// Serves the text until another program takes the clipboard, the X server goes, or the limit
// passes.
void Serve(xcb_connection_t* connection, TextSelection& selection,
           std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!xcb_connection_has_error(connection)) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
      switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST:
          selection.Answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
          break;
        case XCB_SELECTION_CLEAR:
          if (reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection ==
              selection.Clipboard())
            return;
          break;
        default:
          break;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
  }
}

KeeperStatus Keep(xcb_connection_t* connection, const std::string& text, xcb_timestamp_t since,
                  std::chrono::milliseconds limit) {
  TextSelection selection(connection, text, since);
  const xcb_window_t window = MakeWindow(connection);
  // One millisecond after the program's own time: the program (Qt) does not let go of a
  // selection for a take stamped with its own time.
  xcb_set_selection_owner(connection, window, selection.Clipboard(), since + 1);
  if (SelectionOwner(connection, selection.Clipboard()) != window) return kKeeperSuperseded;

  std::printf("%s\n", kClipboardKeeperOwns);
  std::fflush(stdout);
  // Nothing more to say: let the program that waits for the answer go.
  std::freopen("/dev/null", "w", stdout);

  Serve(connection, selection, limit);
  return kKeeperKept;
}

}  // namespace

int RunClipboardKeeper(int argc, char** argv) {
  // The program may end as soon as it sees the clipboard taken, before it reads our word that we
  // own it: writing that word into the closed pipe must not end the keeper along with the link.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 3) return kKeeperBadStart;
  const auto limit = ReadNumber(argv[1]);
  const auto since = ReadNumber(argv[2]);
  if (!limit || *limit == 0 || *limit > INT_MAX || !since || *since > UINT32_MAX)
    return kKeeperBadStart;
  std::string text;
  if (!ReadAllInput(&text)) return kKeeperBadStart;

  // The clipboard it keeps is the X server's named by DISPLAY, the program's.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return kKeeperNoDisplay;
  }
  const KeeperStatus status = Keep(connection, text, static_cast<xcb_timestamp_t>(*since),
                                   std::chrono::milliseconds(*limit));
  xcb_disconnect(connection);
  return status;
}

}  // namespace desktop
