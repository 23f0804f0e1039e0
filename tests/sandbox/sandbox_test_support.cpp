#include "sandbox_test_support.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace sandbox_test {

bool HttpAnswer::HasHeader(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::string HttpAnswer::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

Rsp ParseRsp(const std::string& body) {
  Rsp rsp;
  rsp.doc = std::make_shared<pugi::xml_document>();
  if (!rsp.doc->load_string(body.c_str())) return rsp;
  rsp.root = rsp.doc->child("rsp");
  rsp.stat = rsp.root.attribute("stat").as_string();
  rsp.code = rsp.root.child("err").attribute("code").as_int();
  rsp.msg = rsp.root.child("err").attribute("msg").as_string();
  return rsp;
}

std::string RestTarget(const Params& params, bool sign, const std::string& path) {
  std::string target = path;
  for (std::size_t i = 0; i < params.size(); ++i) {
    target += (i == 0 ? "?" : "&") + flickr::PercentEncode(params[i].name) + "=" +
              flickr::PercentEncode(params[i].value);
  }
  if (sign) {
    target += (params.empty() ? "?" : "&") + std::string("api_sig=") +
              flickr::SignParameters(kSecret, params);
  }
  return target;
}

std::string ProgramForm(const Params& fields) {
  std::string body;
  for (const auto& field : fields) {
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
    body += "Content-Disposition: form-data; name=\"" + field.name + "\"\r\n\r\n";
    body += field.value + "\r\n";
  }
  body += std::string("--") + kBoundary + "--";
  return body;
}

std::string ProgramUploadBody(const Params& fields, const std::string& fileName,
                              const std::string& bytes, bool sign) {
  Params all = fields;
  if (sign) all.push_back({"api_sig", flickr::SignParameters(kSecret, fields)});
  std::string body;
  for (const auto& field : all) {
    body += std::string("--") + kBoundary + "\r\n";
    body += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
    body += "Content-Disposition: form-data; name=\"" + field.name + "\"\r\n\r\n";
    body += field.value + "\r\n";
  }
  body += std::string("--") + kBoundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"photo\"; filename=\"" + fileName + "\"\r\n";
  body += "Content-Type: image/jpeg\r\n\r\n";
  body += bytes;
  body += std::string("\r\n--") + kBoundary + "--";
  return body;
}

std::string FakeJpeg(int width, int height) {
  std::string bytes = "\xFF\xD8";
  bytes += std::string("\xFF\xE0\x00\x04\x00\x00", 6);  // an APP0 segment to walk over
  bytes += std::string("\xFF\xC0\x00\x11\x08", 5);
  bytes.push_back(static_cast<char>(height >> 8));
  bytes.push_back(static_cast<char>(height & 0xFF));
  bytes.push_back(static_cast<char>(width >> 8));
  bytes.push_back(static_cast<char>(width & 0xFF));
  bytes += std::string(12, '\x01');
  bytes += "\xFF\xD9";
  return bytes;
}

HttpAnswer FromResult(const httplib::Result& result) {
  HttpAnswer answer;
  if (!result) return answer;
  answer.received = true;
  answer.status = result->status;
  answer.body = result->body;
  for (const auto& [name, value] : result->headers) answer.headers.emplace(name, value);
  return answer;
}

HttpAnswer HttpGet(int port, const std::string& target) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  return FromResult(client.Get(target));
}

HttpAnswer HttpPost(int port, const std::string& target, const std::string& body,
                    const std::string& contentType) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  return FromResult(client.Post(target, body, contentType));
}

std::string RawExchange(int port, const std::string& bytes, int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd poll{fd, POLLIN, 0};
    if (::poll(&poll, 1, 50) <= 0) continue;
    char buffer[4096];
    ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return received;
}

sandbox::SandboxOptions SandboxTest::Options() const {
  sandbox::SandboxOptions options;
  options.apiKey = kApiKey;
  options.sharedSecret = kSecret;
  return options;
}

void SandboxTest::SetUp() {
  m_service = std::make_unique<sandbox::SandboxService>(Options());
  std::string error;
  ASSERT_TRUE(m_service->Start(&error)) << error;
}

void SandboxTest::TearDown() {
  if (m_service) m_service->Stop();
}

Rsp SandboxTest::Rest(const Params& params, bool sign) const {
  HttpAnswer answer = Get(RestTarget(params, sign));
  EXPECT_EQ(answer.status, 200) << answer.body;
  return ParseRsp(answer.body);
}

Rsp SandboxTest::PostSetMethod(const std::string& method, const Params& fields) const {
  HttpAnswer answer =
      Post(RestTarget({{"api_key", kApiKey}, {"method", method}}, false), ProgramForm(fields));
  EXPECT_EQ(answer.status, 200) << answer.body;
  return ParseRsp(answer.body);
}

Rsp SandboxTest::UploadAs(const std::string& token, const std::string& title,
                          const std::string& bytes, const std::string& fileName) const {
  Params fields{{"api_key", kApiKey},   {"auth_token", token}, {"description", "A capture"},
                {"is_family", "0"},     {"is_friend", "1"},    {"is_public", "0"},
                {"tags", "screenshot"}, {"title", title}};
  HttpAnswer answer = Post("/services/upload/", ProgramUploadBody(fields, fileName, bytes));
  EXPECT_EQ(answer.status, 200) << answer.body;
  return ParseRsp(answer.body);
}

std::string SandboxTest::UploadPhoto(const std::string& token, const std::string& title) const {
  Rsp rsp = UploadAs(token, title, FakeJpeg(1600, 1200));
  EXPECT_EQ(rsp.stat, "ok") << rsp.msg;
  return rsp.Child("photoid").text().as_string();
}

}  // namespace sandbox_test
