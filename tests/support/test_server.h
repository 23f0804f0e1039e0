#pragma once

// A small scriptable HTTP server on 127.0.0.1 for tests of the HTTP layer and the service
// methods: each path answers what the test says, and every request is recorded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testing_support {

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/xml; charset=utf-8";
  // Sent chunked, so the answer has no Content-Length.
  bool chunked = false;
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};
  // Never answer (until the server stops).
  bool stall = false;
  // Announce the body's full length but close the connection after half of it.
  bool dropMidway = false;
  // Answer this many bytes of filler instead of body (with a Content-Length).
  std::size_t hugeBytes = 0;
  // Send the body (with its Content-Length) one byte at a time, this long apart.
  std::chrono::milliseconds trickle{0};
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and raw query, as sent
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::map<std::string, std::string> query;  // decoded
  std::string body;
};

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return m_port; }
  // "http://127.0.0.1:PORT", the form the API host setting takes for it.
  std::string BaseUrl() const;

  // What a path answers from now on; unknown paths answer 404.
  void On(const std::string& path, Reply reply);
  // The same reply for every path.
  void OnAny(Reply reply);
  // What a request whose "method" query value is this answers; it goes before On() and OnAny(),
  // so one test can script several service methods that share a path.
  void OnMethod(const std::string& method, Reply reply);

  std::vector<RecordedRequest> Requests() const;
  RecordedRequest LastRequest() const;

 private:
  void Handle(const std::string& path, const RecordedRequest& request, void* response);

  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;

  mutable std::mutex m_mutex;
  std::condition_variable m_stopping;
  bool m_stopped = false;
  std::map<std::string, Reply> m_replies;
  std::map<std::string, Reply> m_methodReplies;
  std::unique_ptr<Reply> m_anyReply;
  std::vector<RecordedRequest> m_requests;
};

// A loopback port with nothing listening on it.
int UnusedPort();

}  // namespace testing_support
