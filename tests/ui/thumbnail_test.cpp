// The preview's decoding: at the size it is drawn, off the window's thread, and only the newest
// request's result is kept.

#include "ui/thumbnail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QThreadPool>
#include <filesystem>
#include <fstream>

#include "halves_png.h"
#include "ui/dialog_test_support.h"

namespace ui {
namespace {

namespace fs = std::filesystem;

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
  testing::WriteHalvesPng(path.string(), 6000, 6000, QColor(200, 30, 40), QColor(20, 40, 200));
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
