// How the photo upload compares with the curl command-line tool posting the same body to the
// same sandbox service on loopback, and how much memory an upload takes above the program's
// idle size. Run by hand through benchmarks/upload_benchmark.sh; prints its figures.
//
// The sandbox runs in a child process, so the memory figure is the uploading program's own.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/http.h"
#include "flickr/session.h"
#include "ui/progress_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kApiKey[] = "0123456789abcdef0123456789abcdef";
const char kSecret[] = "0123456789abcdef";
const char kToken[] = "72157000000000001-benchmark0000001";

struct Options {
  std::size_t megabytes = 50;
  int runs = 3;
  std::string curl = "curl";
};

// A figure from /proc/self/status ("VmRSS", "VmHWM") in bytes.
std::size_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return static_cast<std::size_t>(std::strtoull(line.c_str() + field.size() + 1, nullptr, 10)) *
             1024;
    }
  }
  return 0;
}

double Mebibytes(std::size_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Starts the sandbox in a child process; its port comes back through a pipe. The child serves
// until it is sent SIGTERM or the parent goes away.
pid_t StartSandboxChild(int& port) {
  int portPipe[2];
  int stopPipe[2];
  if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(portPipe[0]);
    close(stopPipe[1]);
    sandbox::SandboxOptions options;
    options.apiKey = kApiKey;
    options.sharedSecret = kSecret;
    options.fileSizeMax = 1ull << 30;
    options.bandwidthMax = 1ull << 40;
    sandbox::UserSeed seed;
    seed.user = {"12345678@N00", "benchmark", "Benchmark User", true};
    seed.tokens = {kToken};
    options.users = {seed};
    sandbox::SandboxService service(options);
    std::string error;
    int listening = service.Start(&error) ? service.Port() : -1;
    if (listening < 0) std::cerr << "sandbox: " << error << "\n";
    if (write(portPipe[1], &listening, sizeof listening) != sizeof listening) _exit(1);
    char byte;
    while (read(stopPipe[0], &byte, 1) > 0) {
    }
    service.Stop();
    _exit(0);
  }
  close(portPipe[1]);
  close(stopPipe[0]);
  port = -1;
  if (child < 0 || read(portPipe[0], &port, sizeof port) != sizeof port) port = -1;
  close(portPipe[0]);
  return child;
}

std::string WriteCapture(const std::filesystem::path& folder, std::size_t bytes) {
  const auto path = folder / "capture.jpg";
  std::string data(bytes, '\0');
  std::mt19937 random(42);
  for (char& c : data) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary) << data;
  return path.string();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--megabytes") options.megabytes = std::strtoull(argv[i + 1], nullptr, 10);
    if (name == "--runs") options.runs = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--curl") options.curl = argv[i + 1];
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // Before any thread exists, so the child starts clean.
  int port = -1;
  const pid_t child = StartSandboxChild(port);
  if (child < 0 || port <= 0) {
    std::cerr << "could not start the sandbox service\n";
    return 1;
  }

  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  flickr::HttpSession::GlobalInit();
  const std::string baseUrl = "http://127.0.0.1:" + std::to_string(port);

  const auto folder = std::filesystem::temp_directory_path() /
                      ("klipso-upload-benchmark-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::size_t fileBytes = options.megabytes * 1024 * 1024;
  const std::string capture = WriteCapture(folder, fileBytes);

  flickr::CFlickrSession session(kApiKey, kSecret);
  session.m_authToken = kToken;
  session.m_hInternet = std::make_unique<flickr::HttpSession>();
  session.m_hConnect = std::make_unique<flickr::HttpConnection>(
      *session.m_hInternet, *flickr::ApiEndpoint::Parse(baseUrl));
  ui::QtProgressDialogs dialogs;
  session.m_services.progressDialogs = &dialogs;
  const flickr::PhotoDetails details{"Benchmark", "A large capture", "benchmark", 0, 0, 0};

  const std::size_t idle = StatusBytes("VmRSS");
  std::vector<double> programTimes;
  for (int run = 0; run < options.runs; ++run) {
    const auto start = Clock::now();
    const bool uploaded = session.UploadPhoto(capture, details, true);
    programTimes.push_back(Seconds(Clock::now() - start));
    if (!uploaded) {
      std::cerr << "the upload failed: " << session.m_errorCode << " " << session.m_errorMessage
                << "\n";
      kill(child, SIGTERM);
      return 1;
    }
  }
  const std::size_t peak = StatusBytes("VmHWM");

  // The same body, sent by curl with the headers the program sends.
  const auto bodyPath = folder / "body.bin";
  {
    const auto body = session.BuildUploadBody(capture, details);
    std::ofstream(bodyPath, std::ios::binary) << *body;
  }
  const std::string command =
      options.curl +
      " -s -o /dev/null --fail -H 'Expect:'"
      " -H 'Content-Type: multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY'"
      " --data-binary @" +
      bodyPath.string() + " " + baseUrl + "/services/upload/";
  std::vector<double> curlTimes;
  for (int run = 0; run < options.runs; ++run) {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    curlTimes.push_back(Seconds(Clock::now() - start));
    if (status != 0) {
      std::cerr << "curl failed: " << command << "\n";
      kill(child, SIGTERM);
      return 1;
    }
  }
  std::filesystem::remove_all(folder);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);

  const double program = Median(programTimes);
  const double curl = Median(curlTimes);
  const std::size_t above = peak > idle ? peak - idle : 0;
  std::printf("file size:            %.1f MiB (median of %d runs each)\n", Mebibytes(fileBytes),
              options.runs);
  std::printf("UploadPhoto:          %.3f s\n", program);
  std::printf("curl --data-binary:   %.3f s\n", curl);
  std::printf("time ratio:           %.2f (goal <= 1.5)\n", program / curl);
  std::printf("idle memory:          %.1f MiB\n", Mebibytes(idle));
  std::printf("peak memory:          %.1f MiB\n", Mebibytes(peak));
  std::printf("peak above idle:      %.1f MiB = %.2f x the file size (goal <= 2.2)\n",
              Mebibytes(above), Mebibytes(above) / Mebibytes(fileBytes));
  return 0;
}
