#include "settings/upload_history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "settings/folders.h"

namespace settings {
namespace {

constexpr char kHistoryFileName[] = "upload-history.jsonl";

// The length of the valid UTF-8 sequence that starts the text, or 0 when it starts with an
// invalid byte (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF or cut
// short).
std::size_t ValidSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// A JSON string: quotes, backslashes and control characters escaped, other characters as UTF-8.
std::string JsonString(std::string_view text) {
  std::string json = "\"";
  while (!text.empty()) {
    const std::size_t length = ValidSequenceLength(text);
    if (length == 0) {
      json += "\xEF\xBF\xBD";  // U+FFFD for the invalid byte
      text.remove_prefix(1);
      continue;
    }
    if (length > 1) {
      json.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    const char c = text.front();
    text.remove_prefix(1);
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\b':
        json += "\\b";
        break;
      case '\f':
        json += "\\f";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          json += escape;
        } else {
          json += c;
        }
    }
  }
  return json + "\"";
}

std::string JsonStringOrNull(std::string_view text) {
  return text.empty() ? std::string("null") : JsonString(text);
}

std::string UtcTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

const char* PrivacyText(const UploadRecord& record) {
  if (record.privacy == Privacy::Public) return "public";
  if (record.friends && record.family) return "friends and family";
  if (record.friends) return "friends";
  if (record.family) return "family";
  return "private";
}

bool Fail(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
  return false;
}

// Opened for reading too, so the last byte can be looked at; a file the user may only write to
// is still appended to.
int OpenForAppending(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 || errno != EACCES) return fd;
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// Takes the file's lock for this append and gives the length the file has under it.
std::optional<off_t> LockedEnd(int fd, int& error) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      error = errno;
      return std::nullopt;
    }
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = errno;
    return std::nullopt;
  }
  return info.st_size;
}

bool EndsWithNewline(int fd, off_t length) {
  char last = 0;
  ssize_t got;
  do {
    got = pread(fd, &last, 1, length - 1);
  } while (got < 0 && errno == EINTR);
  // A file opened only for writing cannot be read back: then its end is taken as it is.
  return got != 1 || last == '\n';
}

// Every byte, continuing after a write cut short; false, with the reason, when one fails.
bool WriteAll(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

}  // namespace

std::string UploadHistoryFile(const SettingsLocation& location) {
  return location.keyFolder + kHistoryFileName;
}

std::string UploadHistoryLine(const UploadRecord& record) {
  return "{\"time\":" + JsonString(UtcTime(record.time)) +
         ",\"capture_path\":" + JsonString(record.capturePath) +
         ",\"title\":" + JsonString(record.title) + ",\"photo_id\":" + JsonString(record.photoId) +
         ",\"page_url\":" + JsonStringOrNull(record.pageUrl) +
         ",\"image_url\":" + JsonStringOrNull(record.imageUrl) +
         ",\"set_title\":" + JsonStringOrNull(record.setTitle) +
         ",\"privacy\":" + JsonString(PrivacyText(record)) + "}\n";
}

bool AppendUploadRecord(const std::string& historyFile, const UploadRecord& record,
                        std::string* reason) {
  std::string line = UploadHistoryLine(record);
  EnsureFolder(ParentFolder(historyFile), 0700);
  const int fd = OpenForAppending(historyFile);
  if (fd < 0) return Fail(reason, std::strerror(errno));
  // Runs that finish at the same moment append one after the other: the lock is held from the
  // look at the file's end to the last byte, so a failed append can be taken back exactly.
  int error = 0;
  const std::optional<off_t> before = LockedEnd(fd, error);
  if (before) {
    // A line left without its end by anything else would swallow this one.
    if (*before > 0 && !EndsWithNewline(fd, *before)) line.insert(0, "\n");
    if (!WriteAll(fd, line, error)) {
      // Cut short (a full disk): the file is given back the length it had, so no torn line is
      // left for the next record to be appended to.
      while (ftruncate(fd, *before) != 0 && errno == EINTR) {
      }
    }
  }
  const bool closed = close(fd) == 0;  // lets go of the lock
  if (error != 0) return Fail(reason, std::strerror(error));
  if (!closed) return Fail(reason, std::strerror(errno));
  return true;
}

}  // namespace settings
