// The flickr-sandbox command: its listening line, options, log file, data folder and SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sandbox_test_support.h"

namespace sandbox_test {
namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // the command's stdout
  int err = -1;  // and stderr

  std::string ReadLine() const {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  std::string ReadAllErrors() const {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(err, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  int Wait() const {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    ::close(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

Child RunSandbox(std::vector<std::string> args) {
  int out[2];
  int err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    std::vector<char*> argv;
    args.insert(args.begin(), FLICKR_SANDBOX_BINARY);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads "listening http://127.0.0.1:PORT", "api_key K", "shared_secret S" and
// "upload http://127.0.0.1:PORT".
struct Started {
  int port = 0;
  int uploadPort = 0;
  std::string apiKey;
  std::string secret;
};

Started ReadStart(const Child& child) {
  Started started;
  const std::string listening = child.ReadLine();
  const std::string prefix = "listening http://127.0.0.1:";
  EXPECT_EQ(listening.rfind(prefix, 0), 0u) << listening;
  if (listening.rfind(prefix, 0) == 0) started.port = std::stoi(listening.substr(prefix.size()));
  started.apiKey = child.ReadLine().substr(std::string("api_key ").size());
  started.secret = child.ReadLine().substr(std::string("shared_secret ").size());
  const std::string upload = child.ReadLine();
  const std::string uploadPrefix = "upload http://127.0.0.1:";
  EXPECT_EQ(upload.rfind(uploadPrefix, 0), 0u) << upload;
  if (upload.rfind(uploadPrefix, 0) == 0) {
    started.uploadPort = std::stoi(upload.substr(uploadPrefix.size()));
  }
  return started;
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("sandbox-command-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::filesystem::path m_dir;
};

TEST_F(CommandTest, ServesLogsAndKeepsItsDataAcrossARestartAfterSigterm) {
  const std::string data = (m_dir / "data").string();
  const std::string log = (m_dir / "requests.log").string();
  const std::vector<std::string> args{"--data",          data,
                                      "--log",           log,
                                      "--api-key",       kApiKey,
                                      "--shared-secret", kSecret,
                                      "--user",          "77@N07:tester:Test Person",
                                      "--token",         "77-token",
                                      "--set-limit",     "5"};

  Child first = RunSandbox(args);
  Started started = ReadStart(first);
  ASSERT_GT(started.port, 0);
  EXPECT_EQ(started.apiKey, kApiKey);
  ASSERT_GT(started.uploadPort, 0);
  EXPECT_NE(started.uploadPort, started.port);
  Params fields{{"api_key", kApiKey}, {"auth_token", "77-token"}, {"title", "kept"}};
  HttpAnswer upload =
      HttpPost(started.port, "/services/upload/",
               ProgramUploadBody(fields, "C:\\a.jpg", FakeJpeg(8, 8)), kMultipartType);
  Rsp uploaded = ParseRsp(upload.body);
  ASSERT_EQ(uploaded.stat, "ok") << upload.body;
  const std::string photo = uploaded.Child("photoid").text().as_string();
  // The upload host's address takes the upload only.
  EXPECT_EQ(HttpGet(started.uploadPort, "/services/rest/").status, 404);
  ::kill(first.pid, SIGTERM);
  EXPECT_EQ(first.Wait(), 0);

  std::ifstream lines(log);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_NE(line.find("\"path\":\"/services/upload/\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"title\":\"kept\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"photo\":{\"filename\":\"C:\\\\a.jpg\",\"content_type\":\"image/jpeg\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"status\":200,\"stat\":\"ok\",\"code\":0"), std::string::npos) << line;

  Child second = RunSandbox({"--data", data});
  Started again = ReadStart(second);
  EXPECT_EQ(again.apiKey, kApiKey) << "credentials are kept with the data";
  HttpAnswer sizes = HttpGet(again.port, RestTarget({{"method", "flickr.photos.getSizes"},
                                                     {"api_key", kApiKey},
                                                     {"photo_id", photo},
                                                     {"auth_token", "77-token"}},
                                                    true));
  EXPECT_EQ(ParseRsp(sizes.body).stat, "ok") << sizes.body;
  ::kill(second.pid, SIGINT);
  EXPECT_EQ(second.Wait(), 0);
}

// --file-size-max is the limit the account's upload status names and the upload keeps to.
TEST_F(CommandTest, FileSizeMaxSetsTheLargestPhoto) {
  Child child =
      RunSandbox({"--api-key", kApiKey, "--shared-secret", kSecret, "--user",
                  "77@N07:tester:Test Person", "--token", "77-token", "--file-size-max", "64"});
  const Started started = ReadStart(child);
  ASSERT_GT(started.port, 0);
  const Params fields{{"api_key", kApiKey}, {"auth_token", "77-token"}, {"title", "sized"}};
  for (const std::size_t size : {64u, 65u}) {
    std::string photo = FakeJpeg(8, 8);
    photo.resize(size, '\0');
    const Rsp answer = ParseRsp(HttpPost(started.port, "/services/upload/",
                                         ProgramUploadBody(fields, "a.jpg", photo), kMultipartType)
                                    .body);
    EXPECT_EQ(answer.stat, size <= 64 ? "ok" : "fail") << size;
    EXPECT_EQ(answer.code, size <= 64 ? 0 : 8) << size;
  }
  const Rsp status =
      ParseRsp(HttpGet(started.port, RestTarget({{"api_key", kApiKey},
                                                 {"auth_token", "77-token"},
                                                 {"method", "flickr.people.getUploadStatus"}},
                                                true))
                   .body);
  EXPECT_EQ(status.Child("user").child("filesize").attribute("maxbytes").as_ullong(), 64u);
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(CommandTest, BadOptionsAreRefusedClearly) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"--bogus"}, 2, "unknown option '--bogus'"},
      {{"--port"}, 2, "--port needs a value"},
      {{"--port", "70000"}, 2, "--port needs a number"},
      {{"--upload-port", "x"}, 2, "--upload-port needs a number"},
      {{"--set-limit", "x"}, 2, "--set-limit needs a number"},
      {{"--file-size-max", "20MB"}, 2, "--file-size-max needs a number of bytes"},
      {{"--file-size-max", "-1"}, 2, "--file-size-max needs a number of bytes"},
      {{"--file-size-max", "0"}, 2, "--file-size-max needs a number of bytes"},
      {{"--file-size-max"}, 2, "--file-size-max needs a value"},
      {{"--user", "nocolons"}, 2, "--user reads NSID:USERNAME:FULLNAME"},
      {{"--fault", "x=explode"}, 2, "unknown fault 'explode'"},
      {{"--api-key", "ABC"}, 1, "32 lowercase hexadecimal"},
      {{"--shared-secret", "0123"}, 1, "16 lowercase hexadecimal"},
      {{"--bind", "0.0.0.0"}, 1, "not a loopback address"},
  };
  for (const auto& c : cases) {
    Child child = RunSandbox(c.args);
    const std::string errors = child.ReadAllErrors();
    EXPECT_EQ(child.Wait(), c.exitCode) << c.args[0];
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  }
}

}  // namespace
}  // namespace sandbox_test
