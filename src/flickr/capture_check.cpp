// The checks a capture passes before it is offered for upload.

#include "flickr/capture_check.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "flickr/upload.h"

namespace flickr {
namespace {

bool StartsWith(std::string_view head, std::string_view signature, std::size_t at = 0) {
  return head.size() >= at + signature.size() && head.substr(at, signature.size()) == signature;
}

std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// "BM" alone starts many a text; a bitmap's header also names the size of its info header,
// one of the few the format has had.
bool IsBitmap(std::string_view head) {
  if (!StartsWith(head, "BM") || head.size() < 18) return false;
  switch (LittleEndian32(head, 14)) {
    case 12:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}

// An ISO media file whose major brand is one of HEIF's still-image brands.
bool IsHeic(std::string_view head) {
  if (!StartsWith(head, "ftyp", 4) || head.size() < 12) return false;
  const std::string_view brand = head.substr(8, 4);
  for (const std::string_view known :
       {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) {
    if (brand == known) return true;
  }
  return false;
}

// Up to size bytes from the start of the file; -1 with errno set when it cannot be read.
ssize_t ReadHead(int descriptor, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = pread(descriptor, buffer, size, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

PhotoFormat PhotoFormatOf(std::string_view head) {
  if (StartsWith(head, "\xFF\xD8\xFF")) return PhotoFormat::Jpeg;
  if (StartsWith(head, "\x89PNG\r\n\x1A\n")) return PhotoFormat::Png;
  if (StartsWith(head, "GIF87a") || StartsWith(head, "GIF89a")) return PhotoFormat::Gif;
  if (StartsWith(head, std::string_view("II*\0", 4)) ||
      StartsWith(head, std::string_view("MM\0*", 4)))
    return PhotoFormat::Tiff;
  if (IsBitmap(head)) return PhotoFormat::Bmp;
  if (StartsWith(head, "RIFF") && StartsWith(head, "WEBP", 8)) return PhotoFormat::WebP;
  if (IsHeic(head)) return PhotoFormat::Heic;
  return PhotoFormat::Unknown;
}

namespace {

CaptureCheck CheckCaptureFile(const std::string& path, std::uint64_t limitBytes,
                              const res::StringTable& strings) {
  CaptureCheck check;
  const std::shared_ptr<const CaptureFile> capture =
      OpenCapture(path, limitBytes, strings, check.message, &check.fault);
  if (!capture) return check;
  std::array<char, kPhotoSignatureBytes> head{};
  const ssize_t got = ReadHead(capture->Descriptor(), head.data(), head.size());
  if (got < 0) {
    check.fault = CaptureFault::Unreadable;
    check.message = res::FormatText(strings.Load(res::IDS_CAPTURE_UNREADABLE),
                                    {path, std::generic_category().message(errno)});
    return check;
  }
  if (PhotoFormatOf(std::string_view(head.data(), static_cast<std::size_t>(got))) ==
      PhotoFormat::Unknown) {
    check.fault = CaptureFault::NotAPhoto;
    check.message = res::FormatText(strings.Load(res::IDS_CAPTURE_NOT_A_PHOTO), {path});
  }
  return check;
}

}  // namespace

CaptureCheck CheckCapture(const std::string& path, std::uint64_t limitBytes,
                          const res::StringTable& strings, const std::string& shownName) {
  CaptureCheck check = CheckCaptureFile(path, limitBytes, strings);
  if (shownName.empty() || path.empty()) return check;
  for (std::size_t at = check.message.find(path); at != std::string::npos;
       at = check.message.find(path, at + shownName.size()))
    check.message.replace(at, path.size(), shownName);
  return check;
}

}  // namespace flickr
