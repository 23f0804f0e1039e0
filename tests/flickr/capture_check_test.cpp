// What a capture's first bytes say it is: the formats the service takes for photos are let
// through whatever the file's name, anything else is refused before it is sent.

#include "flickr/capture_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using flickr::CaptureFault;
using flickr::PhotoFormat;
using namespace std::string_literals;

// A bitmap's file header followed by the size of its info header.
std::string BitmapHead(unsigned char infoHeaderSize) {
  // The file header takes 14 bytes, "BM" and 12 zeros. The size after it is a 32-bit little-endian
  // number, so one byte and three zeros hold it: 40 gives 28 00 00 00, and the head is 18 bytes
  // long.
  std::string head = "BM" + std::string(12, '\0');
  head += static_cast<char>(infoHeaderSize);
  head += std::string(3, '\0');
  return head;
}

// Builds the opening of an ISO media file: a big-endian length of 24, the type "ftyp", the brand
// at offset 8 and four zeros. With a four-letter brand that is 16 bytes, fewer than the length
// announces.
std::string IsoMediaHead(std::string_view brand) {
  return "\0\0\0\x18"s + "ftyp" + std::string(brand) + "\0\0\0\0"s;
}

TEST(PhotoFormatTest, FirstBytesTellTheFormat) {
  struct Case {
    const char* what;
    std::string head;
    PhotoFormat expected;
  };
  // Heads with zero bytes inside carry the s suffix, since a plain literal would stop at the first
  // zero. In "BMW service record", bytes 14 to 17 are "cord", which read as a little-endian size
  // is 1685221219, not the size of a bitmap header.
  const Case cases[] = {
      {"JPEG", "\xFF\xD8\xFF\xE0\0\x10"s + "JFIF", PhotoFormat::Jpeg},
      {"PNG", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, PhotoFormat::Png},
      {"GIF 87a", "GIF87a", PhotoFormat::Gif},
      {"GIF 89a", "GIF89a\x10\0"s, PhotoFormat::Gif},
      {"TIFF, little-endian", "II*\0\x08\0\0\0"s, PhotoFormat::Tiff},
      {"TIFF, big-endian", "MM\0*\0\0\0\x08"s, PhotoFormat::Tiff},
      {"BMP with the Windows info header", BitmapHead(40), PhotoFormat::Bmp},
      {"BMP with the OS/2 core header", BitmapHead(12), PhotoFormat::Bmp},
      {"BMP with the version 5 header", BitmapHead(124), PhotoFormat::Bmp},
      {"WebP", "RIFF\x24\0\0\0WEBPVP8 "s, PhotoFormat::WebP},
      {"HEIC", IsoMediaHead("heic"), PhotoFormat::Heic},
      {"HEIF image", IsoMediaHead("mif1"), PhotoFormat::Heic},

      {"nothing", "", PhotoFormat::Unknown},
      {"text", "Screenshot taken at 12:00\n", PhotoFormat::Unknown},
      {"text starting with BM", "BMW service record, 2024 edition\n", PhotoFormat::Unknown},
      {"BM and a size no bitmap header has", BitmapHead(41), PhotoFormat::Unknown},
      {"BM, shorter than a bitmap's header", "BM\x36\0"s, PhotoFormat::Unknown},
      {"PNG signature cut short", "\x89PNG\r\n", PhotoFormat::Unknown},
      {"JPEG signature cut short", "\xFF\xD8", PhotoFormat::Unknown},
      {"GIF of an unknown version", "GIF88a", PhotoFormat::Unknown},
      {"TIFF signature cut short", "II*", PhotoFormat::Unknown},
      {"RIFF that is no WebP (a WAVE file)", "RIFF\x24\0\0\0WAVEfmt "s, PhotoFormat::Unknown},
      {"RIFF cut short before its form type", "RIFF\x24\0"s, PhotoFormat::Unknown},
      {"ISO media that is a video", IsoMediaHead("isom"), PhotoFormat::Unknown},
      {"ISO media cut short in its brand", "\0\0\0\x18"s + "ftyphe", PhotoFormat::Unknown},
      {"an HTML page", "<!DOCTYPE html><html>", PhotoFormat::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(flickr::PhotoFormatOf(c.head), c.expected) << c.what;
}

class CaptureCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps apart test programs running at the same time, and the test's name keeps
    // apart the tests within one program, so TearDown removes the files of this test alone.
    folder = std::filesystem::temp_directory_path() /
             ("klipso-capture-check-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = (folder / name).string();
    // The stream is a temporary, closed and flushed when this statement ends, so the file is
    // complete before its path is handed back to be checked.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Uses a limit of 1 << 20, 1048576 bytes, far above the files written here, so a size fault
  // can't mask another one. Tests of the size limit call CheckCapture themselves with a small one.
  flickr::CaptureCheck Check(const std::string& path) const {
    return flickr::CheckCapture(path, 1 << 20, strings);
  }

  std::filesystem::path folder;
  res::StringTable strings;
};

// The content decides, not the name: a photo with any name passes, a text named like a photo
// is refused with a sentence that names it, and the file's own problems come first.
TEST_F(CaptureCheckTest, ContentDecidesWhatGoesUp) {
  struct Case {
    const char* name;
    std::string bytes;
    CaptureFault expected;
  };
  // The text in letter.bmp is longer than the 18 bytes of BitmapHead, so being short is no reason
  // to refuse it: its bytes 14 to 17, " let", are no header size.
  const Case cases[] = {
      {"shot.png", "\x89PNG\r\n\x1A\n" + std::string(100, '\0'), CaptureFault::None},
      {"shot.dat", "\xFF\xD8\xFF\xDB" + std::string(100, 'x'), CaptureFault::None},
      {"tiny.gif", "GIF89a", CaptureFault::None},  // shorter than the bytes looked at
      {"x.png", "not an image, only its name is", CaptureFault::NotAPhoto},
      {"cut.png", "\x89PNG", CaptureFault::NotAPhoto},
      {"letter.bmp", "BM is how this letter starts, but it is text", CaptureFault::NotAPhoto},
      {"empty.png", "", CaptureFault::Empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    const flickr::CaptureCheck check = Check(path);
    EXPECT_EQ(check.fault, c.expected);
    EXPECT_EQ(check.Passed(), c.expected == CaptureFault::None);
    if (c.expected == CaptureFault::None) {
      EXPECT_EQ(check.message, "");
    } else {
      EXPECT_NE(check.message.find("\"" + path + "\""), std::string::npos) << check.message;
    }
    if (c.expected == CaptureFault::NotAPhoto) {
      EXPECT_EQ(check.message, "The capture \"" + path +
                                   "\" is not an image Flickr accepts: it holds none of JPEG, "
                                   "PNG, GIF, TIFF, BMP, WebP or HEIC.");
    }
  }
}

TEST_F(CaptureCheckTest, FileProblemsAreToldBeforeTheContent) {
  // These 10 bytes are no photo either, so the size fault below shows that the size is judged
  // before the content.
  const std::string text = Write("notes.png", "plain text");
  EXPECT_EQ(flickr::CheckCapture(text, 5, strings).fault, CaptureFault::TooLarge);
  EXPECT_EQ(Check((folder / "gone.png").string()).fault, CaptureFault::Missing);
  EXPECT_EQ(Check(folder.string()).fault, CaptureFault::Folder);
  // Root may read a file whatever its permissions, so the check would not come out as Unreadable
  // there.
  if (::geteuid() != 0) {
    // TearDown can still delete the file after this, since deleting needs rights on the folder,
    // not on the file.
    std::filesystem::permissions(text, std::filesystem::perms::none);
    EXPECT_EQ(Check(text).fault, CaptureFault::Unreadable);
  }
}

// A capture held in a temporary file is named as the user knows it (standard input, the
// clipboard), never by the temporary file's path, whatever the fault.
TEST_F(CaptureCheckTest, ShownNameStandsForThePathInTheMessage) {
  const std::string text = Write("held.png", "plain text");
  const std::string png = Write("big.png", "\x89PNG\r\n\x1A\n" + std::string(100, '\0'));
  // Two different faults go through the same assertions: 10 bytes of text under a limit of 1048576
  // fail on content, and a 108-byte PNG against a limit of 10 fails on size.
  for (const flickr::CaptureCheck& check :
       {flickr::CheckCapture(text, 1 << 20, strings, "(standard input)"),
        flickr::CheckCapture(png, 10, strings, "(standard input)")}) {
    SCOPED_TRACE(check.message);
    EXPECT_FALSE(check.Passed());
    EXPECT_NE(check.message.find("\"(standard input)\""), std::string::npos);
    // Looks for the folder and not the file's full path, so that a message showing just part of
    // the temporary location is caught too.
    EXPECT_EQ(check.message.find(folder.string()), std::string::npos);
  }
}

}  // namespace
