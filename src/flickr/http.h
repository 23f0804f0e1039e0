#pragma once

// The HTTP layer, on libcurl. Its shape follows what the service methods need: a session with
// the program's settings (user agent, time-outs, answer cap), a connection to the API host, and
// one request object per call that owns its transfer and releases it on every way out.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "flickr/call_error.h"
#include "flickr/retry.h"

namespace flickr {

// The API host setting: "host", "host:port", "http://host:port" or "https://host[:port]".
// A bare host means https on port 443; plain http only when the setting says so.
struct ApiEndpoint {
  std::string scheme = "https";
  std::string host;
  unsigned port = 443;

  // Nothing when the setting is not one of the forms above.
  static std::optional<ApiEndpoint> Parse(std::string_view setting);

  // "https://host" or "http://host:port"; the port is left out when it is the scheme's default.
  std::string BaseUrl() const;
  // The value of a "Host: " header: the host, with ":port" when it is not the default.
  std::string HostHeader() const;
};

struct HttpLimits {
  // Connecting gives up after this long.
  std::chrono::seconds connectTimeout{30};
  // A transfer that moves no byte for this long fails, so a server that never answers cannot
  // freeze the program.
  std::chrono::seconds stallTimeout{60};
  // A REST call, however it trickles, ends after this long.
  std::chrono::milliseconds callDeadline{60000};
  // A long transfer (the upload) has no deadline but must average at least this many bytes a
  // second over every stallTimeout window, so a trickling exchange ends as well.
  long minimumBytesPerSecond = 1024;
  // Answers larger than this fail like a transport failure.
  std::size_t maxAnswerBytes = 8u * 1024 * 1024;
  // How the calls that may be repeated are tried again after a failure that passes by itself.
  RetryPolicy retries;
  // Told of every request as it is sent, on the thread that sends it: lets a test see which
  // threads talk to the service. Empty in the program.
  std::function<void(std::string_view url)> onSend;
};

// The program's HTTP session (user agent "Klipso2Flickr/<version>", proxies from the
// environment).
class HttpSession {
 public:
  // libcurl's global initialisation; call once at start-up before any thread is started.
  static bool GlobalInit();

  explicit HttpSession(HttpLimits limits = {}) : m_limits(limits) {}

  const HttpLimits& Limits() const { return m_limits; }
  void SetLimits(const HttpLimits& limits) { m_limits = limits; }

  // A flag owned by the caller that makes every request opened on this session fail promptly
  // once it is set, so a job that runs on a session of its own can be called off from another
  // thread. It must outlive those requests.
  void WatchCancelFlag(const std::atomic<bool>* flag) { m_cancelFlag = flag; }
  const std::atomic<bool>* CancelFlag() const { return m_cancelFlag; }

 private:
  HttpLimits m_limits;
  const std::atomic<bool>* m_cancelFlag = nullptr;
};

// A connection to the service's API host. Requests are opened on it.
class HttpConnection {
 public:
  HttpConnection(const HttpSession& session, ApiEndpoint endpoint)
      : m_session(&session), m_endpoint(std::move(endpoint)) {}

  const HttpSession& Session() const { return *m_session; }
  const ApiEndpoint& Endpoint() const { return m_endpoint; }

 private:
  const HttpSession* m_session;
  ApiEndpoint m_endpoint;
};

enum class HttpQuery { StatusCode, ContentLength };

// One HTTP request. GET: Send(). POST with a body written in pieces: AddHeaders(), BeginSend(),
// Write() as often as needed, EndRequest(). Afterwards QueryNumber() and Answer().
// The transfer is released when the object goes away.
//
// Write() and EndRequest() may run on a worker thread; Abort() may be called from any thread
// and makes the transfer fail promptly.
class HttpRequest {
 public:
  HttpRequest(const HttpConnection& connection, std::string verb, std::string object);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // False when the request could not be created.
  bool IsOpen() const;

  // A block of header lines, each "Name: value\r\n". A "Host" line replaces the default one.
  bool AddHeaders(std::string_view block);

  // Sends a request without a body and reads the answer.
  bool Send();

  // Starts a request whose body of exactly totalLength bytes follows through Write().
  bool BeginSend(std::uint64_t totalLength);
  // Hands over the next body bytes. Small writes may be gathered into larger network sends.
  bool Write(const void* data, std::size_t length);
  // Finishes the request and reads the answer. Fails when the body is incomplete.
  bool EndRequest();

  // For a transfer whose length follows the user's file rather than the service: no overall
  // deadline, but a minimum average speed instead. Call before sending.
  void AllowLongTransfer();

  // Why the exchange failed, as far as the HTTP layer can tell (kind None when a complete answer
  // of any status arrived).
  CallError Failure() const;
  // The reason phrase of the answer's status line ("Service Unavailable"); empty without one.
  std::string ReasonPhrase() const;
  // The seconds the answer's "Retry-After" header asks for; 0 without one, or with a date.
  std::uint32_t RetryAfterSeconds() const;
  // Fills buffer with the next body bytes, as many as it can up to size, and returns how many:
  // 0 only at the body's end, a negative number to give the transfer up.
  using BodyReader = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;
  // Told how many body bytes have gone out so far; called on the sending thread.
  using SendProgress = std::function<void(std::uint64_t sent)>;
  // The other way to post: sends a body of exactly totalLength bytes that reader supplies while
  // the transfer runs, so no more of it is in memory than one network buffer, then reads the
  // answer. Fails when the reader gives up or ends early.
  bool SendBody(std::uint64_t totalLength, BodyReader reader, SendProgress progress = {});

  // Makes the current or next transfer step fail; safe from any thread.
  void Abort();
  // A flag owned by the caller (a cancel button's) that works like Abort() once it is set.
  // It must outlive every transfer step; releasing the request never reads it.
  void WatchCancelFlag(const std::atomic<bool>* flag);

  // The answer's status code or Content-Length header; nothing when not known.
  std::optional<std::uint32_t> QueryNumber(HttpQuery query) const;

  // Makes Answer() hold the body of an answer of any status, for services that explain a
  // refusal in it (the OAuth steps' oauth_problem). Call before sending.
  void ReadAnswerOfAnyStatus();

  // The answer body. Only read for status 200 (any status after ReadAnswerOfAnyStatus());
  // empty otherwise.
  const std::string& Answer() const;

 private:
  struct Transfer;
  std::unique_ptr<Transfer> m_transfer;
};

}  // namespace flickr
