#include "flickr/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "resources/program_version.h"

namespace flickr {
namespace {

// A product token with the version, so a service's operators can tell the releases apart.
constexpr char kUserAgentProduct[] = "Klipso2Flickr/";
// Small body writes are gathered up to this size before they go to the network.
constexpr std::size_t kGatherBytes = 64 * 1024;
// How long one wait for the network may block before the abort flags are looked at again; shorter
// while a cancel button's flag is watched, so a cancel takes effect at once.
constexpr int kPollMilliseconds = 100;
constexpr int kWatchedPollMilliseconds = 10;
// libcurl's buffer for a body that a reader supplies: each network send takes this much, which
// keeps the sends few and large without holding more than this of the body in memory.
constexpr long kUploadBufferBytes = 1024 * 1024;

bool ParsePort(std::string_view text, unsigned& port) {
  if (text.empty()) return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return false;
  port = value;
  return true;
}

bool IsHostText(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
}

unsigned DefaultPort(const std::string& scheme) {
  return scheme == "http" ? 80 : 443;
}

// "HTTP/1.1 503 Service Unavailable\r\n" -> "Service Unavailable", kept printable and short: the
// server chooses it, and it ends up in a message box.
std::string ReasonPhraseOf(std::string_view statusLine) {
  constexpr std::size_t kMaxPhrase = 80;
  const auto code = statusLine.find(' ');
  if (code == std::string_view::npos) return {};
  const auto phrase = statusLine.find(' ', code + 1);
  if (phrase == std::string_view::npos) return {};
  std::string text;
  for (const char c : statusLine.substr(phrase + 1)) {
    if (c == '\r' || c == '\n' || text.size() == kMaxPhrase) break;
    text += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return text;
}

// "Retry-After: 120\r\n" -> 120; nothing for another header. The HTTP-date form counts as no
// wait asked for: the program's own pause applies then.
std::optional<std::uint32_t> RetryAfterOf(std::string_view line) {
  constexpr std::string_view kName = "retry-after:";
  if (line.size() < kName.size()) return std::nullopt;
  for (std::size_t i = 0; i < kName.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kName[i])
      return std::nullopt;
  }
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  std::uint32_t seconds = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (error != std::errc() || end != value.data() + value.size()) return std::uint32_t{0};
  return seconds;
}

ErrorKind KindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::Refused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::Resolve;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::Tls;
    case CURLE_PARTIAL_FILE:
      return ErrorKind::Truncated;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::Cancelled;
    default:
      return ErrorKind::Transport;
  }
}

}  // namespace

std::optional<ApiEndpoint> ApiEndpoint::Parse(std::string_view setting) {
  ApiEndpoint endpoint;
  if (setting.starts_with("https://")) {
    setting.remove_prefix(8);
  } else if (setting.starts_with("http://")) {
    endpoint.scheme = "http";
    setting.remove_prefix(7);
  }
  endpoint.port = DefaultPort(endpoint.scheme);
  if (setting.ends_with('/')) setting.remove_suffix(1);
  if (const auto colon = setting.rfind(':'); colon != std::string_view::npos) {
    if (!ParsePort(setting.substr(colon + 1), endpoint.port)) return std::nullopt;
    setting = setting.substr(0, colon);
  }
  if (!IsHostText(setting)) return std::nullopt;
  endpoint.host = std::string(setting);
  return endpoint;
}

std::string ApiEndpoint::HostHeader() const {
  if (port == DefaultPort(scheme)) return host;
  return host + ":" + std::to_string(port);
}

std::string ApiEndpoint::BaseUrl() const {
  return scheme + "://" + HostHeader();
}

bool HttpSession::GlobalInit() {
  return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

struct HttpRequest::Transfer {
  std::function<void(std::string_view)> onSend;
  // Copied, not referenced: a worker thread left behind by a cancelled upload may still be
  // inside libcurl after the session and its connection are gone.
  std::size_t maxAnswerBytes = 0;
  long minimumBytesPerSecond = 0;
  std::string verb;
  std::string url;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  bool added = false;

  // Body handed over by Write() and not yet taken by libcurl.
  std::uint64_t totalLength = 0;
  std::uint64_t handedOver = 0;
  std::string pending;
  std::size_t pendingOffset = 0;
  bool readPaused = false;
  // Or the body comes from a reader, with its progress told to a listener.
  HttpRequest::BodyReader reader;
  HttpRequest::SendProgress progress;
  std::uint64_t supplied = 0;

  bool finished = false;
  CURLcode result = CURLE_OK;

  std::string answer;
  bool answerSkipped = false;
  bool readAnyStatus = false;
  bool answerTooLarge = false;
  // What libcurl said about a failure, and the status line's reason phrase.
  char errorText[CURL_ERROR_SIZE] = {};
  std::string reasonPhrase;
  std::uint32_t retryAfterSeconds = 0;
  bool incompleteBody = false;

  std::atomic<bool> aborted{false};
  const std::atomic<bool>* cancelFlag = nullptr;
  const std::atomic<bool>* sessionCancelFlag = nullptr;

  bool ShouldStop() const {
    return aborted.load() || (cancelFlag != nullptr && cancelFlag->load()) ||
           (sessionCancelFlag != nullptr && sessionCancelFlag->load());
  }

  ~Transfer() {
    // Removing the handle can run the progress callback once more; by now the cancel flags
    // watched may be gone, so the callback must not look at them.
    cancelFlag = nullptr;
    sessionCancelFlag = nullptr;
    if (easy) curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    if (multi && easy && added) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }

  static size_t ReceiveBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
    // Only a 200 answer is ever read; any other body is left on the wire.
    if (status != 200 && !self->readAnyStatus) {
      self->answerSkipped = true;
      return 0;
    }
    if (self->answer.size() + bytes > self->maxAnswerBytes) {
      self->answerTooLarge = true;
      return 0;
    }
    self->answer.append(data, bytes);
    return bytes;
  }

  // Keeps the reason phrase of the last status line (a "100 Continue" or a redirect comes first).
  static size_t ReceiveHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      self->reasonPhrase = ReasonPhraseOf(line);
      self->retryAfterSeconds = 0;
    } else if (const std::optional<std::uint32_t> seconds = RetryAfterOf(line)) {
      self->retryAfterSeconds = *seconds;
    }
    return size * count;
  }

  // From the reader: a body that ends early or runs long is given up, never sent as it is.
  static size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    if (self->ShouldStop()) return CURL_READFUNC_ABORT;
    const std::uint64_t left = self->totalLength - self->supplied;
    if (left == 0) return 0;
    const std::ptrdiff_t bytes = self->reader(buffer, std::min<std::uint64_t>(size * count, left));
    if (bytes <= 0) return CURL_READFUNC_ABORT;
    self->supplied += static_cast<std::uint64_t>(bytes);
    return static_cast<size_t>(bytes);
  }

  static size_t SupplyBody(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    if (self->ShouldStop()) return CURL_READFUNC_ABORT;
    const size_t available = self->pending.size() - self->pendingOffset;
    if (available == 0) {
      if (self->handedOver == self->totalLength) return 0;
      self->readPaused = true;
      return CURL_READFUNC_PAUSE;
    }
    const size_t bytes = std::min(available, size * count);
    std::memcpy(buffer, self->pending.data() + self->pendingOffset, bytes);
    self->pendingOffset += bytes;
    if (self->pendingOffset == self->pending.size()) {
      self->pending.clear();
      self->pendingOffset = 0;
    }
    return bytes;
  }

  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* self = static_cast<Transfer*>(user);
    if (self->progress && uploaded > 0) self->progress(static_cast<std::uint64_t>(uploaded));
    return self->ShouldStop() ? 1 : 0;
  }

  bool Start() {
    if (curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) != CURLE_OK) return false;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return false;
    added = true;
    return true;
  }

  // One round of network work: lets libcurl move what it can, then waits briefly for the socket.
  void Drive() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        finished = true;
        result = message->data.result;
      }
    }
    const int wait = cancelFlag != nullptr ? kWatchedPollMilliseconds : kPollMilliseconds;
    if (!finished) curl_multi_poll(multi, nullptr, 0, wait, nullptr);
  }

  bool PendingDrained() const { return pending.size() == pendingOffset; }

  // Moves the transfer on until it is finished or enough() holds, giving up when asked to stop.
  template <typename Enough>
  void DriveUntil(Enough enough) {
    while (!finished && !enough()) {
      if (ShouldStop()) {
        finished = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        return;
      }
      if (readPaused) {
        readPaused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
      }
      Drive();
    }
  }

  // Hands the gathered body bytes to the network, returning once libcurl has taken them all.
  void Flush() {
    DriveUntil([this] { return PendingDrained(); });
  }

  void RunToEnd() {
    DriveUntil([] { return false; });
  }

  bool Succeeded() const {
    if (result == CURLE_OK) return true;
    // A non-200 answer whose body we chose not to read still is a complete exchange.
    return result == CURLE_WRITE_ERROR && answerSkipped && !answerTooLarge;
  }
};

HttpRequest::HttpRequest(const HttpConnection& connection, std::string verb, std::string object)
    : m_transfer(std::make_unique<Transfer>()) {
  Transfer& t = *m_transfer;
  t.verb = std::move(verb);
  t.url = connection.Endpoint().BaseUrl() + object;
  t.easy = curl_easy_init();
  t.multi = curl_multi_init();
  if (!t.easy || !t.multi) return;

  const HttpLimits& limits = connection.Session().Limits();
  t.maxAnswerBytes = limits.maxAnswerBytes;
  t.onSend = limits.onSend;
  t.sessionCancelFlag = connection.Session().CancelFlag();
  t.minimumBytesPerSecond = limits.minimumBytesPerSecond;
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errorText);
  curl_easy_setopt(t.easy, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl keeps a copy of every text option.
  const std::string userAgent = kUserAgentProduct + std::string(res::kProgramVersion);
  curl_easy_setopt(t.easy, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(t.easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(limits.connectTimeout).count()));
  curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallTimeout.count()));
  // A trickle of a few bytes a second would pass the stall check for ever.
  curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.callDeadline.count()));
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &Transfer::ReceiveHeader);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Transfer::ReceiveBody);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_XFERINFOFUNCTION, &Transfer::Progress);
  curl_easy_setopt(t.easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_NOPROGRESS, 0L);
  // libcurl waits for "100 Continue" before larger bodies; the service never asked for that.
  t.headers = curl_slist_append(t.headers, "Expect:");
}

HttpRequest::~HttpRequest() = default;

bool HttpRequest::IsOpen() const {
  return m_transfer->easy && m_transfer->multi;
}

bool HttpRequest::AddHeaders(std::string_view block) {
  if (!IsOpen() || m_transfer->added) return false;
  while (!block.empty()) {
    const auto end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    if (!line.empty()) {
      curl_slist* grown = curl_slist_append(m_transfer->headers, std::string(line).c_str());
      if (!grown) return false;
      m_transfer->headers = grown;
    }
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 2);
  }
  return true;
}

bool HttpRequest::Send() {
  Transfer& t = *m_transfer;
  if (!IsOpen() || t.added) return false;
  if (t.onSend) t.onSend(t.url);
  if (t.verb == "GET") {
    curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, t.verb.c_str());
  }
  if (!t.Start()) return false;
  t.RunToEnd();
  return t.Succeeded();
}

bool HttpRequest::BeginSend(std::uint64_t totalLength) {
  Transfer& t = *m_transfer;
  if (!IsOpen() || t.added) return false;
  if (t.onSend) t.onSend(t.url);
  t.totalLength = totalLength;
  curl_easy_setopt(t.easy, CURLOPT_POST, 1L);
  if (t.verb != "POST") curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, t.verb.c_str());
  curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(totalLength));
  curl_easy_setopt(t.easy, CURLOPT_READFUNCTION, &Transfer::SupplyBody);
  curl_easy_setopt(t.easy, CURLOPT_READDATA, &t);
  if (!t.Start()) return false;
  // Connect and send the request head now, as a begun request does.
  t.Drive();
  return !t.finished || t.Succeeded();
}

bool HttpRequest::Write(const void* data, std::size_t length) {
  Transfer& t = *m_transfer;
  if (!t.added || t.finished || t.ShouldStop()) return false;
  if (t.handedOver + length > t.totalLength) return false;
  t.pending.append(static_cast<const char*>(data), length);
  t.handedOver += length;
  if (t.pending.size() - t.pendingOffset >= kGatherBytes || t.handedOver == t.totalLength) {
    t.Flush();
  }
  return !t.finished || t.Succeeded();
}

bool HttpRequest::EndRequest() {
  Transfer& t = *m_transfer;
  if (!t.added) return false;
  if (t.handedOver != t.totalLength) {
    // The body cannot be completed: give the transfer up rather than leave the server waiting.
    t.incompleteBody = !t.ShouldStop();
    t.aborted = true;
    t.finished = true;
    t.result = CURLE_ABORTED_BY_CALLBACK;
    return false;
  }
  t.Flush();
  t.RunToEnd();
  return t.Succeeded();
}

void HttpRequest::AllowLongTransfer() {
  Transfer& t = *m_transfer;
  if (!IsOpen() || t.added) return;
  curl_easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(t.easy, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, t.minimumBytesPerSecond));
}

CallError HttpRequest::Failure() const {
  const Transfer& t = *m_transfer;
  CallError error;
  if (!IsOpen()) {
    error.kind = ErrorKind::Transport;
    error.detail = "the request could not be created";
    return error;
  }
  if (t.finished && t.Succeeded()) return error;
  if (!t.finished) {
    // A step before the transfer ended failed (headers, the start, a body write).
    error.kind = ErrorKind::Transport;
    error.detail = "the request could not be sent";
    return error;
  }
  if (t.answerTooLarge) {
    error.kind = ErrorKind::TooLarge;
    error.detail = std::to_string(t.maxAnswerBytes / 1024) + " KiB";
    return error;
  }
  error.kind = KindOf(t.result);
  if (error.kind == ErrorKind::Cancelled && t.incompleteBody) error.kind = ErrorKind::Transport;
  error.detail = t.errorText[0] != '\0' ? std::string(t.errorText) : curl_easy_strerror(t.result);
  if (t.incompleteBody) error.detail = "the body could not be sent whole";
  return error;
}

std::string HttpRequest::ReasonPhrase() const {
  return m_transfer->reasonPhrase;
}

std::uint32_t HttpRequest::RetryAfterSeconds() const {
  return m_transfer->retryAfterSeconds;
}

bool HttpRequest::SendBody(std::uint64_t totalLength, BodyReader reader, SendProgress progress) {
  Transfer& t = *m_transfer;
  if (!IsOpen() || t.added || !reader) return false;
  if (t.onSend) t.onSend(t.url);
  t.totalLength = totalLength;
  t.reader = std::move(reader);
  t.progress = std::move(progress);
  curl_easy_setopt(t.easy, CURLOPT_POST, 1L);
  if (t.verb != "POST") curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, t.verb.c_str());
  curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(totalLength));
  curl_easy_setopt(t.easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
  curl_easy_setopt(t.easy, CURLOPT_READFUNCTION, &Transfer::ReadBody);
  curl_easy_setopt(t.easy, CURLOPT_READDATA, &t);
  if (!t.Start()) return false;
  t.RunToEnd();
  return t.Succeeded() && t.supplied == totalLength;
}

void HttpRequest::Abort() {
  m_transfer->aborted = true;
  if (m_transfer->multi) curl_multi_wakeup(m_transfer->multi);
}

void HttpRequest::WatchCancelFlag(const std::atomic<bool>* flag) {
  m_transfer->cancelFlag = flag;
}

std::optional<std::uint32_t> HttpRequest::QueryNumber(HttpQuery query) const {
  const Transfer& t = *m_transfer;
  if (!t.easy || !t.added) return std::nullopt;
  if (query == HttpQuery::StatusCode) {
    long status = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status <= 0)
      return std::nullopt;
    return static_cast<std::uint32_t>(status);
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0 || length > static_cast<curl_off_t>(UINT32_MAX))
    return std::nullopt;
  return static_cast<std::uint32_t>(length);
}

void HttpRequest::ReadAnswerOfAnyStatus() {
  m_transfer->readAnyStatus = true;
}

const std::string& HttpRequest::Answer() const {
  return m_transfer->answer;
}

}  // namespace flickr
