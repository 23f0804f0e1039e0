// From the user's Cancel to the progress dialog closed, through the program's UploadPhoto and its
// real progress dialog on the offscreen platform. Two receivers on loopback: one that reads and
// discards as fast as it can (the worker is busy sending when Cancel comes), and one that
// accepted the connection but never reads (the worker waits on a full socket). Prints the
// median and the slowest of each. Run by hand:
//   ninja -C build cancel_benchmark && QT_QPA_PLATFORM=offscreen build/benchmarks/cancel_benchmark
//   [--runs N] [--megabytes N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flickr/http.h"
#include "flickr/session.h"
#include "flickr/upload.h"
#include "ui/progress_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;

// A listening socket on loopback; with read set, a thread accepts and discards everything,
// otherwise connections wait in the backlog and nothing is ever read.
class Receiver {
 public:
  explicit Receiver(bool read) {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listener, 64);
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    if (read) {
      m_thread = std::thread([this] {
        std::vector<char> buffer(1 << 20);
        for (;;) {
          const int connection = accept(m_listener, nullptr, nullptr);
          if (connection < 0) return;
          while (recv(connection, buffer.data(), buffer.size(), 0) > 0) {
          }
          close(connection);
        }
      });
      m_thread.detach();
    }
  }
  int Port() const { return m_port; }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
};

// The program's dialogs, noting when a dialog has closed.
class TimedDialogs final : public ui::IProgressDialogs {
 public:
  int RunProgressDialog(ui::OwnerWindow owner, std::shared_ptr<void> userData,
                        const std::string& caption, flickr::WorkerFunction worker) override {
    const int result = m_dialogs.RunProgressDialog(owner, std::move(userData), caption, worker);
    closed = Clock::now();
    return result;
  }
  Clock::time_point closed;

 private:
  ui::QtProgressDialogs m_dialogs;
};

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Cancels each upload once it has run for a moment; the times from the click to the closed
// dialog.
std::vector<double> CancelTimes(int port, const std::string& capture, int runs) {
  const flickr::CFlickrSession session(
      {.apiKey = "0123456789abcdef0123456789abcdef",
       .sharedSecret = "0123456789abcdef",
       .token = "72157000000000001-benchmark0000001"},
      {.api = flickr::ApiEndpoint::Parse("http://127.0.0.1:" + std::to_string(port))});
  // An account whose limit lets the large capture through.
  constexpr std::uint64_t kLimitBytes = 4294967296;
  TimedDialogs dialogs;
  const flickr::UploadRunner runner = [&](std::shared_ptr<flickr::UploadJob> job) {
    return dialogs.RunProgressDialog(nullptr, std::move(job),
                                     session.Strings().Load(res::IDS_UPLOAD_PROGRESS_CAPTION),
                                     flickr::UploadWorker);
  };
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    Clock::time_point clicked;
    QTimer::singleShot(150 + 10 * (run % 7), [&clicked] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog) return;
      for (auto* button : dialog->findChildren<QAbstractButton*>()) {
        clicked = Clock::now();
        button->click();
        return;
      }
    });
    // Only the time to the closed dialog counts; the upload is cancelled on purpose.
    (void)session.UploadPhoto(capture, {"Cancelled", "", "", 0, 0, 0}, kLimitBytes, runner);
    if (clicked != Clock::time_point{}) times.push_back(Milliseconds(dialogs.closed - clicked));
  }
  std::sort(times.begin(), times.end());
  return times;
}

void Print(const char* what, const std::vector<double>& times) {
  if (times.empty()) {
    std::printf("%-32s no cancel happened (the upload ended first)\n", what);
    return;
  }
  std::printf("%-32s median %6.1f ms, slowest %6.1f ms (%zu runs; goal: median <= 100 ms)\n", what,
              times[times.size() / 2], times.back(), times.size());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  std::size_t megabytes = 400;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--megabytes") megabytes = std::strtoull(argv[i + 1], nullptr, 10);
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  flickr::HttpSession::GlobalInit();

  const auto folder = std::filesystem::temp_directory_path() /
                      ("klipso-cancel-benchmark-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string capture = (folder / "capture.jpg").string();
  {
    std::ofstream file(capture, std::ios::binary);
    const std::string block(1 << 20, '\x5A');
    for (std::size_t i = 0; i < megabytes; ++i) file << block;
  }

  Receiver discarding(true);
  Receiver stalled(false);
  Print("while sending:", CancelTimes(discarding.Port(), capture, runs));
  Print("while the receiver stalls:", CancelTimes(stalled.Port(), capture, runs));
  std::filesystem::remove_all(folder);
  return 0;
}
