#pragma once

// Whether a capture can go to the service as a photo, found before anything is sent: the file's
// own problems (missing, empty, unreadable, larger than the limit) and its content, which must be
// one of the image formats the service takes for photos, whatever the file's name says.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "resources/string_table.h"

namespace flickr {

// What keeps a capture from being uploaded.
enum class CaptureFault {
  None,
  Missing,
  Folder,
  NotRegular,  // a pipe, a device or a socket
  Unreadable,
  Empty,
  TooLarge,
  NotAPhoto,  // its content is no image format the service takes
};

// The image formats the service takes for photos, told by their first bytes.
enum class PhotoFormat { Unknown, Jpeg, Png, Gif, Tiff, Bmp, WebP, Heic };

// How many of a file's first bytes PhotoFormatOf looks at.
inline constexpr std::size_t kPhotoSignatureBytes = 32;

// The format a file's first bytes announce (fewer when the file is shorter); Unknown for
// anything else, text above all.
PhotoFormat PhotoFormatOf(std::string_view head);

struct CaptureCheck {
  CaptureFault fault = CaptureFault::None;
  // The sentence that names the capture and says what is wrong; empty when nothing is.
  std::string message;

  bool Passed() const { return fault == CaptureFault::None; }
};

// Opens the capture without ever blocking, as the upload does, and reads its first bytes. The
// message names the capture by shownName when given (a capture held in a temporary file is known
// to the user by where it came from), else by its path.
CaptureCheck CheckCapture(const std::string& path, std::uint64_t limitBytes,
                          const res::StringTable& strings, const std::string& shownName = {});

}  // namespace flickr
