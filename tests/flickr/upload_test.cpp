#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flickr/md5.h"
#include "flickr/progress.h"
#include "flickr/sandbox_session.h"
#include "flickr/session.h"
#include "flickr/upload.h"
#include "support/error_fields.h"
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using namespace flickr;
using testing_support::ErrorFields;
using testing_support::Reply;
using testing_support::TestServer;

const char kApiKey[] = "0123456789abcdef0123456789abcdef";
const char kSecret[] = "fedcba9876543210";
const char kToken[] = "72157600000000000-abcdef0123456789";
const char kBoundary[] = "--MULTI-PARTS-FORM-DATA-BOUNDARY";

const char kPhotoIdAnswer[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n"
    "<photoid>1234567890</photoid>\n</rsp>\n";

// A folder of its own under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() /
             ("klipso-upload-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(m_path);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const auto path = m_path / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

std::string TextPart(const std::string& name, const std::string& value) {
  return std::string("--") + kBoundary + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n" +
         "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The body the service expects, spelled out piece by piece.
std::string ExpectedBody(const PhotoDetails& d, const std::string& family,
                         const std::string& friends, const std::string& isPublic,
                         const std::string& fileName, const std::string& fileBytes) {
  const std::string signature =
      Md5Hex(std::string(kSecret) + "api_key" + kApiKey + "auth_token" + kToken + "content_type" +
             std::to_string(d.contentType) + "description" + d.description + "is_family" + family +
             "is_friend" + friends + "is_public" + isPublic + "tags" + d.tags + "title" + d.title);
  return TextPart("api_key", kApiKey) + TextPart("auth_token", kToken) +
         TextPart("content_type", std::to_string(d.contentType)) +
         TextPart("description", d.description) + TextPart("is_family", family) +
         TextPart("is_friend", friends) + TextPart("is_public", isPublic) +
         TextPart("tags", d.tags) + TextPart("title", d.title) + TextPart("api_sig", signature) +
         "--" + kBoundary + "\r\n" + "Content-Disposition: form-data; name=\"photo\"; filename=\"" +
         fileName + "\"\r\nContent-Type: image/jpeg\r\n\r\n" + fileBytes + "\r\n--" + kBoundary +
         "--";
}

// The dialog side as the worker sees it, recording every message in one log with the request's
// steps, so the order of both shows.
class RecordingWindow final : public IProgressReceiver {
 public:
  explicit RecordingWindow(std::vector<std::string>& log) : m_log(log) {}

  bool IsWindow() const override { return open; }
  void Send(ProgressMessage message, std::intptr_t wParam, const std::string* text) override {
    std::lock_guard lock(m_mutex);
    if (message == UPM_SETSTATUS) {
      m_log.push_back("status " + *text);
    } else if (message == UPM_SETPROGRESS) {
      m_log.push_back("progress " + std::to_string(wParam));
      if (cancelAtPercent >= 0 && wParam >= cancelAtPercent && cancel) *cancel = true;
    } else {
      m_log.push_back("message " + std::to_string(message));
    }
  }
  // The bar's position may also come posted: logged as sent, since the window keeps the order.
  void Post(ProgressMessage message, std::intptr_t wParam) override {
    if (message == UPM_SETPROGRESS) return Send(message, wParam, nullptr);
    std::lock_guard lock(m_mutex);
    // The amount line's numbers are kept apart, so the log shows the bar's steps alone.
    if (message == UPM_SETTOTAL) {
      totals.push_back(wParam);
    } else if (message == UPM_SETSENT) {
      amounts.push_back(wParam);
    } else {
      m_log.push_back("post " + std::to_string(message) + " " + std::to_string(wParam));
    }
  }

  std::vector<std::intptr_t> totals;
  std::vector<std::intptr_t> amounts;
  std::atomic<bool> open{true};
  int cancelAtPercent = -1;
  std::atomic<bool>* cancel = nullptr;

 private:
  std::mutex m_mutex;
  std::vector<std::string>& m_log;
};

// The request steps on their way to the real one, logged, with every read of the body: how much
// room the network gave and how much the body filled. afterFirstRead runs once, between the
// first and the second read, to change the capture under the upload.
class RecordingRequest final : public IUploadRequest {
 public:
  RecordingRequest(std::shared_ptr<IUploadRequest> inner, std::vector<std::string>& log)
      : m_inner(std::move(inner)), m_log(log) {}

  bool AddHeaders(std::string_view block) override {
    m_log.push_back("headers");
    headers = std::string(block);
    return m_inner->AddHeaders(block);
  }
  bool SendBody(std::uint64_t total, HttpRequest::BodyReader reader,
                HttpRequest::SendProgress progress) override {
    m_log.push_back("send " + std::to_string(total));
    auto logged = [this, reader](char* buffer, std::size_t size) {
      const std::ptrdiff_t got = reader(buffer, size);
      reads.emplace_back(size, got);
      if (reads.size() == 1 && afterFirstRead) afterFirstRead();
      return got;
    };
    return m_inner->SendBody(total, logged, progress);
  }
  void WatchCancelFlag(const std::atomic<bool>* flag) override { m_inner->WatchCancelFlag(flag); }

  std::string headers;
  std::vector<std::pair<std::size_t, std::ptrdiff_t>> reads;
  std::function<void()> afterFirstRead;

 private:
  std::shared_ptr<IUploadRequest> m_inner;
  std::vector<std::string>& m_log;
};

// What the service looks for in a photo; the bytes after it matter to no test here.
const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::string Bytes(std::size_t count) {
  std::string bytes;
  bytes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>('A' + i % 26);
  return bytes;
}

// Runs the worker on a thread of its own as the dialog does, and can cancel when the bar reaches
// a position; a test may wrap the job's request to watch or disturb it.
class ThreadedProgressDialogs final {
 public:
  int Run(std::shared_ptr<UploadJob> job) {
    ++runs;
    auto context = std::make_shared<WorkerContext>();
    window = std::make_shared<RecordingWindow>(log);
    window->cancel = &context->cancel;
    window->cancelAtPercent = cancelAtPercent;
    window->open = windowOpen;
    context->window = window;
    job->progressInterval = progressInterval;
    if (wrap) job->request = wrap(job->request, *job);
    context->userData = std::move(job);
    context->worker = UploadWorker;
    bool workerResult = false;
    std::thread thread([context, &workerResult] {
      context->running = true;
      workerResult = context->worker(*context);
      context->running = false;
    });
    thread.join();
    if (context->cancel) return kProgressCancelled;
    if (forcedResult != 0) return forcedResult;
    return workerResult ? kProgressOk : kProgressFailed;
  }

  // The runner the session is given.
  UploadRunner Runner() {
    return [this](std::shared_ptr<UploadJob> job) { return Run(std::move(job)); };
  }

  int runs = 0;
  int cancelAtPercent = -1;
  int forcedResult = 0;
  bool windowOpen = true;
  // Every move of the bar is shown, unless a test asks for the program's pace.
  std::chrono::milliseconds progressInterval{0};
  // The window of the last run.
  std::shared_ptr<RecordingWindow> window;
  std::vector<std::string> log;
  std::function<std::shared_ptr<IUploadRequest>(std::shared_ptr<IUploadRequest>, const UploadJob&)>
      wrap;
};

class UploadPhotoTest : public ::testing::Test {
 public:
  void SetUp() override {
    ConnectTo(server.BaseUrl());
    limitBytes = kDocumentedPhotoLimitBytes;
    photo = folder.Write("capture.png", std::string(1000, '\x89'));
  }

  void ConnectTo(const std::string& baseUrl) {
    session = testing_support::SessionAt(
        baseUrl, {.apiKey = kApiKey, .sharedSecret = kSecret, .token = kToken});
  }

  Outcome<std::string> Upload() {
    return session->UploadPhoto(photo, details, limitBytes, dialogs.Runner());
  }

  // Every request of the next uploads is recorded, with its reads, in recorders.
  void RecordRequests() {
    dialogs.wrap = [this](std::shared_ptr<IUploadRequest> inner, const UploadJob&) {
      recorders.push_back(std::make_shared<RecordingRequest>(std::move(inner), dialogs.log));
      return recorders.back();
    };
  }

  TempFolder folder;
  TestServer server;
  ThreadedProgressDialogs dialogs;
  std::unique_ptr<CFlickrSession> session;
  PhotoDetails details{"Title", "Description", "tag1 tag2", 1, 0, 0};
  std::uint64_t limitBytes = kDocumentedPhotoLimitBytes;
  std::string photo;
  std::vector<std::shared_ptr<RecordingRequest>> recorders;
};

TEST_F(UploadPhotoTest, SendsTheSignedFormByteForByte) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  struct Case {
    const char* what;
    PhotoDetails details;
    const char* family;
    const char* friends;
    const char* isPublic;
    std::string fileBytes;
  };
  const Case cases[] = {
      {"private, binary file",
       {"Desk", "My desk today", "desk office", 0, 0, 0},
       "0",
       "0",
       "0",
       std::string("\xFF\xD8\xFF\xE0\0\r\n--\x01", 10)},
      {"any non-zero family counts, only 1 is public",
       {"T", "", "", 3, 5, 2},
       "1",
       "1",
       "0",
       "png bytes"},
      {"public", {"T", "D", "a b", 0, 1, 1}, "1", "0", "1", "x"},
      {"non-ASCII texts go as UTF-8",
       {"Café ☕ 東京", "Größe", "müll", 0, 0, 1},
       "0",
       "0",
       "1",
       "jpeg"},
      {"several network buffers", {"Big", "", "", 0, 0, 0}, "0", "0", "0", Bytes(2500 * 1024 + 7)},
  };
  for (const Case& c : cases) {
    photo = folder.Write("capture.jpg", c.fileBytes);
    details = c.details;
    ASSERT_TRUE(Upload()) << c.what;
    const auto recorded = server.LastRequest();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, "/services/upload/");
    EXPECT_EQ(recorded.body,
              ExpectedBody(c.details, c.family, c.friends, c.isPublic, "capture.jpg", c.fileBytes))
        << c.what;
    EXPECT_EQ(recorded.headers.find("Content-Length")->second, std::to_string(recorded.body.size()))
        << c.what;
    EXPECT_EQ(recorded.headers.find("Content-Type")->second,
              "multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY");
    EXPECT_EQ(recorded.headers.find("Host")->second,
              session->ApiConnection()->Endpoint().HostHeader());
  }
}

TEST_F(UploadPhotoTest, AnnouncesOnlyTheBaseNameWithQuotesAndLineBreaksEncoded) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  struct Case {
    const char* fileName;
    const char* announced;
  };
  const Case cases[] = {
      {"shot.png", "shot.png"},
      {"Bildschirmfoto vom 2026-01-01 10:00.png", "Bildschirmfoto vom 2026-01-01 10:00.png"},
      {"a\"b.png", "a%22b.png"},
      {"evil\r\n--x\r\nContent-Disposition: form-data; name=\"title\"",
       "evil%0D%0A--x%0D%0AContent-Disposition: form-data; name=%22title%22"},
      {"100%.png", "100%.png"},
  };
  for (const Case& c : cases) {
    photo = folder.Write(c.fileName, "bytes");
    ASSERT_TRUE(Upload()) << c.fileName;
    const std::string body = server.LastRequest().body;
    EXPECT_NE(body.find(std::string("; filename=\"") + c.announced + "\"\r\n"), std::string::npos)
        << c.fileName;
    EXPECT_EQ(body.find(folder.Path().string()), std::string::npos) << c.fileName;
  }
}

// The capture is checked before anything is sent: one message names the path and the reason.
TEST_F(UploadPhotoTest, RefusesACaptureThatCannotBeUploadedBeforeSendingAnything) {
  struct Case {
    const char* what;
    std::function<std::string(UploadPhotoTest&)> arrange;  // gives the capture's path
    std::string message;                                   // "%p" stands for the path
  };
  const Case cases[] = {
      {"missing", [](UploadPhotoTest& t) { return (t.folder.Path() / "gone.png").string(); },
       "The capture \"%p\" does not exist."},
      {"in a missing folder",
       [](UploadPhotoTest& t) { return (t.folder.Path() / "none" / "gone.png").string(); },
       "The capture \"%p\" does not exist."},
      {"a folder",
       [](UploadPhotoTest& t) {
         std::filesystem::create_directory(t.folder.Path() / "shots.png");
         return (t.folder.Path() / "shots.png").string();
       },
       "The capture \"%p\" is a folder, not an image file."},
      {"a pipe nobody writes to (never waited on)",
       [](UploadPhotoTest& t) {
         const auto path = (t.folder.Path() / "pipe.png").string();
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       "The capture \"%p\" is not a regular file (it is a pipe, a device or a socket)."},
      {"a device", [](UploadPhotoTest&) { return std::string("/dev/zero"); },
       "The capture \"%p\" is not a regular file (it is a pipe, a device or a socket)."},
      {"empty", [](UploadPhotoTest& t) { return t.folder.Write("empty.png", ""); },
       "The capture \"%p\" is empty."},
      {"over the account's limit",
       [](UploadPhotoTest& t) {
         t.limitBytes = UploadLimitBytes({.fileSizeMax = "999"});
         return t.photo;
       },
       "The capture \"%p\" is 0.0 MB (1000 bytes), more than the 0.0 MB (999 bytes) that Flickr "
       "accepts for one photo."},
      {"over the documented limit when the account's is not known (a sparse file)",
       [](UploadPhotoTest& t) {
         t.limitBytes = UploadLimitBytes({});
         const std::string path = t.folder.Write("huge.png", "");
         std::filesystem::resize_file(path, 300ull << 20);
         return path;
       },
       "The capture \"%p\" is 300.0 MB, more than the 200.0 MB that Flickr accepts for one photo."},
  };
  for (const Case& c : cases) {
    SetUp();
    photo = c.arrange(*this);
    dialogs.runs = 0;
    const Outcome<std::string> uploaded = Upload();
    EXPECT_FALSE(uploaded) << c.what;
    EXPECT_EQ(dialogs.runs, 0) << c.what;
    EXPECT_TRUE(server.Requests().empty()) << c.what;
    std::string message = c.message;
    message.replace(message.find("%p"), 2, photo);
    EXPECT_EQ(uploaded.Error().kind, ErrorKind::CaptureRefused) << c.what;
    EXPECT_EQ(uploaded.Error().detail, message) << c.what;
  }
}

TEST_F(UploadPhotoTest, RefusesAnUnreadableCapture) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  std::filesystem::permissions(photo, std::filesystem::perms::none);
  const Outcome<std::string> uploaded = Upload();
  EXPECT_FALSE(uploaded);
  EXPECT_EQ(dialogs.runs, 0);
  EXPECT_EQ(uploaded.Error().kind, ErrorKind::CaptureRefused);
  EXPECT_EQ(uploaded.Error().detail,
            "The capture \"" + photo + "\" cannot be read: Permission denied.");
}

TEST_F(UploadPhotoTest, ACaptureAtTheLimitIsSent) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  limitBytes = UploadLimitBytes({.fileSizeMax = "1000"});
  const Outcome<std::string> uploaded = Upload();
  ASSERT_TRUE(uploaded) << uploaded.Error().detail;
  EXPECT_EQ(*uploaded, "1234567890");
}

// The worker as the dialog runs it: the body's length is announced exactly, the capture is read
// while it is sent, in reads that fill the network's buffer, and the bar follows the network.
TEST_F(UploadPhotoTest, StreamsTheCaptureAndShowsWhatHasGoneOut) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  const std::string bytes = Bytes(5 * 1024 * 1024 + 17);
  photo = folder.Write("large.png", bytes);
  RecordRequests();
  ASSERT_TRUE(Upload());

  const auto recorded = server.LastRequest();
  ASSERT_EQ(recorded.body.size(), std::stoull(recorded.headers.find("Content-Length")->second));
  EXPECT_NE(recorded.body.find(bytes), std::string::npos);
  const std::string length = std::to_string(recorded.body.size());
  EXPECT_NE(recorders[0]->headers.find("Content-Length: " + length + "\r\n"), std::string::npos);

  // Every read but the last fills the room it was given: the sends are never small tails.
  const auto& reads = recorders[0]->reads;
  ASSERT_GE(reads.size(), 5u);
  for (std::size_t i = 0; i + 1 < reads.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(reads[i].second), reads[i].first) << "read " << i;
  }

  // The steps in order; the bar rises with what went out, never to 100 before completion.
  const std::vector<std::string> opening = {
      "status Initializing Upload...", "progress 0", "headers",
      "status Uploading...",           "progress 0", "send " + length};
  ASSERT_GT(dialogs.log.size(), opening.size() + 2);
  EXPECT_EQ(std::vector<std::string>(dialogs.log.begin(), dialogs.log.begin() + 6), opening);
  EXPECT_EQ(std::vector<std::string>(dialogs.log.end() - 2, dialogs.log.end()),
            (std::vector<std::string>{"status Upload Completed", "progress 100"}));
  int last = 0;
  int shown = 0;
  for (auto entry = dialogs.log.begin() + 6; entry != dialogs.log.end() - 2; ++entry) {
    ASSERT_TRUE(entry->starts_with("progress ")) << *entry;
    const int percent = std::stoi(entry->substr(9));
    EXPECT_GT(percent, last);
    EXPECT_LE(percent, 99);
    last = percent;
    ++shown;
  }
  EXPECT_GE(shown, 3);
  // The amount beside the bar: the whole body announced once, then what went out, to the end.
  const RecordingWindow& window = *dialogs.window;
  EXPECT_EQ(window.totals,
            std::vector<std::intptr_t>{static_cast<std::intptr_t>(recorded.body.size())});
  ASSERT_FALSE(window.amounts.empty());
  EXPECT_TRUE(std::is_sorted(window.amounts.begin(), window.amounts.end()));
  EXPECT_EQ(window.amounts.back(), static_cast<std::intptr_t>(recorded.body.size()));
}

// Moves faster than the progress interval are not shown, except the one to "all sent", which
// stays on screen while the service reads the photo.
TEST_F(UploadPhotoTest, BarMovesAtMostOnceAnIntervalAndAlwaysShowsAllSent) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  photo = folder.Write("large.png", Bytes(8 * 1024 * 1024));
  dialogs.progressInterval = std::chrono::hours(1);
  ASSERT_TRUE(Upload());

  std::vector<std::string> moves;
  for (const std::string& entry : dialogs.log) {
    if (entry.starts_with("progress ") && entry != "progress 0") moves.push_back(entry);
  }
  ASSERT_GE(moves.size(), 2u) << ::testing::PrintToString(dialogs.log);
  EXPECT_LE(moves.size(), 3u) << "one move within the hour, all sent, completed: "
                              << ::testing::PrintToString(moves);
  EXPECT_EQ(moves[moves.size() - 2], "progress 99");
  EXPECT_EQ(moves.back(), "progress 100");
  const RecordingWindow& window = *dialogs.window;
  ASSERT_FALSE(window.amounts.empty());
  EXPECT_EQ(window.amounts.back(), window.totals.at(0));
}

TEST_F(UploadPhotoTest, NothingIsShownOnceTheWindowIsGone) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  photo = folder.Write("large.png", Bytes(3 * 1024 * 1024));
  dialogs.windowOpen = false;
  RecordRequests();
  ASSERT_TRUE(Upload());
  ASSERT_EQ(dialogs.log.size(), 2u) << ::testing::PrintToString(dialogs.log);
  EXPECT_EQ(dialogs.log[0], "headers");
  EXPECT_TRUE(dialogs.log[1].starts_with("send ")) << dialogs.log[1];
}

TEST_F(UploadPhotoTest, FailsWhenTheRequestCannotBeCompleted) {
  ConnectTo("http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  const Outcome<std::string> uploaded = Upload();
  EXPECT_FALSE(uploaded);
  EXPECT_EQ(dialogs.runs, 1);
  EXPECT_EQ(uploaded.Error().kind, ErrorKind::Refused);
  EXPECT_EQ(uploaded.Error().call, "upload");
  for (const std::string& entry : dialogs.log) EXPECT_NE(entry, "status Upload Completed");
}

// A capture that changes under the upload is never sent cut off or as a mix, and the message
// says why; one removed meanwhile is still sent whole (it was opened before).
TEST_F(UploadPhotoTest, ACaptureThatChangesWhileItIsSentFailsWithItsReason) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  const std::string bytes = Bytes(4 * 1024 * 1024);
  const std::string changed =
      " changed while it was being sent: it is no longer 4.0 MB (4194304 bytes).";
  struct Case {
    const char* what;
    // Gets the capture's path and the descriptor the upload reads it through.
    std::function<void(const std::string& path, int descriptor)> change;
    const char* reason;  // after the quoted path; empty when the upload succeeds
  };
  const Case cases[] = {
      {"shrinks", [](const std::string& path, int) { std::filesystem::resize_file(path, 1024); },
       changed.c_str()},
      {"grows", [](const std::string& path, int) { std::ofstream(path, std::ios::app) << "more"; },
       changed.c_str()},
      // A read that fails: the descriptor now leads to a folder, which cannot be read as a file.
      {"cannot be read any more",
       [](const std::string& path, int descriptor) {
         const int parent = open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY);
         dup2(parent, descriptor);
         close(parent);
       },
       " could not be read while it was being sent: Is a directory."},
      {"is removed", [](const std::string& path, int) { std::filesystem::remove(path); }, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    photo = folder.Write("changing.png", bytes);
    RecordRequests();
    dialogs.wrap = [this, &c, wrapRecorder = dialogs.wrap](std::shared_ptr<IUploadRequest> inner,
                                                           const UploadJob& job) {
      auto recorder =
          std::static_pointer_cast<RecordingRequest>(wrapRecorder(std::move(inner), job));
      const int descriptor = job.capture->Descriptor();
      recorder->afterFirstRead = [this, &c, descriptor] { c.change(photo, descriptor); };
      return recorder;
    };
    const Outcome<std::string> uploaded = Upload();
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(uploaded) << c.what;
      EXPECT_NE(server.LastRequest().body.find(bytes), std::string::npos) << c.what;
      continue;
    }
    EXPECT_FALSE(uploaded) << c.what;
    // Never arrived whole (the test server notes a request it could not read to its end too).
    for (const auto& request : server.Requests()) {
      EXPECT_EQ(request.body.find(bytes), std::string::npos) << c.what;
    }
    EXPECT_EQ(uploaded.Error().kind, ErrorKind::CaptureRefused) << c.what;
    EXPECT_EQ(uploaded.Error().detail, "The capture \"" + photo + "\"" + c.reason) << c.what;
    for (const std::string& entry : dialogs.log) EXPECT_NE(entry, "status Upload Completed");
  }
}

TEST_F(UploadPhotoTest, PostsTheBodyAndKeepsTheNewPhotoId) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  const Outcome<std::string> uploaded = Upload();
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(*uploaded, "1234567890");
  EXPECT_FALSE(uploaded.Error());

  const auto recorded = server.LastRequest();
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.target, "/services/upload/");
  EXPECT_NE(recorded.body.find(std::string(1000, '\x89')), std::string::npos);
}

TEST_F(UploadPhotoTest, AnswersDecideTheResult) {
  struct Case {
    const char* what;
    Reply reply;
    const char* photoId;  // none for a failure
    CallError error;      // kind None for a success
  };
  const Case cases[] = {
      {"HTTP 500",
       Reply{.status = 500, .body = kPhotoIdAnswer},
       nullptr,
       {.kind = ErrorKind::HttpStatus, .httpStatus = 500, .reasonPhrase = "Internal Server Error"}},
      {"no Content-Length", Reply{.body = kPhotoIdAnswer, .chunked = true}, "1234567890", {}},
      {"Content-Length 0",
       Reply{.body = ""},
       nullptr,
       {.kind = ErrorKind::NotXml, .httpStatus = 200, .detail = "empty"}},
      {"ok without photoid",
       Reply{.body = "<rsp stat=\"ok\"><other>1</other></rsp>"},
       nullptr,
       {.kind = ErrorKind::Malformed, .detail = "no photo id"}},
      {"service error",
       Reply{.body = "<rsp stat=\"fail\"><err code=\"5\" msg=\"Filetype was not "
                     "recognised\" /></rsp>"},
       nullptr,
       {.kind = ErrorKind::Service,
        .serviceCode = "5",
        .serviceMessage = "Filetype was not recognised"}},
      {"not XML", Reply{.body = "<html>gateway error"}, nullptr, {.kind = ErrorKind::NotXml}},
  };
  for (const Case& c : cases) {
    server.On("/services/upload/", c.reply);
    const Outcome<std::string> uploaded = Upload();
    EXPECT_EQ(static_cast<bool>(uploaded), c.photoId != nullptr) << c.what;
    if (uploaded && c.photoId) {
      EXPECT_EQ(*uploaded, c.photoId) << c.what;
    }
    EXPECT_EQ(ErrorFields(uploaded.Error()), ErrorFields(c.error)) << c.what;
    if (!uploaded) {
      EXPECT_EQ(uploaded.Error().call, "upload") << c.what;
    }
  }
}

TEST_F(UploadPhotoTest, OnlyAnOkDialogCounts) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  const std::pair<int, ErrorKind> results[] = {{kProgressFailed, ErrorKind::Transport},
                                               {kProgressCancelled, ErrorKind::Cancelled},
                                               {kProgressNoDialog, ErrorKind::Transport}};
  for (const auto& [result, kind] : results) {
    dialogs.forcedResult = result;
    const Outcome<std::string> uploaded = Upload();
    EXPECT_FALSE(uploaded) << result;
    EXPECT_EQ(uploaded.Error().kind, kind) << result;
  }
}

TEST_F(UploadPhotoTest, CancelledUploadFailsAsCancelledWithNoEarlierReason) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  const std::string bytes = Bytes(8 * 1024 * 1024);
  photo = folder.Write("large.png", bytes);
  dialogs.cancelAtPercent = 30;
  const Outcome<std::string> uploaded = Upload();
  EXPECT_FALSE(uploaded);
  EXPECT_EQ(ErrorFields(uploaded.Error()), ErrorFields({.kind = ErrorKind::Cancelled}));
  // Nothing was shown after the position that cancelled, and the body never arrived whole.
  ASSERT_TRUE(dialogs.log.back().starts_with("progress ")) << dialogs.log.back();
  EXPECT_GE(std::stoi(dialogs.log.back().substr(9)), 30);
  EXPECT_LT(std::stoi(dialogs.log.back().substr(9)), 100);
  for (const std::string& entry : dialogs.log) EXPECT_NE(entry, "status Upload Completed");
  // The server notes a request it could not read to its end too: none held the whole capture.
  for (const auto& request : server.Requests())
    EXPECT_EQ(request.body.find(bytes), std::string::npos);
}

TEST_F(UploadPhotoTest, FailsBeforeAnyDialogWhenThereIsNothingToSendOrNoWayToSendIt) {
  struct Case {
    const char* what;
    std::function<void(UploadPhotoTest&)> arrange;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"no connection",
       [](UploadPhotoTest& t) {
         t.session = std::make_unique<CFlickrSession>(
             Credentials{.apiKey = kApiKey, .sharedSecret = kSecret, .token = kToken},
             ServiceHosts{});
       },
       ErrorKind::NoConnection},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange(*this);
    dialogs.runs = 0;
    const Outcome<std::string> uploaded = Upload();
    EXPECT_FALSE(uploaded) << c.what;
    EXPECT_EQ(dialogs.runs, 0) << c.what;
    EXPECT_TRUE(server.Requests().empty()) << c.what;
    EXPECT_EQ(uploaded.Error().kind, c.kind) << c.what;
  }
  SetUp();
  EXPECT_FALSE(session->UploadPhoto(photo, details, limitBytes, UploadRunner()));
  EXPECT_TRUE(server.Requests().empty());
}

// Against the sandbox service: what the service stores and answers.
class UploadToSandboxTest : public testing_support::SandboxSessionTest {
 protected:
  void SetUp() override {
    SandboxSessionTest::SetUp();
    photo = photoFolder.Write("Bildschirmfoto vom 15.12.png", kPngSignature + "not really");
  }

  Outcome<std::string> Upload(const std::string& path, const PhotoDetails& details) {
    return session->UploadPhoto(path, details, kDocumentedPhotoLimitBytes, threaded.Runner());
  }

  TempFolder photoFolder;
  ThreadedProgressDialogs threaded;
  std::string photo;
};

TEST_F(UploadToSandboxTest, StoresThePhotoWithItsDetails) {
  struct Case {
    PhotoDetails details;
    bool isPublic, isFriend, isFamily;
  };
  const Case cases[] = {
      {{"Grüße aus Köln – 東京", "Zwei Zeilen\r\nmit Ümlauten", "köln \"screen shot\"", 0, 5, 2},
       false,
       false,
       true},
      {{"Public", "", "", 1, 0, 1}, true, true, false},
  };
  for (const Case& c : cases) {
    const Outcome<std::string> uploaded = Upload(photo, c.details);
    ASSERT_TRUE(uploaded) << uploaded.Error().serviceCode << " " << uploaded.Error().serviceMessage;
    const auto stored = service.FindPhoto(*uploaded);
    ASSERT_TRUE(stored) << *uploaded;
    EXPECT_EQ(stored->title, c.details.title);
    EXPECT_EQ(stored->description, c.details.description);
    EXPECT_EQ(stored->tags, c.details.tags);
    EXPECT_EQ(stored->isPublic, c.isPublic);
    EXPECT_EQ(stored->isFriend, c.isFriend);
    EXPECT_EQ(stored->isFamily, c.isFamily);
    EXPECT_EQ(stored->fileName, "Bildschirmfoto vom 15.12.png");
    EXPECT_EQ(stored->contentType, "image/jpeg");
    EXPECT_EQ(stored->bytes, kPngSignature + "not really");
  }
}

// A form whose content holds the fixed boundary keeps it out of the delimiters: the service
// stores every field and the capture byte for byte. The capture is found to hold it while it is
// sent (and is then sent again); a text field before anything is sent.
TEST_F(UploadToSandboxTest, ContentHoldingTheBoundaryArrivesWhole) {
  const std::string delimiter = std::string("\r\n--") + kBoundary;
  struct Case {
    const char* what;
    std::string capture;
    PhotoDetails details;
    int dialogs;  // progress dialogs run
  };
  const Case cases[] = {
      {"capture holds the delimiter line",
       kPngSignature + delimiter + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nx" +
           delimiter + "--\r\n",
       {"Title", "", "", 0, 0, 0},
       2},
      {"capture holds it past the first network buffer",
       kPngSignature + Bytes(3 * 1024 * 1024 + 5) + delimiter + Bytes(100),
       {"Title", "", "", 0, 0, 0},
       2},
      {"title holds it",
       kPngSignature + "plain",
       {"A" + delimiter + "\r\nContent-Disposition: form-data; name=\"is_public\"\r\n\r\n1", "", "",
        0, 0, 0},
       1},
      {"description and capture hold it",
       kPngSignature + delimiter,
       {"Title", "Notes " + std::string(kBoundary), "", 0, 0, 0},
       1},
  };
  for (const Case& c : cases) {
    const std::string path = photoFolder.Write("boundary.png", c.capture);
    threaded.runs = 0;
    const Outcome<std::string> uploaded = Upload(path, c.details);
    ASSERT_TRUE(uploaded) << c.what << ": " << uploaded.Error().detail;
    const auto stored = service.FindPhoto(*uploaded);
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(stored->bytes, c.capture) << c.what;
    EXPECT_EQ(stored->title, c.details.title) << c.what;
    EXPECT_EQ(stored->description, c.details.description) << c.what;
    EXPECT_FALSE(stored->isPublic) << c.what;
    EXPECT_EQ(threaded.runs, c.dialogs) << c.what;
  }
}

TEST_F(UploadToSandboxTest, FailuresAndOddAnswers) {
  struct Case {
    const char* what;
    sandbox::Fault fault;
    CallError error;  // kind None for a success
  };
  const Case cases[] = {
      {"HTTP 500",
       {.httpStatus = 500},
       {.kind = ErrorKind::HttpStatus, .httpStatus = 500, .reasonPhrase = "Internal Server Error"}},
      // Read in chunks, the answer still names the new photo.
      {"no Content-Length", {.noContentLength = true}, {}},
      {"service error",
       {.errorCode = 5, .errorMessage = "Filetype was not recognised"},
       {.kind = ErrorKind::Service,
        .serviceCode = "5",
        .serviceMessage = "Filetype was not recognised"}},
  };
  for (const Case& c : cases) {
    service.SetFault("/services/upload/", c.fault);
    const Outcome<std::string> uploaded = Upload(photo, {"Title", "", "", 0, 0, 0});
    EXPECT_EQ(static_cast<bool>(uploaded), !c.error) << c.what;
    if (uploaded) {
      EXPECT_TRUE(service.FindPhoto(*uploaded)) << c.what;
    }
    EXPECT_EQ(ErrorFields(uploaded.Error()), ErrorFields(c.error)) << c.what;
  }
  service.ClearFaults();

  const std::size_t stored = service.Photos().size();
  const CFlickrSession unknown(credentials.WithToken("123-unknown"), session->Hosts());
  const Outcome<std::string> refused = unknown.UploadPhoto(
      photo, {"Title", "", "", 0, 0, 0}, kDocumentedPhotoLimitBytes, threaded.Runner());
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.Error().serviceCode, "98");
  EXPECT_EQ(service.Photos().size(), stored);
}

// A capture tool saves the capture again while it is being sent, from a thread of its own: in
// place with other bytes of the same size, or as a new file renamed over it. The service never
// stores what the file never held (the start of one image and the rest of the other); the upload
// fails and says why.
TEST_F(UploadToSandboxTest, ACaptureSavedAgainWhileItIsSentIsNeverStored) {
  const std::string before = Bytes(4 * 1024 * 1024);
  const std::string after(before.size(), 'z');
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& bytes)> save;
  };
  const Case cases[] = {
      {"rewritten in place",
       [](const std::string& path, const std::string& bytes) {
         std::ofstream(path, std::ios::binary) << bytes;
       }},
      {"written beside and renamed over it",
       [](const std::string& path, const std::string& bytes) {
         std::ofstream(path + ".part", std::ios::binary) << bytes;
         std::filesystem::rename(path + ".part", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = photoFolder.Write("saved-twice.png", before);
    // Saved a while ago, as captures are; the clock's steps are then no matter.
    const timespec saved[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), saved, 0), 0);
    const std::size_t stored = service.Photos().size();
    std::vector<std::string> log;
    threaded.wrap = [&](std::shared_ptr<IUploadRequest> inner, const UploadJob&) {
      auto request = std::make_shared<RecordingRequest>(std::move(inner), log);
      // The network waits while the tool saves.
      request->afterFirstRead = [&] {
        std::thread tool([&] { c.save(path, after); });
        tool.join();
      };
      return request;
    };

    const Outcome<std::string> uploaded = Upload(path, {"Title", "", "", 0, 0, 0});
    EXPECT_FALSE(uploaded);
    EXPECT_EQ(uploaded.Error().kind, ErrorKind::CaptureRefused);
    EXPECT_EQ(uploaded.Error().detail,
              "The capture \"" + path +
                  "\" was saved again while it was being sent, so what was sent would have been "
                  "part old and part new. Upload it again to send it as it is now.");
    EXPECT_EQ(service.Photos().size(), stored);
  }
}

}  // namespace
