// The preview's decoding: at the size it is drawn, off the window's thread, and only the newest
// request's result is kept.

#include "ui/thumbnail.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QImage>
#include <QThreadPool>
#include <filesystem>
#include <fstream>

#include "ui/dialog_test_support.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

// A PNG of w x h RGB pixels, the left half one colour and the right half another, written row by
// row: the image never has to exist in memory whole.
void WriteHalvesPng(const fs::path& path, int w, int h, QRgb left, QRgb right) {
  std::ofstream file(path, std::ios::binary);
  const auto chunk = [&](const char* type, const std::string& data) {
    const auto bigEndian = [](std::uint32_t value) {
      return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    const std::string typed = std::string(type, 4) + data;
    file << bigEndian(static_cast<std::uint32_t>(data.size())) << typed
         << bigEndian(static_cast<std::uint32_t>(crc32(
                0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  };
  file << "\x89PNG\r\n\x1a\n";
  std::string header(13, '\0');
  for (int i = 0; i < 4; ++i) {
    header[static_cast<std::size_t>(i)] = static_cast<char>(w >> (24 - 8 * i));
    header[static_cast<std::size_t>(4 + i)] = static_cast<char>(h >> (24 - 8 * i));
  }
  header[8] = 8;  // bits per sample
  header[9] = 2;  // RGB
  chunk("IHDR", header);

  std::string row(1 + static_cast<std::size_t>(w) * 3, '\0');  // filter byte 0, then pixels
  for (int x = 0; x < w; ++x) {
    const QRgb colour = x < w / 2 ? left : right;
    row[1 + static_cast<std::size_t>(x) * 3] = static_cast<char>(qRed(colour));
    row[2 + static_cast<std::size_t>(x) * 3] = static_cast<char>(qGreen(colour));
    row[3 + static_cast<std::size_t>(x) * 3] = static_cast<char>(qBlue(colour));
  }
  z_stream stream{};
  ASSERT_EQ(deflateInit(&stream, Z_BEST_SPEED), Z_OK);
  std::string compressed;
  std::string buffer(1 << 16, '\0');
  for (int y = 0; y < h; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = static_cast<uInt>(row.size());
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

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApplication();
    folder = fs::temp_directory_path() /
             ("klipso-thumbnail-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string Capture(const std::string& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const std::string path = (folder / name).string();
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
  }

  fs::path folder;
};

// 6000 x 6000 pixels are 137 MB decoded whole, over what Qt lets one image take; decoded at the
// drawn size the capture still gets its preview, with its content where it belongs.
TEST_F(ThumbnailTest, LargeCaptureIsDecodedAtTheDrawnSize) {
  const fs::path path = folder / "large.png";
  WriteHalvesPng(path, 6000, 6000, qRgb(200, 30, 40), qRgb(20, 40, 200));
  const QImage thumbnail = DecodeThumbnail(path.string(), QSize(140, 93));
  ASSERT_EQ(thumbnail.size(), QSize(93, 93));
  EXPECT_EQ(thumbnail.pixelColor(5, 46), QColor(200, 30, 40));
  EXPECT_EQ(thumbnail.pixelColor(88, 46), QColor(20, 40, 200));
}

TEST_F(ThumbnailTest, DecodeKeepsTheFileOrGivesNothing) {
  const std::string small = Capture("small.png", QSize(20, 10), Qt::green);
  EXPECT_EQ(DecodeThumbnail(small, QSize(140, 93)).size(), QSize(20, 10)) << "never enlarged";
  const std::string wide = Capture("wide.png", QSize(1400, 100), Qt::green);
  EXPECT_EQ(DecodeThumbnail(wide, QSize(140, 93)).size(), QSize(140, 10));
  std::ofstream(folder / "text.png") << "not an image";
  EXPECT_TRUE(DecodeThumbnail((folder / "text.png").string(), QSize(140, 93)).isNull());
  EXPECT_TRUE(DecodeThumbnail((folder / "missing.png").string(), QSize(140, 93)).isNull());
}

// Asked for another capture before the first one's decode came back, the cache keeps only the
// newest: the older decode, whenever it arrives, is dropped.
TEST_F(ThumbnailTest, ResultForACaptureNoLongerWantedIsDropped) {
  const std::string first = Capture("first.png", QSize(800, 600), Qt::red);
  const std::string second = Capture("second.png", QSize(40, 30), Qt::blue);
  ThumbnailCache cache;
  int ready = 0;
  cache.SetOnReady([&] { ++ready; });
  EXPECT_TRUE(cache.Get(first, QSize(140, 93)).isNull()) << "a paint never waits for a decode";
  EXPECT_TRUE(cache.Get(second, QSize(140, 93)).isNull());
  EXPECT_TRUE(cache.IsDecoding());
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();

  EXPECT_FALSE(cache.IsDecoding());
  EXPECT_EQ(ready, 1);
  const QImage& thumbnail = cache.Get(second, QSize(140, 93));
  ASSERT_EQ(thumbnail.size(), QSize(40, 30));
  EXPECT_EQ(thumbnail.pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_EQ(cache.DecodeCount(), 2);
}

// A cache that goes while its decode runs is never called back.
TEST_F(ThumbnailTest, DecodeFinishingAfterItsCacheIsGoneIsDropped) {
  const std::string path = Capture("capture.png", QSize(800, 600), Qt::red);
  int ready = 0;
  {
    ThumbnailCache cache;
    cache.SetOnReady([&] { ++ready; });
    cache.Get(path, QSize(140, 93));
  }
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(ready, 0);
}

}  // namespace
}  // namespace ui
