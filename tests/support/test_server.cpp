#include "support/test_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

TestServer::TestServer() : m_server(std::make_unique<httplib::Server>()) {
  auto record = [](const httplib::Request& req) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.target = req.target;
    recorded.path = req.path;
    for (const auto& [name, value] : req.headers) recorded.headers.emplace(name, value);
    for (const auto& [name, value] : req.params) recorded.query[name] = value;
    recorded.body = req.body;
    return recorded;
  };
  m_server->Get(".*", [this, record](const httplib::Request& req, httplib::Response& res) {
    Handle(req.path, record(req), &res);
  });
  // Posts are recorded byte for byte. cpp-httplib parses a multipart body itself and refuses,
  // before any handler sees it, one whose closing delimiter has no line break after it (RFC 2046
  // allows that, and the program sends it). Hiding the Content-Type from it makes it hand over
  // the raw body; the recorded headers keep the real one.
  m_server->Post(".*", [this, record](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    RecordedRequest recorded = record(req);
    const_cast<httplib::Request&>(req).headers.erase("Content-Type");
    reader([&recorded](const char* data, size_t length) {
      recorded.body.append(data, length);
      return true;
    });
    Handle(req.path, recorded, &res);
  });
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("test server could not bind to 127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
  }
  m_stopping.notify_all();
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string TestServer::BaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(m_port);
}

void TestServer::On(const std::string& path, Reply reply) {
  std::lock_guard lock(m_mutex);
  m_replies[path] = std::move(reply);
}

void TestServer::OnMethod(const std::string& method, Reply reply) {
  std::lock_guard lock(m_mutex);
  m_methodReplies[method] = std::move(reply);
}

void TestServer::OnAny(Reply reply) {
  std::lock_guard lock(m_mutex);
  m_anyReply = std::make_unique<Reply>(std::move(reply));
}

std::vector<RecordedRequest> TestServer::Requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

RecordedRequest TestServer::LastRequest() const {
  std::lock_guard lock(m_mutex);
  return m_requests.empty() ? RecordedRequest{} : m_requests.back();
}

void TestServer::Handle(const std::string& path, const RecordedRequest& request, void* response) {
  auto& res = *static_cast<httplib::Response*>(response);
  Reply reply;
  {
    std::unique_lock lock(m_mutex);
    m_requests.push_back(request);
    const auto method = request.query.find("method");
    const auto byMethod = method == request.query.end() ? m_methodReplies.end()
                                                        : m_methodReplies.find(method->second);
    if (byMethod != m_methodReplies.end()) {
      reply = byMethod->second;
    } else if (auto it = m_replies.find(path); it != m_replies.end()) {
      reply = it->second;
    } else if (m_anyReply) {
      reply = *m_anyReply;
    } else {
      reply.status = 404;
      reply.body = "not found";
    }
    if (reply.stall) {
      m_stopping.wait(lock, [this] { return m_stopped; });
      res.status = 500;
      return;
    }
    if (reply.delay.count() > 0) {
      m_stopping.wait_for(lock, reply.delay, [this] { return m_stopped; });
    }
  }

  res.status = reply.status;
  if (reply.hugeBytes > 0) {
    const std::size_t total = reply.hugeBytes;
    res.set_content_provider(total, reply.contentType,
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               (void)offset;
                               const std::string filler(std::min<size_t>(length, 65536), 'x');
                               return sink.write(filler.data(), filler.size());
                             });
  } else if (reply.trickle.count() > 0) {
    const std::string body = reply.body;
    const auto pause = reply.trickle;
    res.set_content_provider(body.size(), reply.contentType,
                             [this, body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                               {
                                 std::unique_lock lock(m_mutex);
                                 if (m_stopping.wait_for(lock, pause, [this] { return m_stopped; }))
                                   return false;
                               }
                               return sink.write(body.data() + offset, 1);
                             });
  } else if (reply.dropMidway) {
    const std::string body = reply.body;
    res.set_content_provider(body.size(), reply.contentType,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= body.size() / 2) return false;
                               return sink.write(body.data() + offset, body.size() / 2 - offset);
                             });
  } else if (reply.chunked) {
    const std::string body = reply.body;
    res.set_chunked_content_provider(reply.contentType,
                                     [body](size_t offset, httplib::DataSink& sink) {
                                       if (offset < body.size()) {
                                         sink.write(body.data() + offset, body.size() - offset);
                                       } else {
                                         sink.done();
                                       }
                                       return true;
                                     });
  } else {
    res.set_content(reply.body, reply.contentType);
  }
}

int UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // nothing listens there any more
  return ntohs(address.sin_port);
}

}  // namespace testing_support
