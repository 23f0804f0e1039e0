#include "flickr/oauth_callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "flickr/oauth_signing.h"

namespace flickr {
namespace {

using Clock = std::chrono::steady_clock;

// A request head larger than this is not a callback.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// Browsers open spare connections ahead of need; a few are served side by side.
constexpr std::size_t kMaxClients = 16;
constexpr int kSendTimeoutMs = 2000;

constexpr char kPageStart[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Klipso to Flickr</title>"
    "</head><body style=\"font-family: sans-serif; margin: 3em;\">";
constexpr char kPageEnd[] = "</body></html>\n";

std::string Page(std::string_view heading, std::string_view text) {
  std::string page = kPageStart;
  page += "<h1>";
  page += heading;
  page += "</h1><p>";
  page += text;
  page += "</p>";
  page += kPageEnd;
  return page;
}

std::string Response(int status, std::string_view reason, std::string_view contentType,
                     const std::string& body) {
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  response += "Content-Type: " + std::string(contentType) + "\r\n";
  response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // The address carries the verifier: keep it out of caches and of other sites' logs.
  response += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
  response += "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  response += body;
  return response;
}

std::string HtmlResponse(int status, std::string_view reason, std::string_view heading,
                         std::string_view text) {
  return Response(status, reason, "text/html; charset=utf-8", Page(heading, text));
}

std::string TextResponse(int status, std::string_view reason) {
  return Response(status, reason, "text/plain; charset=utf-8", std::string(reason) + "\n");
}

void SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, kSendTimeoutMs) <= 0) return;
    } else {
      return;
    }
  }
}

int Milliseconds(Clock::duration duration) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60 * 1000));
}

}  // namespace

struct OAuthCallbackReceiver::Client {
  int fd = -1;
  std::string head;
  Clock::time_point deadline;
};

OAuthCallbackReceiver::~OAuthCallbackReceiver() {
  Stop();
}

bool OAuthCallbackReceiver::Start(OAuthCallbackOptions options) {
  {
    std::lock_guard lock(m_mutex);
    if (m_state != OAuthCallbackState::Idle) return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  int wake[2] = {-1, -1};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  m_options = std::move(options);
  m_listenFd = fd;
  m_wakeRead = wake[0];
  m_wakeWrite = wake[1];
  m_port = ntohs(address.sin_port);
  std::lock_guard lock(m_mutex);
  m_state = OAuthCallbackState::Listening;
  // The thread waits for the lock, so its id is known before it can call onFinished.
  m_thread = std::thread([this] {
    { std::lock_guard gate(m_mutex); }
    Run();
  });
  m_threadId = m_thread.get_id();
  return true;
}

std::string OAuthCallbackReceiver::CallbackUrl() const {
  if (m_port == 0) return {};
  return "http://127.0.0.1:" + std::to_string(m_port) + std::string(kPath);
}

void OAuthCallbackReceiver::ExpectToken(std::string requestToken) {
  std::lock_guard lock(m_mutex);
  m_expectedToken = std::move(requestToken);
}

OAuthCallbackState OAuthCallbackReceiver::Wait(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, wait, [this] { return m_state != OAuthCallbackState::Listening; });
  return m_state;
}

OAuthCallbackState OAuthCallbackReceiver::State() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

std::string OAuthCallbackReceiver::Verifier() const {
  std::lock_guard lock(m_mutex);
  return m_verifier;
}

void OAuthCallbackReceiver::Stop() {
  {
    std::lock_guard lock(m_mutex);
    if (m_state == OAuthCallbackState::Listening) m_state = OAuthCallbackState::Stopped;
  }
  m_changed.notify_all();
  // From the onFinished callback, on the receiver's own thread: it ends by itself, and waiting
  // here for another Stop() that joins this very thread would never end.
  if (std::this_thread::get_id() == m_threadId) return;
  std::lock_guard join(m_joinMutex);
  if (!m_thread.joinable()) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wakeWrite, &byte, 1);
  m_thread.join();
  ::close(m_wakeRead);
  ::close(m_wakeWrite);
  m_wakeRead = m_wakeWrite = -1;
}

void OAuthCallbackReceiver::Finish(OAuthCallbackState state) {
  bool changed = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_state == OAuthCallbackState::Listening) {
      m_state = state;
      changed = true;
    }
  }
  m_changed.notify_all();
  if (changed && m_options.onFinished) m_options.onFinished();
}

bool OAuthCallbackReceiver::Answer(int fd, const std::string& head) {
  const auto lineEnd = head.find("\r\n");
  const std::string_view line = std::string_view(head).substr(0, lineEnd);
  const auto firstSpace = line.find(' ');
  const auto secondSpace =
      line.find(' ', firstSpace == std::string_view::npos ? 0 : firstSpace + 1);
  if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
    SendAll(fd, TextResponse(400, "Bad Request"));
    return false;
  }
  const std::string_view method = line.substr(0, firstSpace);
  const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  if (path != kPath) {
    SendAll(fd, TextResponse(404, "Not Found"));
    return false;
  }
  if (method != "GET") {
    SendAll(fd, TextResponse(405, "Method Not Allowed"));
    return false;
  }

  const auto params = ParseFormEncoded(
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
  const std::string token = FindParam(params, "oauth_token").value_or("");
  const std::string verifier = FindParam(params, "oauth_verifier").value_or("");
  bool expected = false;
  {
    std::lock_guard lock(m_mutex);
    expected = !m_expectedToken.empty() && token == m_expectedToken;
    if (expected && !verifier.empty()) m_verifier = verifier;
  }
  if (!expected) {
    // A page left over from an earlier attempt must not end the current one.
    SendAll(fd, HtmlResponse(400, "Bad Request",
                             "This is not the authorization Klipso to Flickr is waiting for",
                             "Please return to Klipso to Flickr and start the authorization "
                             "again if it is still needed."));
    return false;
  }
  if (verifier.empty()) {
    SendAll(fd, HtmlResponse(400, "Bad Request", "The authorization was not completed",
                             "Flickr sent no verification code. Please return to Klipso to "
                             "Flickr and try again."));
    return false;
  }
  SendAll(fd, HtmlResponse(200, "OK", "Klipso to Flickr is authorized",
                           "You can close this page and return to Klipso to Flickr."));
  return true;
}

void OAuthCallbackReceiver::Run() {
  const Clock::time_point end = Clock::now() + m_options.lifetime;
  std::vector<Client> clients;
  std::optional<OAuthCallbackState> outcome;

  while (!outcome) {
    Clock::time_point next = end;
    for (const Client& client : clients) next = std::min(next, client.deadline);

    std::vector<pollfd> fds;
    fds.push_back({m_wakeRead, POLLIN, 0});
    fds.push_back({m_listenFd, POLLIN, 0});
    for (const Client& client : clients) fds.push_back({client.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), Milliseconds(next - Clock::now()));
    if (ready < 0 && errno != EINTR) {
      outcome = OAuthCallbackState::Stopped;
      break;
    }
    if (fds[0].revents != 0) break;  // Stop()

    // Serve the connections that have sent their request; drop the silent and the broken.
    const auto now = Clock::now();
    for (std::size_t i = 0; i < clients.size() && !outcome; ++i) {
      Client& client = clients[i];
      bool done = false;
      if (fds[i + 2].revents != 0) {
        char buffer[4096];
        const ssize_t n = ::recv(client.fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
          client.head.append(buffer, static_cast<std::size_t>(n));
          if (client.head.find("\r\n\r\n") != std::string::npos) {
            if (Answer(client.fd, client.head)) outcome = OAuthCallbackState::Received;
            done = true;
          } else if (client.head.size() > kMaxHeadBytes) {
            SendAll(client.fd, TextResponse(431, "Request Header Fields Too Large"));
            done = true;
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          done = true;
        }
      }
      if (!done && now >= client.deadline) done = true;
      if (done) {
        ::close(client.fd);
        client.fd = -1;
      }
    }
    std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
    if (outcome) break;

    if (fds[1].revents & POLLIN) {
      while (true) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        if (clients.size() >= kMaxClients) {
          ::close(fd);
          continue;
        }
        clients.push_back({fd, {}, Clock::now() + m_options.requestTimeout});
      }
    }
    if (Clock::now() >= end) outcome = OAuthCallbackState::TimedOut;
  }

  for (const Client& client : clients) ::close(client.fd);
  ::close(m_listenFd);
  m_listenFd = -1;
  if (outcome) Finish(*outcome);
}

}  // namespace flickr
