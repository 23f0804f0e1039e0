#include "app/capture_sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QStringList>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "desktop/clipboard.h"
#include "flickr/capture_check.h"

namespace app {
namespace {

// What the signal handler removes: the links and folders of the held captures. Plain pointers to
// the objects' own strings, set while they exist, since a handler may touch nothing else.
constexpr std::size_t kHeldSlots = 8;
std::array<std::atomic<const char*>, kHeldSlots> g_links{};
std::array<std::atomic<const char*>, kHeldSlots> g_folders{};

void RemoveHeldFiles() {
  for (std::size_t i = 0; i < kHeldSlots; ++i) {
    if (const char* link = g_links[i].load()) ::unlink(link);
    if (const char* folder = g_folders[i].load()) ::rmdir(folder);
  }
}

// Once the files are gone the signal does what it would have done: the handler was reset on
// entry, and the signal raised again arrives once it returns.
void RemoveHeldFilesAndGoOn(int signal) {
  const int savedErrno = errno;
  RemoveHeldFiles();
  errno = savedErrno;
  ::raise(signal);
}

// The signals that end the program, and those of a crash. One that a parent made the program
// ignore (nohup) stays ignored; one with a handler of its own keeps it.
void RemoveOnEndingSignals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  std::atexit(RemoveHeldFiles);
  for (const int signal :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveHeldFilesAndGoOn;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &action, nullptr);
  }
}

std::size_t TakeSlot(const char* link, const char* folder) {
  for (std::size_t i = 0; i < kHeldSlots; ++i) {
    const char* none = nullptr;
    if (g_folders[i].compare_exchange_strong(none, folder)) {
      g_links[i] = link;
      return i;
    }
  }
  return kHeldSlots;
}

void ReleaseSlot(const char* folder) {
  for (std::size_t i = 0; i < kHeldSlots; ++i) {
    if (g_folders[i].load() != folder) continue;
    g_links[i] = nullptr;
    g_folders[i] = nullptr;
  }
}

// The user's runtime folder is private and in memory; the temporary folder stands in for it.
std::string TemporaryRoot() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    std::error_code error;
    if (value && *value && std::filesystem::is_directory(value, error)) return value;
  }
  return "/tmp";
}

std::string SystemReason(int error) {
  return std::generic_category().message(error);
}

std::string MegabytesText(std::uint64_t bytes) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f MB",
                static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text.data();
}

// The name the upload gives the photo, after the format its first bytes announce.
std::string FileNameFor(std::string_view head, const char* stem) {
  const char* extension = ".png";
  switch (flickr::PhotoFormatOf(head)) {
    case flickr::PhotoFormat::Jpeg:
      extension = ".jpg";
      break;
    case flickr::PhotoFormat::Gif:
      extension = ".gif";
      break;
    case flickr::PhotoFormat::Tiff:
      extension = ".tif";
      break;
    case flickr::PhotoFormat::Bmp:
      extension = ".bmp";
      break;
    case flickr::PhotoFormat::WebP:
      extension = ".webp";
      break;
    case flickr::PhotoFormat::Heic:
      extension = ".heic";
      break;
    case flickr::PhotoFormat::Png:
    case flickr::PhotoFormat::Unknown:
      break;
  }
  return std::string(stem) + extension;
}

bool WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The first bytes of the held file, which tell its format.
std::string HeadOf(int descriptor) {
  std::array<char, flickr::kPhotoSignatureBytes> head{};
  const ssize_t got = ::pread(descriptor, head.data(), head.size(), 0);
  return got > 0 ? std::string(head.data(), static_cast<std::size_t>(got)) : std::string();
}

// A held file for bytes that are about to come; the failure message when none can be made.
std::unique_ptr<HeldCapture> MakeHeld(const res::StringTable& strings, std::string& failure) {
  std::string reason;
  std::unique_ptr<HeldCapture> held = HeldCapture::Create("capture.png", &reason);
  if (!held) failure = res::FormatText(strings.Load(res::IDS_CAPTURE_NOT_HELD), {reason});
  return held;
}

// The clipboard's image types Flickr takes as they are, best first.
constexpr std::array<const char*, 7> kPhotoTypes = {
    "image/png", "image/jpeg", "image/gif", "image/webp", "image/tiff", "image/bmp", "image/heic"};

// What a clipboard offers: its types and the bytes of one of them.
class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  virtual QStringList Types() = 0;
  virtual QByteArray Bytes(const QString& type) = 0;
  // Why the clipboard could not be read at all; empty when it could.
  std::string failure;
};

class QtClipboardReader final : public ClipboardReader {
 public:
  QStringList Types() override {
    const QMimeData* data = Data();
    return data ? data->formats() : QStringList();
  }
  QByteArray Bytes(const QString& type) override {
    const QMimeData* data = Data();
    return data ? data->data(type) : QByteArray();
  }

 private:
  static const QMimeData* Data() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
  }
};

// A Wayland compositor gives the clipboard only to a client with the keyboard focus, which a
// program run from a key binding does not have yet; wl-paste asks for it the way the compositor
// allows.
class WlPasteReader final : public ClipboardReader {
 public:
  explicit WlPasteReader(const res::StringTable& strings) : m_strings(strings) {}

  QStringList Types() override {
    return QString::fromUtf8(Run({"--list-types"})).split('\n', Qt::SkipEmptyParts);
  }
  QByteArray Bytes(const QString& type) override { return Run({"--no-newline", "--type", type}); }

 private:
  QByteArray Run(const QStringList& arguments) {
    QProcess process;
    process.setProgram("wl-paste");
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted() || !process.waitForFinished(kWait)) {
      process.kill();
      process.waitForFinished();
      failure = res::FormatText(m_strings.Load(res::IDS_WL_PASTE_FAILED),
                                {process.errorString().toStdString()});
      return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      // An empty clipboard, or one without that type, is no image rather than a failure.
      const QByteArray said = process.readAllStandardError().trimmed();
      if (said.contains("Nothing is copied") || said.contains("No suitable type")) return {};
      failure = res::FormatText(m_strings.Load(res::IDS_WL_PASTE_FAILED),
                                {"ended with status " + std::to_string(process.exitCode()) +
                                 (said.isEmpty() ? "" : ": " + said.toStdString())});
      return {};
    }
    return process.readAllStandardOutput();
  }

  static constexpr int kWait = 10000;  // milliseconds; a compositor that does not answer
  const res::StringTable& m_strings;
};

bool WlPasteInstalled() {
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const std::string folder(folders.substr(0, colon));
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    if (!folder.empty() && ::access((folder + "/wl-paste").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The clipboard's image as bytes Flickr takes: one of its types as it is, or any image Qt can
// read converted to PNG. Empty when it holds no image.
QByteArray PhotoBytesFrom(ClipboardReader& reader, bool* notConvertible) {
  const QStringList types = reader.Types();
  for (const char* type : kPhotoTypes) {
    if (types.contains(type)) return reader.Bytes(type);
  }
  for (const QString& type : types) {
    if (!type.startsWith("image/")) continue;
    const QImage image = QImage::fromData(reader.Bytes(type));
    if (image.isNull()) {
      *notConvertible = true;
      continue;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.save(&buffer, "PNG")) return png;
  }
  return {};
}

void TakeClipboard(std::uint64_t limitBytes, const res::StringTable& strings,
                   CaptureSources& sources) {
  const bool wayland = desktop::IsWaylandSession(QGuiApplication::platformName().toStdString());
  const bool viaWlPaste = wayland && WlPasteInstalled();
  QtClipboardReader qtReader;
  WlPasteReader wlReader(strings);
  ClipboardReader& reader = viaWlPaste ? static_cast<ClipboardReader&>(wlReader) : qtReader;
  bool notConvertible = false;
  const QByteArray bytes = PhotoBytesFrom(reader, &notConvertible);
  if (!reader.failure.empty()) {
    sources.failure =
        res::FormatText(strings.Load(res::IDS_CLIPBOARD_UNREADABLE), {reader.failure});
    return;
  }
  if (bytes.isEmpty()) {
    sources.failure =
        strings.Load(notConvertible ? res::IDS_CLIPBOARD_NOT_A_PHOTO : res::IDS_CLIPBOARD_NO_IMAGE);
    if (!notConvertible && wayland && !viaWlPaste)
      sources.failure += strings.Load(res::IDS_CLIPBOARD_NO_WL_PASTE);
    return;
  }
  const auto size = static_cast<std::uint64_t>(bytes.size());
  if (size > limitBytes) {
    sources.failure = res::FormatText(strings.Load(res::IDS_CLIPBOARD_TOO_LARGE),
                                      {MegabytesText(size), MegabytesText(limitBytes)});
    return;
  }
  const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (flickr::PhotoFormatOf(view) == flickr::PhotoFormat::Unknown) {
    sources.failure = strings.Load(res::IDS_CLIPBOARD_NOT_A_PHOTO);
    return;
  }
  std::unique_ptr<HeldCapture> held = MakeHeld(strings, sources.failure);
  if (!held) return;
  if (!WriteAll(held->Descriptor(), view.data(), view.size()) ||
      !held->Rename(FileNameFor(view, "clipboard"))) {
    sources.failure =
        res::FormatText(strings.Load(res::IDS_CAPTURE_NOT_HELD), {SystemReason(errno)});
    return;
  }
  sources.captures.push_back({held->Path(), kClipboardName});
  sources.held.push_back(std::move(held));
}

void TakeStandardInput(std::uint64_t limitBytes, const res::StringTable& strings,
                       CaptureSources& sources) {
  // A terminal would wait for the user to type an image.
  if (::isatty(STDIN_FILENO)) {
    sources.failure = strings.Load(res::IDS_STDIN_IS_TERMINAL);
    return;
  }
  std::unique_ptr<HeldCapture> held = MakeHeld(strings, sources.failure);
  if (!held) return;
  sources.failure = HoldBytes(STDIN_FILENO, *held, limitBytes, strings);
  if (!sources.failure.empty()) return;
  sources.captures.push_back({held->Path(), kStandardInputName});
  sources.held.push_back(std::move(held));
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

}  // namespace

std::unique_ptr<HeldCapture> HeldCapture::Create(const std::string& fileName, std::string* reason) {
  auto fail = [reason](int error) -> std::unique_ptr<HeldCapture> {
    if (reason) *reason = SystemReason(error);
    return nullptr;
  };
  std::string folderPattern = TemporaryRoot() + "/Klipso2Flickr-XXXXXX";
  if (!::mkdtemp(folderPattern.data())) return fail(errno);  // mode 0700
  const std::string folder = folderPattern;
  std::string filePattern = folder + "/bytes-XXXXXX";
  const int descriptor = ::mkostemp(filePattern.data(), O_CLOEXEC);  // mode 0600
  if (descriptor < 0) {
    const int error = errno;
    ::rmdir(folder.c_str());
    return fail(error);
  }
  // From here the bytes have no name: nothing but this program's descriptor reaches them, and
  // they go with the program whatever ends it.
  ::unlink(filePattern.c_str());
  const std::string link = folder + "/" + fileName;
  const std::string target = "/proc/self/fd/" + std::to_string(descriptor);
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    const int error = errno;
    ::close(descriptor);
    ::rmdir(folder.c_str());
    return fail(error);
  }
  RemoveOnEndingSignals();
  return std::unique_ptr<HeldCapture>(new HeldCapture(descriptor, folder, link));
}

HeldCapture::HeldCapture(int descriptor, std::string folder, std::string link)
    : m_descriptor(descriptor), m_folder(std::move(folder)), m_link(std::move(link)) {
  TakeSlot(m_link.c_str(), m_folder.c_str());
}

HeldCapture::~HeldCapture() {
  ReleaseSlot(m_folder.c_str());
  ::unlink(m_link.c_str());
  ::rmdir(m_folder.c_str());
  ::close(m_descriptor);
}

bool HeldCapture::Rename(const std::string& fileName) {
  const std::string link = m_folder + "/" + fileName;
  if (link == m_link) return true;
  if (::rename(m_link.c_str(), link.c_str()) != 0) return false;
  // The slot points into the string that is about to change: let go of first, taken again after.
  ReleaseSlot(m_folder.c_str());
  m_link = link;
  TakeSlot(m_link.c_str(), m_folder.c_str());
  return true;
}

std::string HoldBytes(int descriptor, HeldCapture& held, std::uint64_t limitBytes,
                      const res::StringTable& strings) {
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return res::FormatText(strings.Load(res::IDS_STDIN_UNREADABLE), {SystemReason(errno)});
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Read no further than the limit: what is larger is refused, however large it is.
    if (total > limitBytes)
      return res::FormatText(strings.Load(res::IDS_STDIN_TOO_LARGE), {MegabytesText(limitBytes)});
    if (!WriteAll(held.Descriptor(), buffer.data(), static_cast<std::size_t>(got)))
      return res::FormatText(strings.Load(res::IDS_CAPTURE_NOT_HELD), {SystemReason(errno)});
  }
  if (total == 0) return strings.Load(res::IDS_STDIN_EMPTY);
  const std::string head = HeadOf(held.Descriptor());
  if (flickr::PhotoFormatOf(head) == flickr::PhotoFormat::Unknown)
    return strings.Load(res::IDS_STDIN_NOT_A_PHOTO);
  if (!held.Rename(FileNameFor(head, "standard-input")))
    return res::FormatText(strings.Load(res::IDS_CAPTURE_NOT_HELD), {SystemReason(errno)});
  return {};
}

std::string CaptureToShow(const std::vector<Capture>& captures, std::uint64_t limitBytes,
                          const res::StringTable& strings) {
  for (const Capture& capture : captures) {
    if (flickr::CheckCapture(capture.path, limitBytes, strings).Passed()) return capture.path;
  }
  return captures.empty() ? std::string() : captures.front().path;
}

CaptureSources TakeCaptures(const CommandLine& commandLine, std::uint64_t limitBytes,
                            const res::StringTable& strings) {
  CaptureSources sources;
  switch (commandLine.source) {
    case CommandLine::Source::StandardInput:
      TakeStandardInput(limitBytes, strings, sources);
      break;
    case CommandLine::Source::Clipboard:
      TakeClipboard(limitBytes, strings, sources);
      break;
    case CommandLine::Source::Files:
      for (const std::string& path : commandLine.capturePaths)
        sources.captures.push_back({path, AbsolutePath(path)});
      break;
  }
  return sources;
}

}  // namespace app
