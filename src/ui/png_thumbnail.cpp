#include "ui/png_thumbnail.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "ui/thumbnail.h"

namespace ui {
namespace {

// libpng leaves a failed call through longjmp, quietly: a broken file is no preview, not a
// message on the terminal.
[[noreturn]] void JumpOnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void IgnoreWarning(png_structp, png_const_charp) {}

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The reader's structures, released whichever way the decode ends.
class PngRead {
 public:
  PngRead()
      : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpOnError, IgnoreWarning)),
        m_info(m_png ? png_create_info_struct(m_png) : nullptr) {}
  ~PngRead() {
    if (m_png) png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
  }
  PngRead(const PngRead&) = delete;
  PngRead& operator=(const PngRead&) = delete;

  png_structp Png() const { return m_png; }
  png_infop Info() const { return m_info; }

 private:
  png_structp m_png;
  png_infop m_info;
};

// What the rows come as once libpng has turned them into 8-bit RGBA.
struct RowsLayout {
  png_uint_32 width = 0;  // of the rows read: an interlaced image gives its first pass only
  png_uint_32 height = 0;
  png_uint_32 fullWidth = 0;
  png_uint_32 fullHeight = 0;
  bool opaque = true;
};

// Reads the header and asks libpng for 8-bit RGBA rows, whatever the file's depth and colour
// type. Its locals are plain values: a longjmp out of libpng passes no destructor.
bool ReadLayout(png_structp png, png_infop info, RowsLayout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  layout->opaque = !(colourType & PNG_COLOR_MASK_ALPHA) && !transparency;
  png_set_scale_16(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (layout->opaque) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  layout->fullWidth = png_get_image_width(png, info);
  layout->fullHeight = png_get_image_height(png, info);
  layout->width = layout->fullWidth;
  layout->height = layout->fullHeight;
  // Without libpng's interlace handling, the rows come pass by pass; the first pass, every
  // eighth pixel of every eighth row, is an image of its own and enough for a thumbnail.
  if (png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7) {
    layout->width = PNG_PASS_COLS(layout->fullWidth, 0);
    layout->height = PNG_PASS_ROWS(layout->fullHeight, 0);
  }
  return png_get_rowbytes(png, info) == static_cast<std::size_t>(layout->fullWidth) * 4;
}

// The thumbnail's pixels, each the mean of the image's pixels that fall into its area; colours
// weighted by their opacity, so a transparent pixel's colour does not bleed.
class AreaMean {
 public:
  AreaMean(png_uint_32 width, png_uint_32 height, QSize target)
      : m_width(width),
        m_height(height),
        m_target(target),
        m_sums(static_cast<std::size_t>(target.width()) *
               static_cast<std::size_t>(target.height())) {}

  void AddRow(png_uint_32 y, const png_byte* rgba) {
    const auto targetY = static_cast<std::size_t>(
        static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(m_target.height()) / m_height);
    Sum* row = m_sums.data() + targetY * static_cast<std::size_t>(m_target.width());
    for (png_uint_32 x = 0; x < m_width; ++x, rgba += 4) {
      Sum& sum = row[static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(m_target.width()) /
                     m_width];
      const std::uint64_t alpha = rgba[3];
      sum.red += rgba[0] * alpha;
      sum.green += rgba[1] * alpha;
      sum.blue += rgba[2] * alpha;
      sum.alpha += alpha;
      ++sum.count;
    }
  }

  QImage Result(bool opaque) const {
    QImage image(m_target, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    if (image.isNull()) return image;
    for (int y = 0; y < m_target.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < m_target.width(); ++x) {
        const Sum& sum =
            m_sums[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_target.width()) +
                   static_cast<std::size_t>(x)];
        const auto mean = [&sum](std::uint64_t weighted) {
          return sum.alpha == 0 ? 0 : static_cast<int>((weighted + sum.alpha / 2) / sum.alpha);
        };
        const int alpha =
            sum.count == 0 ? 0 : static_cast<int>((sum.alpha + sum.count / 2) / sum.count);
        line[x] = qRgba(mean(sum.red), mean(sum.green), mean(sum.blue), alpha);
      }
    }
    return image;
  }

 private:
  struct Sum {
    std::uint64_t red = 0;
    std::uint64_t green = 0;
    std::uint64_t blue = 0;
    std::uint64_t alpha = 0;
    std::uint64_t count = 0;
  };

  png_uint_32 m_width;
  png_uint_32 m_height;
  QSize m_target;
  std::vector<Sum> m_sums;
};

// Feeds the rows of the first pass (of the whole image when it is not interlaced) to the mean.
// The row buffer and the mean belong to the caller, for the same reason as in ReadLayout.
bool ReadRows(png_structp png, png_byte* row, png_uint_32 rows, AreaMean* mean) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 y = 0; y < rows; ++y) {
    png_read_row(png, row, nullptr);
    mean->AddRow(y, row);
  }
  return true;
}

}  // namespace

std::optional<QImage> DecodePngThumbnail(const std::string& path, QSize box) {
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::array<png_byte, 8> signature{};
  if (std::fread(signature.data(), 1, signature.size(), file.get()) != signature.size() ||
      png_sig_cmp(signature.data(), 0, signature.size()) != 0)
    return std::nullopt;
  PngRead read;
  if (!read.Png() || !read.Info()) return QImage();
  png_init_io(read.Png(), file.get());
  png_set_sig_bytes(read.Png(), static_cast<int>(signature.size()));
  RowsLayout layout;
  if (!ReadLayout(read.Png(), read.Info(), &layout) || layout.width == 0 || layout.height == 0)
    return QImage();
  // Sized from the whole image; a first pass smaller than that gives what it has.
  QSize target = ThumbnailSize(static_cast<int>(layout.fullWidth),
                               static_cast<int>(layout.fullHeight), box.width(), box.height());
  target = target.boundedTo(QSize(static_cast<int>(layout.width), static_cast<int>(layout.height)));
  if (target.isEmpty()) return QImage();
  std::vector<png_byte> row(static_cast<std::size_t>(layout.fullWidth) * 4);
  AreaMean mean(layout.width, layout.height, target);
  if (!ReadRows(read.Png(), row.data(), layout.height, &mean)) return QImage();
  return mean.Result(layout.opaque);
}

}  // namespace ui
