#include "settings/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace settings {
namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel allows when it resolves a path
constexpr std::size_t kSuffixLength = 6;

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

// The file that a write to `path` must replace: the path itself, or where its links lead (a link
// to a file not made yet leads to where it will be). Empty, with `error` set, for a loop.
std::string FileBehindLinks(std::string path, int& error) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::string target(4096, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
      error = length < 0 ? errno : ENAMETOOLONG;
      return {};
    }
    target.resize(static_cast<std::size_t>(length));
    path = target.front() == '/' ? target : path.substr(0, NameStart(path)) + target;
  }
  error = ELOOP;
  return {};
}

bool IsTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit) return false;
  }
  return true;
}

bool IsOwnPlainFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A write holds a lock on its temporary file until the rename; one that nobody holds was left by
// a write that never finished (the process was killed). It still holds the token, so it goes.
void RemoveIfAbandoned(const std::string& path) {
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0 || !IsOwnPlainFile(named)) return;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && SameFile(opened, named) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Still the same file under that name: a write cannot have renamed it while we hold the lock.
    struct stat now {};
    if (lstat(path.c_str(), &now) == 0 && SameFile(now, opened)) unlink(path.c_str());
  }
  close(fd);
}

// The temporary files of earlier writes to `path` that were never finished.
void RemoveAbandonedTemporaries(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix = "." + path.substr(NameStart(path)) + ".";
  DIR* listing = opendir(folder.c_str());
  if (!listing) return;
  std::vector<std::string> found;
  while (const dirent* entry = readdir(listing)) {
    if (IsTemporaryName(entry->d_name, prefix)) found.emplace_back(entry->d_name);
  }
  closedir(listing);
  for (const std::string& name : found) RemoveIfAbandoned(path.substr(0, NameStart(path)) + name);
}

// A new temporary file next to `path`, locked for this write. A cleaner of another run may have
// taken it for abandoned between its making and its locking; then it is gone, and another is made.
int CreateLockedTemporary(const std::string& path, std::string& tempPath) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    tempPath = TemporaryPathFor(path);
    const int fd = mkostemp(tempPath.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return -1;
    struct stat info {};
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &info) == 0 && info.st_nlink > 0) return fd;
    close(fd);
    unlink(tempPath.c_str());
  }
  errno = EAGAIN;
  return -1;
}

bool Fail(int* error, int value) {
  if (error) *error = value != 0 ? value : EIO;
  return false;
}

// The bytes of `from` in a new file `to` (never one that exists), flushed to the disk; a copy
// that cannot be made whole is removed again.
bool CopyToNewFile(const std::string& from, const std::string& to, int& error) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) {
    error = errno;
    return false;
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    error = errno;
    close(in);
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      ok = false;
      break;
    }
  }
  if (ok && fsync(out) != 0) ok = false;
  if (!ok) error = errno;
  close(out);
  close(in);
  if (!ok) unlink(to.c_str());
  return ok;
}

// A second name for the file, or a copy when the file system refuses one (no hard links there,
// or the kernel's protection of links to files the user cannot read). EEXIST: the name is taken.
bool KeepUnder(const std::string& file, const std::string& name, int& error) {
  if (link(file.c_str(), name.c_str()) == 0) return true;
  error = errno;
  if (error == EEXIST) return false;
  return CopyToNewFile(file, name, error);
}

}  // namespace

bool KeepFileBeside(const std::string& path, const std::string& suffix, std::string* kept,
                    int* error) {
  int linkError = 0;
  const std::string target = FileBehindLinks(path, linkError);
  struct stat info {};
  if (target.empty() || lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  for (int attempt = 1; attempt < 100; ++attempt) {
    const std::string name =
        target + suffix + (attempt == 1 ? std::string() : "-" + std::to_string(attempt));
    int failure = 0;
    if (KeepUnder(target, name, failure)) {
      SyncFolder(FolderOf(target));
      if (kept) *kept = name;
      return true;
    }
    if (failure != EEXIST) return Fail(error, failure);
  }
  return Fail(error, EEXIST);
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, int* error) {
  int linkError = 0;
  const std::string target = FileBehindLinks(path, linkError);
  if (target.empty()) return Fail(error, linkError);
  RemoveAbandonedTemporaries(path);
  if (target != path) RemoveAbandonedTemporaries(target);

  std::string tempPath;
  const int fd = CreateLockedTemporary(target, tempPath);
  if (fd < 0) return Fail(error, errno);
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  int failure = ok ? 0 : errno;
  if (ok && rename(tempPath.c_str(), target.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  // Closing lets go of the lock, so only after the rename; the data was flushed before it.
  close(fd);
  if (!ok) {
    unlink(tempPath.c_str());
    return Fail(error, failure);
  }
  SyncFolder(FolderOf(target));
  return true;
}

}  // namespace settings
