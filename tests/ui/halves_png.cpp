/*
 * Encodes a two-coloured PNG by hand with zlib. The signature and header go straight to the file,
 * then one prepared row is fed to deflate h times, and the compressed result is gathered in memory
 * to be written as a single IDAT chunk.
 */
#include "halves_png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>

namespace ui::testing {
namespace {

std::string BigEndian(std::uint32_t value) {
  // Each cast keeps the low eight bits, so 258 gives the bytes 0, 0, 1, 2; the braces keep zero
  // bytes in the string.
  return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                     static_cast<char>(value >> 8), static_cast<char>(value)};
}

// One pixel row: filter byte 0, then each sample most significant byte first (an 8-bit value v
// is v * 257 in 16 bits, the same byte twice).
std::string Row(int w, QColor left, QColor right, int bytesPerSample) {
  const auto pixelBytes = static_cast<std::size_t>(3 * bytesPerSample);
  // For w = 4 at two bytes a sample this is 1 + 4 * 6 = 25 bytes.
  std::string row(1 + static_cast<std::size_t>(w) * pixelBytes, '\0');
  for (int x = 0; x < w; ++x) {
    // With an odd width the right half gets the extra column: w = 5 gives 2 left, 3 right.
    const QColor& colour = x < w / 2 ? left : right;
    const int samples[] = {colour.red(), colour.green(), colour.blue()};
    for (std::size_t k = 0; k < 3; ++k) {
      for (int b = 0; b < bytesPerSample; ++b)
        row[1 + static_cast<std::size_t>(x) * pixelBytes + k * bytesPerSample + b] =
            static_cast<char>(samples[k]);
    }
  }
  return row;
}

}  // namespace

void WriteHalvesPng(const std::string& path, int w, int h, QColor left, QColor right,
                    int bitsPerSample) {
  std::ofstream file(path, std::ios::binary);
  const auto chunk = [&](const char* type, const std::string& data) {
    // The checksum covers type and data, the length the data alone.
    const std::string typed = std::string(type, 4) + data;
    file << BigEndian(static_cast<std::uint32_t>(data.size())) << typed
         << BigEndian(static_cast<std::uint32_t>(crc32(
                0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  };
  file << "\x89PNG\r\n\x1a\n";
  // Bits per sample, colour type 2 (RGB), default compression, filtering and no interlace.
  chunk("IHDR", BigEndian(static_cast<std::uint32_t>(w)) +
                    BigEndian(static_cast<std::uint32_t>(h)) +
                    std::string{static_cast<char>(bitsPerSample), 2, 0, 0, 0});

  std::string row = Row(w, left, right, bitsPerSample / 8);
  z_stream stream{};
  // A failure returns from here, leaving a file without image data.
  ASSERT_EQ(deflateInit(&stream, Z_BEST_SPEED), Z_OK);
  std::string compressed;
  std::string buffer(1 << 16, '\0');
  for (int y = 0; y < h; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = static_cast<uInt>(row.size());
    // A full buffer may mean more output is waiting, so deflate runs again until it leaves room.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, y + 1 == h ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(buffer.data(), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  chunk("IDAT", compressed);
  chunk("IEND", "");
}

}  // namespace ui::testing
