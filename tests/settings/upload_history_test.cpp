#include "settings/upload_history.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/folders.h"
#include "temp_folder.h"

namespace {

using namespace settings;
using namespace settings_testing;

// 2026-12-15T06:01:02Z
const auto kTime = std::chrono::system_clock::time_point(std::chrono::seconds(1797314462));

UploadRecord Record() {
  return UploadRecord{.time = kTime,
                      .capturePath = "/home/ann/Pictures/capture one.png",
                      .title = "Release notes",
                      .photoId = "53412",
                      .pageUrl = "https://www.flickr.com/photos/ann/53412",
                      .imageUrl = "https://live.staticflickr.com/65535/53412_0dd3c2e7a3.jpg",
                      .setTitle = "Screenshots",
                      .privacy = Privacy::Private,
                      .friends = 1,
                      .family = 0};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(UploadHistoryTest, ARecordIsOneJsonLine) {
  EXPECT_EQ(UploadHistoryLine(Record()),
            "{\"time\":\"2026-12-15T06:01:02Z\","
            "\"capture_path\":\"/home/ann/Pictures/capture one.png\","
            "\"title\":\"Release notes\",\"photo_id\":\"53412\","
            "\"page_url\":\"https://www.flickr.com/photos/ann/53412\","
            "\"image_url\":\"https://live.staticflickr.com/65535/53412_0dd3c2e7a3.jpg\","
            "\"set_title\":\"Screenshots\",\"privacy\":\"friends\"}\n");

  // What was not obtained is null, never an empty text.
  UploadRecord bare = Record();
  bare.pageUrl.clear();
  bare.imageUrl.clear();
  bare.setTitle.clear();
  const std::string line = UploadHistoryLine(bare);
  EXPECT_NE(line.find(",\"page_url\":null,\"image_url\":null,\"set_title\":null,"),
            std::string::npos)
      << line;
}

TEST(UploadHistoryTest, TextsAreEscapedAsJsonAndStayOnTheirLine) {
  struct Case {
    const char* what;
    std::string title;
    std::string json;  // the title as it stands in the line, quotes included
  };
  const Case cases[] = {
      {"quotes and backslashes", "say \"hi\" C:\\x", "\"say \\\"hi\\\" C:\\\\x\""},
      {"line breaks and tab", "a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {"other control characters", std::string("a\x01\x1F\x7F\b\f", 6) + std::string(1, '\0') + "z",
       "\"a\\u0001\\u001f\\u007f\\b\\f\\u0000z\""},
      {"non-ASCII stays UTF-8", "Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x93\xB7",
       "\"Caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x93\xB7\""},
      {"slash and markup are plain", "</script> & <b>", "\"</script> & <b>\""},
      // Invalid UTF-8 (a file name may hold any bytes) becomes U+FFFD, byte by byte.
      {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"cut short at the end", "a\xE2\x80", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UploadRecord record = Record();
    record.title = c.title;
    record.capturePath = "/tmp/" + c.title;
    const std::string line = UploadHistoryLine(record);
    EXPECT_NE(line.find(",\"title\":" + c.json + ","), std::string::npos) << line;
    EXPECT_NE(line.find("\"capture_path\":\"/tmp/" + c.json.substr(1) + ","), std::string::npos)
        << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  }
}

TEST(UploadHistoryTest, PrivacyNamesWhoMaySeeThePhoto) {
  struct Case {
    Privacy privacy;
    int friends, family;
    const char* text;
  };
  const Case cases[] = {
      {Privacy::Public, 0, 0, "public"},
      {Privacy::Public, 1, 1, "public"},  // the ticks stay but count for nothing
      {Privacy::Private, 0, 0, "private"},
      {Privacy::Private, 1, 0, "friends"},
      {Privacy::Private, 0, 1, "family"},
      {Privacy::Private, 1, 1, "friends and family"},
  };
  for (const Case& c : cases) {
    UploadRecord record = Record();
    record.privacy = c.privacy;
    record.friends = c.friends;
    record.family = c.family;
    const std::string line = UploadHistoryLine(record);
    EXPECT_TRUE(line.ends_with(",\"privacy\":\"" + std::string(c.text) + "\"}\n")) << line;
  }
}

TEST(UploadHistoryTest, RecordsAreAppendedToAPrivateFile) {
  TempFolder temp;
  const SettingsLocation location{.settingsFolder = temp / "config/Vantorix/Klipso/",
                                  .keyFolder = temp / "share/Vantorix/Klipso/"};
  const std::string history = UploadHistoryFile(location);
  EXPECT_EQ(history, temp / "share/Vantorix/Klipso/upload-history.jsonl");

  UploadRecord first = Record();
  UploadRecord second = Record();
  second.photoId = "53413";
  std::string reason;
  ASSERT_TRUE(AppendUploadRecord(history, first, &reason)) << reason;
  ASSERT_TRUE(AppendUploadRecord(history, second, &reason)) << reason;
  EXPECT_EQ(ReadFile(history), UploadHistoryLine(first) + UploadHistoryLine(second));
  EXPECT_EQ(ModeOf(history), 0600);
  EXPECT_EQ(ModeOf(temp / "share/Vantorix/Klipso"), 0700);
  EXPECT_EQ(ModeOf(temp / "share/Vantorix"), 0700);

  // Lines written before are kept as they are, even one this program did not write.
  WriteFile(history, "not ours\n");
  ASSERT_TRUE(AppendUploadRecord(history, first, &reason)) << reason;
  EXPECT_EQ(ReadFile(history), "not ours\n" + UploadHistoryLine(first));
}

TEST(UploadHistoryTest, AFileThatCannotBeWrittenGivesTheReason) {
  TempFolder temp;
  // A folder where the file should be, and a file where its folder should be: root cannot
  // write to either.
  const std::string folderInTheWay = temp / "history.jsonl";
  ASSERT_TRUE(CreateFolderPath(folderInTheWay));
  const std::string fileInTheWay = temp / "data";
  WriteFile(fileInTheWay, "");
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : {Case{folderInTheWay, "Is a directory"},
                        Case{fileInTheWay + "/upload-history.jsonl", "Not a directory"}}) {
    SCOPED_TRACE(c.path);
    std::string reason;
    EXPECT_FALSE(AppendUploadRecord(c.path, Record(), &reason));
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_EQ(ReadFile(fileInTheWay), "");
}

// A disk that fills up in the middle of a line: the append fails with the system's reason and
// takes back what it wrote, so once there is room again the next record is a line of its own and
// every line is whole.
TEST(UploadHistoryTest, AnAppendThatFailsLeavesTheFileAsItWas) {
  TempFolder temp;
  const std::string history = temp / "share/upload-history.jsonl";
  const UploadRecord first = Record();
  UploadRecord second = Record();
  second.photoId = "53413";
  UploadRecord third = Record();
  third.photoId = "53414";
  std::string reason;
  ASSERT_TRUE(AppendUploadRecord(history, first, &reason)) << reason;
  const std::string before = ReadFile(history);
  {
    const FileSizeLimit diskFull(before.size() + 40);
    EXPECT_FALSE(AppendUploadRecord(history, second, &reason));
  }
  EXPECT_EQ(reason, "File too large");
  EXPECT_EQ(ReadFile(history), before);

  ASSERT_TRUE(AppendUploadRecord(history, third, &reason)) << reason;
  EXPECT_EQ(ReadFile(history), UploadHistoryLine(first) + UploadHistoryLine(third));
}

// A last line left without its end (by an editor, or a program killed in the middle of a write)
// is not run into: the record starts on a line of its own, and the old text stays as it was.
TEST(UploadHistoryTest, ARecordAfterALineWithoutItsEndStartsOnANewLine) {
  TempFolder temp;
  const std::string history = temp / "upload-history.jsonl";
  const std::string line = UploadHistoryLine(Record());
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"a torn record", R"({"time":"2026-12-15T06:01:02Z")",
       R"({"time":"2026-12-15T06:01:02Z")"
       "\n" +
           line},
      {"a line ending in CR only", "note\r", "note\r\n" + line},
      {"a whole line", "note\n", "note\n" + line},
      {"an empty file", "", line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(history, c.before);
    std::string reason;
    ASSERT_TRUE(AppendUploadRecord(history, Record(), &reason)) << reason;
    EXPECT_EQ(ReadFile(history), c.after);
  }
}

// Two programs finishing at the same moment: every line arrives whole, none is lost. The lines
// are long, so a line written in pieces would be cut by the other's.
TEST(UploadHistoryTest, RunsAppendingAtOnceNeverMixTheirLines) {
  TempFolder temp;
  const std::string history = temp / "share/upload-history.jsonl";
  constexpr int kLinesEach = 1000;
  const auto recordOf = [](char writer, int i) {
    UploadRecord record = Record();
    record.photoId = std::string(1, writer) + std::to_string(i);
    record.title = std::string(3000 + i, writer);
    return record;
  };
  std::multiset<std::string> expected;
  std::vector<pid_t> writers;
  // Both start when the pipe closes, so their writes overlap.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  for (const char writer : {'a', 'b'}) {
    for (int i = 0; i < kLinesEach; ++i) expected.insert(UploadHistoryLine(recordOf(writer, i)));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char ignored;
      if (read(start[0], &ignored, 1) != 0) _exit(2);
      for (int i = 0; i < kLinesEach; ++i) {
        if (!AppendUploadRecord(history, recordOf(writer, i))) _exit(1);
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::multiset<std::string> found;
  for (const std::string& line : Lines(ReadFile(history))) found.insert(line + "\n");
  EXPECT_EQ(found.size(), expected.size());
  EXPECT_TRUE(found == expected) << "a line was cut or lost";
}

}  // namespace
