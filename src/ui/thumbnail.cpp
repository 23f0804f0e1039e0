#include "ui/thumbnail.h"

#include <QImageReader>
#include <QPainter>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <system_error>

#include "ui/png_thumbnail.h"
#include "ui/thread_handover.h"

namespace ui {

QSize ThumbnailSize(int w, int h, int boxWidth, int boxHeight) {
  if (w <= 0 || h <= 0 || boxWidth <= 0 || boxHeight <= 0) return {};
  if (w <= boxWidth && h <= boxHeight) return QSize(w, h);
  // The side that overflows by the larger factor fills the box; the other follows from the exact
  // quotient, truncated, so it never passes the box (integers: a float ratio lands just below
  // whole results).
  const auto scale = [](int side, int numerator, int denominator) {
    return std::max(1, static_cast<int>(static_cast<long long>(side) * numerator / denominator));
  };
  if (static_cast<long long>(h) * boxWidth > static_cast<long long>(w) * boxHeight)
    return QSize(scale(boxHeight, w, h), boxHeight);
  return QSize(boxWidth, scale(boxWidth, h, w));
}

QSize DevicePixels(QSize logical, qreal devicePixelRatio) {
  return QSize(static_cast<int>(std::floor(logical.width() * devicePixelRatio)),
               static_cast<int>(std::floor(logical.height() * devicePixelRatio)));
}

qreal DevicePixelRatioOf(const QPainter& painter) {
  // The device transform scales logical pixels to device pixels; a widget's own ratio says 1
  // when it is rendered into a larger image.
  const qreal scale = painter.deviceTransform().m11();
  if (scale > 0 && painter.deviceTransform().isScaling() && !painter.deviceTransform().isRotating())
    return scale;
  return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

QRectF PreviewPlacement(const QRect& box, QSize thumbnail, qreal devicePixelRatio) {
  const QSize boxPixels = DevicePixels(box.size(), devicePixelRatio);
  const qreal left =
      std::round(box.x() * devicePixelRatio) + (boxPixels.width() - thumbnail.width()) / 2;
  const qreal top =
      std::round(box.y() * devicePixelRatio) + (boxPixels.height() - thumbnail.height()) / 2;
  return QRectF(left / devicePixelRatio, top / devicePixelRatio,
                thumbnail.width() / devicePixelRatio, thumbnail.height() / devicePixelRatio);
}

QImage DecodeThumbnail(const std::string& path, QSize box) {
  // The usual capture: Qt's reader would decode one with 16 bits a channel whole.
  if (std::optional<QImage> png = DecodePngThumbnail(path, box)) return *png;
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (size.isValid() && !size.isEmpty()) {
    const QSize target = ThumbnailSize(size.width(), size.height(), box.width(), box.height());
    if (target.isEmpty()) return {};
    if (target != size) reader.setScaledSize(target);
    const QImage image = reader.read();
    if (image.isNull() || image.size() == target) return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  // A format that tells its size only once it is read.
  const QImage image = reader.read();
  if (image.isNull()) return {};
  const QSize target = ThumbnailSize(image.width(), image.height(), box.width(), box.height());
  if (target.isEmpty()) return {};
  if (target == image.size()) return image;
  return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<ThumbnailCache::Version> ThumbnailCache::ReadVersion(const std::string& path,
                                                                   QSize box) {
  if (box.isEmpty()) return std::nullopt;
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
  if (m_version == version) return m_thumbnail;
  m_version = version;
  m_thumbnail = QImage();
  ++m_tag;  // whatever is still decoding is for another version now
  m_decoding = false;
  if (version) StartDecode(*version);
  return m_thumbnail;
}

void ThumbnailCache::StartDecode(const Version& version) {
  ++m_decodeCount;
  m_decoding = true;
  QThreadPool::globalInstance()->start(HandOver(
      [path = version.path, box = version.box, tag = m_tag, sender = m_inbox.MakeSender(), this] {
        // Below the window's thread where the system allows it: a large decode must not take the
        // processor from the window. Not idle scheduling, though: that leaves the preview waiting
        // for as long as anything else on the machine keeps the processors busy (a build, say).
        QThread* const thread = QThread::currentThread();
        const QThread::Priority before = thread->priority();
        thread->setPriority(QThread::LowestPriority);
        const QImage thumbnail = DecodeThumbnail(path, box);
        // A pool thread that never had a priority of its own reports "inherit", which cannot be
        // set.
        thread->setPriority(before == QThread::InheritPriority ? QThread::NormalPriority : before);
        // this is only used on the window's thread, where the inbox drops the task once it is gone.
        sender.Post([this, tag, thumbnail] { OnDecoded(tag, thumbnail); });
      }));
}

void ThumbnailCache::OnDecoded(std::uint64_t tag, const QImage& thumbnail) {
  if (tag != m_tag) return;
  m_thumbnail = thumbnail;
  m_decoding = false;
  if (m_onReady) m_onReady();
}

}  // namespace ui
