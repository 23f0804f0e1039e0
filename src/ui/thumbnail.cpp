#include "ui/thumbnail.h"

#include <QImageReader>
#include <system_error>

namespace ui {

QSize ThumbnailSize(int w, int h, int boxWidth, int boxHeight) {
  if (h - boxHeight <= 0 && w - boxWidth <= 0) return QSize(w, h);
  // The scaled side is the exact quotient truncated toward zero. A single-precision ratio would
  // land just below whole results (1000 x 900 in 120 x 90 would give 107.99999 and so 107).
  const auto scale = [](int side, int numerator, int denominator) {
    return static_cast<int>(static_cast<long long>(side) * numerator / denominator);
  };
  if (h - boxHeight > w - boxWidth) return QSize(scale(boxHeight, w, h), boxHeight);
  return QSize(boxWidth, scale(boxWidth, h, w));
}

std::optional<ThumbnailCache::Version> ThumbnailCache::ReadVersion(const std::string& path,
                                                                   QSize box) {
  std::error_code error;
  const std::filesystem::path file(path);
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  return Version{path, size, modified, box};
}

const QImage& ThumbnailCache::Get(const std::string& path, QSize box) {
  const std::optional<Version> version = ReadVersion(path, box);
  if (version && m_version == version) return m_thumbnail;
  m_version = version;
  m_thumbnail = QImage();
  if (!version) return m_thumbnail;

  ++m_decodeCount;
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(false);
  const QImage image = reader.read();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return m_thumbnail;
  const QSize size = ThumbnailSize(image.width(), image.height(), box.width(), box.height());
  if (size.isEmpty()) return m_thumbnail;
  m_thumbnail = size == image.size()
                    ? image
                    : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return m_thumbnail;
}

}  // namespace ui
