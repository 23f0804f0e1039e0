#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ui/result_inbox.h"

class QPainter;

namespace ui {

// The size the capture preview is drawn at, in device pixels, for an image of w x h pixels in a
// box of boxWidth x boxHeight device pixels: scaled down to fit inside the box with its aspect
// ratio kept (1000 x 900 in 120 x 90 is drawn 100 x 90), never enlarged beyond the image's own
// size. Empty for an empty image or box.
QSize ThumbnailSize(int w, int h, int boxWidth, int boxHeight);

// A size in logical pixels as the screen's device pixels count it.
QSize DevicePixels(QSize logical, qreal devicePixelRatio);
// Device pixels per logical pixel of what the painter paints on: the screen's ratio for a window
// on a HiDPI screen, the target's for a widget rendered into an image.
qreal DevicePixelRatioOf(const QPainter& painter);

// Where a thumbnail of that many device pixels is drawn in the box (logical coordinates): at
// one device pixel per image pixel, so it stays sharp on a HiDPI screen, centred, its corner on a
// whole device pixel.
QRectF PreviewPlacement(const QRect& box, QSize thumbnail, qreal devicePixelRatio);

// Reads the image file at the size ThumbnailSize gives for the box, letting the image format
// scale while it decodes where it can (a PNG row by row, see DecodePngThumbnail), so a large
// capture never has to fit in memory whole. A null image when the file is no image.
QImage DecodeThumbnail(const std::string& path, QSize box);

// The preview of one capture file, decoded off the window's thread once per version of the file
// (path, size and modification time) and per box size, so a repaint costs a file status query
// and a blit, and a paint never waits for a decode. Lives on the window's thread.
class ThumbnailCache {
 public:
  ThumbnailCache() = default;
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  // Runs when the thumbnail asked for last has arrived.
  void SetOnReady(std::function<void()> ready) { m_onReady = std::move(ready); }

  // The thumbnail for the file and box (device pixels) once it is decoded. Until then, and when
  // the file is no image, a null image; a version not seen before starts its decode.
  const QImage& Get(const std::string& path, QSize box);

  // The decode of the version asked for last has not arrived yet.
  bool IsDecoding() const { return m_decoding; }
  // How many decodes were started; the measure of the cache's worth.
  int DecodeCount() const { return m_decodeCount; }

 private:
  struct Version {
    std::string path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    QSize box;
    bool operator==(const Version&) const = default;
  };

  static std::optional<Version> ReadVersion(const std::string& path, QSize box);
  void StartDecode(const Version& version);
  void OnDecoded(std::uint64_t tag, const QImage& thumbnail);

  std::optional<Version> m_version;
  QImage m_thumbnail;
  // Each decode's tag; a result whose tag is not the newest is for a version no longer wanted.
  std::uint64_t m_tag = 0;
  bool m_decoding = false;
  int m_decodeCount = 0;
  std::function<void()> m_onReady;
  ResultInbox m_inbox;
};

}  // namespace ui
