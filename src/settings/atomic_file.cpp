#include "settings/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace settings {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// The rename itself is made durable by flushing the folder; a failure here changes nothing.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::size_t NameStart(const std::string& path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string::npos ? 0 : separator + 1;
}

std::string FolderOf(const std::string& path) {
  const std::string folder = path.substr(0, NameStart(path));
  return folder.empty() ? std::string(".") : folder;
}

// Hidden, and in the same folder so that the rename never crosses file systems.
std::string TemporaryPathFor(const std::string& path) {
  return path.substr(0, NameStart(path)) + "." + path.substr(NameStart(path)) + ".XXXXXX";
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
  std::string tempPath = TemporaryPathFor(path);
  const int fd = mkostemp(tempPath.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(tempPath.c_str(), path.c_str()) != 0) {
    unlink(tempPath.c_str());
    return false;
  }
  SyncFolder(FolderOf(path));
  return true;
}

}  // namespace settings
