#pragma once

#include <QImage>
#include <QSize>
#include <optional>
#include <string>

namespace ui {

// Reads a PNG file straight into its thumbnail for a box of that many device pixels (the size
// ThumbnailSize gives), one row at a time: memory stays that of a row and the thumbnail whatever
// the image's size and depth. Qt decodes a PNG with 16 bits a channel whole, and refuses one
// larger than its allocation limit, so an 8K capture of a wide-gamut screen would get no preview.
// Nothing when the file is no PNG; a null image when it is one that cannot be read.
std::optional<QImage> DecodePngThumbnail(const std::string& path, QSize box);

}  // namespace ui
