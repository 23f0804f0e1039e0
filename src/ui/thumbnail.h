#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ui {

// The size the capture preview is drawn at, for an image of w x h pixels in a box of W x H.
// The rule compares how many pixels each side overflows, not the ratios, so the result may be
// taller or wider than the box (1000 x 900 in 120 x 90 is drawn 120 x 108). An image that fits
// keeps its own size.
QSize ThumbnailSize(int w, int h, int boxWidth, int boxHeight);

// The preview of one capture file, decoded once per version of the file (path, size and
// modification time) and per box size, so a repaint costs a file status query and a blit.
class ThumbnailCache {
 public:
  // The thumbnail for the file and box; a null image when the file is no image.
  const QImage& Get(const std::string& path, QSize box);

  // How many times a file was decoded; the measure of the cache's worth.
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

  std::optional<Version> m_version;
  QImage m_thumbnail;
  int m_decodeCount = 0;
};

}  // namespace ui
