#include <gtest/gtest.h>

#include <atomic>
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
#include "support/session_setup.h"
#include "support/test_server.h"

namespace {

using namespace flickr;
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
      Md5Hex(std::string(kSecret) + "api_key" + kApiKey + "auth_token" + kToken + "description" +
             d.description + "is_family" + family + "is_friend" + friends + "is_public" + isPublic +
             "tags" + d.tags + "title" + d.title);
  return TextPart("api_key", kApiKey) + TextPart("auth_token", kToken) +
         TextPart("description", d.description) + TextPart("is_family", family) +
         TextPart("is_friend", friends) + TextPart("is_public", isPublic) +
         TextPart("tags", d.tags) + TextPart("title", d.title) + TextPart("api_sig", signature) +
         "--" + kBoundary + "\r\n" + "Content-Disposition: form-data; name=\"photo\"; filename=\"" +
         fileName + "\"\r\nContent-Type: image/jpeg\r\n\r\n" + fileBytes + "\r\n--" + kBoundary +
         "--";
}

TEST(BuildUploadBody, IsTheSignedFormByteForByte) {
  TempFolder folder;
  CFlickrSession session(kApiKey, kSecret);
  session.m_authToken = kToken;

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
      {"empty file: the head runs straight into the trailer",
       {"Empty", "", "", 0, 0, 0},
       "0",
       "0",
       "0",
       ""},
      {"non-ASCII texts go as UTF-8",
       {"Café ☕ 東京", "Größe", "müll", 0, 0, 1},
       "0",
       "0",
       "1",
       "jpeg"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.Write("capture.jpg", c.fileBytes);
    const auto body = session.BuildUploadBody(path, c.details);
    ASSERT_TRUE(body) << c.what;
    EXPECT_EQ(*body,
              ExpectedBody(c.details, c.family, c.friends, c.isPublic, "capture.jpg", c.fileBytes))
        << c.what;
  }
}

TEST(BuildUploadBody, AnnouncesOnlyTheBaseNameWithQuotesAndLineBreaksEncoded) {
  TempFolder folder;
  CFlickrSession session(kApiKey, kSecret);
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
    const std::string path = folder.Write(c.fileName, "bytes");
    const auto body = session.BuildUploadBody(path, {});
    ASSERT_TRUE(body) << c.fileName;
    EXPECT_NE(body->find(std::string("; filename=\"") + c.announced + "\"\r\n"), std::string::npos)
        << c.fileName;
    EXPECT_EQ(body->find(folder.Path().string()), std::string::npos) << c.fileName;
  }
}

TEST(BuildUploadBody, GivesNothingForAFileThatCannotBeRead) {
  TempFolder folder;
  CFlickrSession session(kApiKey, kSecret);
  EXPECT_FALSE(session.BuildUploadBody((folder.Path() / "missing.jpg").string(), {}));
  EXPECT_FALSE(session.BuildUploadBody(folder.Path().string(), {}));
  // Too long for the signed 32-bit length the body is announced with (a sparse file).
  const std::string huge = folder.Write("huge.jpg", "");
  std::filesystem::resize_file(huge, 3ull << 30);
  EXPECT_FALSE(session.BuildUploadBody(huge, {}));
}

// The dialog side as the worker sees it, recording every message in one log with the request's
// steps, so the order of both shows.
class RecordingWindow final : public IProgressWindow {
 public:
  explicit RecordingWindow(std::vector<std::string>& log) : m_log(log) {}

  bool IsWindow() const override { return open; }
  void Send(ProgressMessage message, std::intptr_t wParam, const std::string* text) override {
    std::lock_guard lock(m_mutex);
    if (message == UPM_SETSTATUS) {
      m_log.push_back("status " + *text);
    } else if (message == UPM_SETPROGRESS) {
      m_log.push_back("progress " + std::to_string(wParam));
      ++progressMessages;
      if (cancelAtPercent >= 0 && wParam >= cancelAtPercent && cancel) *cancel = true;
    } else {
      m_log.push_back("message " + std::to_string(message));
    }
  }
  void Post(ProgressMessage message, std::intptr_t wParam) override {
    std::lock_guard lock(m_mutex);
    m_log.push_back("post " + std::to_string(message) + " " + std::to_string(wParam));
  }

  std::atomic<bool> open{true};
  int cancelAtPercent = -1;
  std::atomic<bool>* cancel = nullptr;
  int progressMessages = 0;

 private:
  std::mutex m_mutex;
  std::vector<std::string>& m_log;
};

// The request steps on their way to a real HttpRequest, logged.
class RecordingRequest final : public IUploadRequest {
 public:
  RecordingRequest(std::shared_ptr<IUploadRequest> inner, std::vector<std::string>& log)
      : m_inner(std::move(inner)), m_log(log) {}

  bool AddHeaders(std::string_view block) override {
    m_log.push_back("headers");
    return m_inner->AddHeaders(block);
  }
  bool BeginSend(std::uint64_t total) override {
    m_log.push_back("begin " + std::to_string(total));
    return m_inner->BeginSend(total);
  }
  bool Write(const void* data, std::size_t length) override {
    m_log.push_back("write " + std::to_string(length));
    const bool written = m_inner->Write(data, length);
    if (++writes == cancelAfterWrites && cancel) *cancel = true;
    return written;
  }
  bool EndRequest() override {
    m_log.push_back("end");
    return m_inner->EndRequest();
  }
  void WatchCancelFlag(const std::atomic<bool>* flag) override { m_inner->WatchCancelFlag(flag); }

  int writes = 0;
  int cancelAfterWrites = -1;
  std::atomic<bool>* cancel = nullptr;

 private:
  std::shared_ptr<IUploadRequest> m_inner;
  std::vector<std::string>& m_log;
};

// The worker run directly on the test's thread against a loopback server.
class UploadWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ConnectSession(session, server.BaseUrl());
    server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  }

  // A job over a real request whose steps land in the log.
  std::shared_ptr<UploadJob> MakeJob(const std::string& body) {
    httpRequest = std::make_shared<HttpRequest>(*session.m_hConnect, "POST", "/services/upload/");
    recorder =
        std::make_shared<RecordingRequest>(std::make_shared<HttpUploadRequest>(httpRequest), log);
    auto job = std::make_shared<UploadJob>();
    job->request = recorder;
    job->body = std::make_shared<const std::string>(body);
    job->bodyLength = static_cast<std::int32_t>(body.size());
    job->boundary = session.m_boundary;
    job->endpoint = session.m_hConnect->Endpoint();
    return job;
  }

  bool RunWorker(const std::shared_ptr<UploadJob>& job) {
    context.userData = job;
    context.window = window;
    return UploadWorker(context);
  }

  static std::string Bytes(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>('A' + i % 26);
    return bytes;
  }

  TestServer server;
  CFlickrSession session{kApiKey, kSecret};
  std::vector<std::string> log;
  std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>(log);
  std::shared_ptr<HttpRequest> httpRequest;
  std::shared_ptr<RecordingRequest> recorder;
  WorkerContext context;
};

TEST_F(UploadWorkerTest, WritesHundredByteChunksShowingTheShareAlreadyWritten) {
  struct Case {
    std::size_t bodyBytes;
    std::vector<std::string> chunkLog;  // between "Uploading..." and the end of the request
  };
  const Case cases[] = {
      {250, {"progress 0", "write 100", "progress 40", "write 100", "progress 80", "write 50"}},
      {200, {"progress 0", "write 100", "progress 50", "write 100"}},
      {1, {"progress 0", "write 1"}},
  };
  for (const Case& c : cases) {
    log.clear();
    const std::string body = Bytes(c.bodyBytes);
    ASSERT_TRUE(RunWorker(MakeJob(body))) << c.bodyBytes;

    std::vector<std::string> expected = {
        "status Initializing Upload...",        "progress 0",          "headers",
        "begin " + std::to_string(c.bodyBytes), "status Uploading...", "progress 0"};
    expected.insert(expected.end(), c.chunkLog.begin(), c.chunkLog.end());
    expected.insert(expected.end(), {"end", "status Upload Completed", "progress 100"});
    EXPECT_EQ(log, expected) << c.bodyBytes;

    const auto recorded = server.LastRequest();
    EXPECT_EQ(recorded.body, body);
    EXPECT_EQ(recorded.headers.find("Content-Length")->second, std::to_string(c.bodyBytes));
    EXPECT_EQ(recorded.headers.find("Content-Type")->second,
              "multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY");
    EXPECT_EQ(recorded.headers.find("Host")->second, session.m_hConnect->Endpoint().HostHeader());
  }
}

TEST_F(UploadWorkerTest, LargeBodyShowsEachPositionOnceAndArrivesWhole) {
  const std::string body = Bytes(3 * 1024 * 1024 + 17);
  ASSERT_TRUE(RunWorker(MakeJob(body)));

  EXPECT_EQ(recorder->writes, (body.size() + 99) / 100);
  // Every position from 0 to 99 once while writing, besides the 0s and the 100 around it.
  std::vector<std::string> positions;
  for (const std::string& entry : log) {
    if (entry.starts_with("progress ")) positions.push_back(entry.substr(9));
  }
  ASSERT_EQ(positions.size(), 2u + 100u + 1u);
  for (int percent = 0; percent < 100; ++percent) {
    EXPECT_EQ(positions[2 + percent], std::to_string(percent));
  }
  EXPECT_EQ(positions.back(), "100");
  EXPECT_EQ(server.LastRequest().body, body);
}

TEST_F(UploadWorkerTest, CancelBetweenChunksStopsWritingButStillEndsTheRequest) {
  auto job = MakeJob(Bytes(1000));
  recorder->cancel = &context.cancel;
  recorder->cancelAfterWrites = 2;
  RunWorker(job);

  const std::vector<std::string> tail(log.end() - 4, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"write 100", "progress 10", "write 100", "end"}))
      << ::testing::PrintToString(log);
  EXPECT_EQ(recorder->writes, 2);
  for (const std::string& entry : log) EXPECT_NE(entry, "status Upload Completed");
}

TEST_F(UploadWorkerTest, NothingIsShownOnceTheWindowIsGone) {
  window->open = false;
  ASSERT_TRUE(RunWorker(MakeJob(Bytes(250))));
  EXPECT_EQ(log, (std::vector<std::string>{"headers", "begin 250", "write 100", "write 100",
                                           "write 50", "end"}));
}

TEST_F(UploadWorkerTest, FailsWhenTheRequestCannotBeCompleted) {
  testing_support::ConnectSession(
      session, "http://127.0.0.1:" + std::to_string(testing_support::UnusedPort()));
  EXPECT_FALSE(RunWorker(MakeJob(Bytes(250))));
  for (const std::string& entry : log) EXPECT_NE(entry, "status Upload Completed");
}

// Runs the worker on a thread of its own as the dialog does, and can cancel when the bar reaches
// a position.
class ThreadedProgressDialogs final : public IProgressDialogs {
 public:
  int RunProgressDialog(OwnerWindow owner, std::shared_ptr<void> userData,
                        const std::string& caption, WorkerFunction worker) override {
    ++runs;
    lastOwner = owner;
    lastCaption = caption;
    auto context = std::make_shared<WorkerContext>();
    auto window = std::make_shared<RecordingWindow>(log);
    window->cancel = &context->cancel;
    window->cancelAtPercent = cancelAtPercent;
    context->window = window;
    context->userData = std::move(userData);
    context->worker = std::move(worker);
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

  int runs = 0;
  OwnerWindow lastOwner = nullptr;
  std::string lastCaption;
  int cancelAtPercent = -1;
  int forcedResult = 0;
  std::vector<std::string> log;
};

class UploadPhotoTest : public ::testing::Test {
 public:
  void SetUp() override {
    testing_support::ConnectSession(session, server.BaseUrl());
    session.m_authToken = kToken;
    session.m_services.progressDialogs = &dialogs;
    session.m_photoId = "previous";
    session.m_errorCode = "untouched code";
    session.m_errorMessage = "untouched message";
    photo = folder.Write("capture.png", std::string(1000, '\x89'));
  }

  bool Upload(bool silent = false) { return session.UploadPhoto(photo, details, silent); }

  // A successful upload leaves no reason of an earlier call behind.
  void ExpectNoReason() {
    EXPECT_FALSE(session.m_lastError);
    EXPECT_EQ(session.m_errorCode, "");
    EXPECT_EQ(session.m_errorMessage, "");
  }

  TempFolder folder;
  TestServer server;
  ThreadedProgressDialogs dialogs;
  CFlickrSession session{kApiKey, kSecret};
  PhotoDetails details{"Title", "Description", "tag1 tag2", 1, 0, 0};
  std::string photo;
};

TEST_F(UploadPhotoTest, PostsTheBodyAndKeepsTheNewPhotoId) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  ASSERT_TRUE(Upload());
  EXPECT_EQ(session.m_photoId, "1234567890");
  ExpectNoReason();
  EXPECT_EQ(dialogs.lastCaption, "Klipso to Flickr Upload Progress");

  const auto recorded = server.LastRequest();
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.target, "/services/upload/");
  EXPECT_EQ(recorded.body, *session.BuildUploadBody(photo, details));
  EXPECT_EQ(recorded.headers.find("Content-Length")->second, std::to_string(recorded.body.size()));
}

TEST_F(UploadPhotoTest, AnswersDecideTheResult) {
  struct Case {
    const char* what;
    Reply reply;
    bool result;
    const char* photoId;
    const char* errorCode;
    const char* errorMessage;
  };
  // Every upload starts without an earlier call's reason; a failure leaves its own.
  const Case cases[] = {
      {"HTTP 500", Reply{.status = 500, .body = kPhotoIdAnswer}, false, "previous", "HTTP 500",
       "Internal Server Error"},
      {"no Content-Length", Reply{.body = kPhotoIdAnswer, .chunked = true}, true, "1234567890", "",
       ""},
      {"Content-Length 0", Reply{.body = ""}, false, "previous", "", "empty"},
      {"ok without photoid", Reply{.body = "<rsp stat=\"ok\"><other>1</other></rsp>"}, false,
       "previous", "", "no photo id"},
      {"service error",
       Reply{.body = "<rsp stat=\"fail\"><err code=\"5\" msg=\"Filetype was not "
                     "recognised\" /></rsp>"},
       false, "previous", "5", "Filetype was not recognised"},
      {"not XML", Reply{.body = "<html>gateway error"}, false, "previous", "", ""},
  };
  for (const Case& c : cases) {
    session.m_photoId = "previous";
    session.m_errorCode = "untouched code";
    session.m_errorMessage = "untouched message";
    server.On("/services/upload/", c.reply);
    EXPECT_EQ(Upload(), c.result) << c.what;
    EXPECT_EQ(session.m_photoId, c.photoId) << c.what;
    EXPECT_EQ(session.m_errorCode, c.errorCode) << c.what;
    EXPECT_EQ(session.m_errorMessage, c.errorMessage) << c.what;
  }
}

TEST_F(UploadPhotoTest, OnlyAnOkDialogCounts) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  const std::pair<int, ErrorKind> results[] = {{kProgressFailed, ErrorKind::Transport},
                                               {kProgressCancelled, ErrorKind::Cancelled},
                                               {kProgressNoDialog, ErrorKind::Transport}};
  for (const auto& [result, kind] : results) {
    dialogs.forcedResult = result;
    EXPECT_FALSE(Upload()) << result;
    EXPECT_EQ(session.m_photoId, "previous") << result;
    EXPECT_EQ(session.m_lastError.kind, kind) << result;
    EXPECT_EQ(session.m_errorCode, "") << result;
  }
}

TEST_F(UploadPhotoTest, CancelledUploadFailsAsCancelledWithNoEarlierReason) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  dialogs.cancelAtPercent = 30;
  EXPECT_FALSE(Upload());
  EXPECT_EQ(session.m_photoId, "previous");
  EXPECT_EQ(session.m_lastError.kind, ErrorKind::Cancelled);
  EXPECT_EQ(session.m_errorCode, "");
  EXPECT_EQ(session.m_errorMessage, "");
  // Nothing was shown after the position that cancelled, and the body never arrived whole.
  ASSERT_TRUE(dialogs.log.back().starts_with("progress ")) << dialogs.log.back();
  EXPECT_GE(std::stoi(dialogs.log.back().substr(9)), 30);
  EXPECT_LT(std::stoi(dialogs.log.back().substr(9)), 40);
  for (const std::string& entry : dialogs.log) EXPECT_NE(entry, "status Upload Completed");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(UploadPhotoTest, FailsBeforeAnyDialogWhenThereIsNothingToSendOrNoWayToSendIt) {
  struct Case {
    const char* what;
    std::function<void(UploadPhotoTest&)> arrange;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"missing file", [](UploadPhotoTest& t) { t.photo += ".gone"; }, ErrorKind::LocalFile},
      {"no connection", [](UploadPhotoTest& t) { t.session.m_hConnect.reset(); },
       ErrorKind::NoConnection},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange(*this);
    dialogs.runs = 0;
    EXPECT_FALSE(Upload()) << c.what;
    EXPECT_EQ(dialogs.runs, 0) << c.what;
    EXPECT_TRUE(server.Requests().empty()) << c.what;
    EXPECT_EQ(session.m_lastError.kind, c.kind) << c.what;
  }
  SetUp();
  session.m_services.progressDialogs = nullptr;
  EXPECT_FALSE(Upload());
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(UploadPhotoTest, SilentUploadHasNoOwnerWindow) {
  server.On("/services/upload/", Reply{.body = kPhotoIdAnswer});
  int ownerStandIn = 0;
  session.m_ownerDialog = reinterpret_cast<ui::CDialog*>(&ownerStandIn);
  ASSERT_TRUE(Upload(false));
  EXPECT_EQ(dialogs.lastOwner, session.m_ownerDialog);
  ASSERT_TRUE(Upload(true));
  EXPECT_EQ(dialogs.lastOwner, nullptr);
}

// Against the sandbox service: what the service stores and answers.
class UploadToSandboxTest : public testing_support::SandboxSessionTest {
 protected:
  void SetUp() override {
    SandboxSessionTest::SetUp();
    session->m_services.progressDialogs = &threaded;
    session->m_photoId = "previous";
    session->m_errorCode = "untouched code";
    session->m_errorMessage = "untouched message";
    photo = photoFolder.Write("Bildschirmfoto vom 15.12.png", "\x89PNG not really");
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
    ASSERT_TRUE(session->UploadPhoto(photo, c.details, false))
        << session->m_errorCode << " " << session->m_errorMessage;
    const auto stored = service.FindPhoto(session->m_photoId);
    ASSERT_TRUE(stored) << session->m_photoId;
    EXPECT_EQ(stored->title, c.details.title);
    EXPECT_EQ(stored->description, c.details.description);
    EXPECT_EQ(stored->tags, c.details.tags);
    EXPECT_EQ(stored->isPublic, c.isPublic);
    EXPECT_EQ(stored->isFriend, c.isFriend);
    EXPECT_EQ(stored->isFamily, c.isFamily);
    EXPECT_EQ(stored->fileName, "Bildschirmfoto vom 15.12.png");
    EXPECT_EQ(stored->contentType, "image/jpeg");
    EXPECT_EQ(stored->bytes, "\x89PNG not really");
  }
}

TEST_F(UploadToSandboxTest, FailuresAndOddAnswers) {
  struct Case {
    const char* what;
    sandbox::Fault fault;
    bool result;
    const char* photoId;
    const char* errorCode;
    const char* errorMessage;
  };
  const Case cases[] = {
      {"HTTP 500", {.httpStatus = 500}, false, "previous", "HTTP 500", "Internal Server Error"},
      // Read in chunks, the answer still names the new photo.
      {"no Content-Length", {.noContentLength = true}, true, nullptr, "", ""},
      {"service error",
       {.errorCode = 5, .errorMessage = "Filetype was not recognised"},
       false,
       "previous",
       "5",
       "Filetype was not recognised"},
  };
  for (const Case& c : cases) {
    service.SetFault("/services/upload/", c.fault);
    session->m_photoId = "previous";
    session->m_errorCode = "untouched code";
    session->m_errorMessage = "untouched message";
    EXPECT_EQ(session->UploadPhoto(photo, {"Title", "", "", 0, 0, 0}, true), c.result) << c.what;
    if (c.photoId) {
      EXPECT_EQ(session->m_photoId, c.photoId) << c.what;
    } else {
      EXPECT_TRUE(service.FindPhoto(session->m_photoId)) << c.what;
    }
    EXPECT_EQ(session->m_errorCode, c.errorCode) << c.what;
    EXPECT_EQ(session->m_errorMessage, c.errorMessage) << c.what;
  }
  service.ClearFaults();

  const std::size_t stored = service.Photos().size();
  session->m_authToken = "123-unknown";
  EXPECT_FALSE(session->UploadPhoto(photo, {"Title", "", "", 0, 0, 0}, true));
  EXPECT_EQ(session->m_errorCode, "98");
  EXPECT_EQ(service.Photos().size(), stored);
}

}  // namespace
