#include "flickr-sandbox/sandbox_service.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>

#include "flickr-sandbox/api_call.h"
#include "flickr-sandbox/control.h"
#include "flickr-sandbox/form_data.h"
#include "flickr-sandbox/oauth_endpoints.h"
#include "flickr-sandbox/request_log.h"
#include "flickr-sandbox/web_pages.h"

namespace sandbox {
namespace {

constexpr std::size_t kLoggedBodyLimit = 1024 * 1024;
constexpr const char* kXmlType = "text/xml; charset=utf-8";

const User kDefaultUser{
    .nsid = "12037949754@N01", .username = "sandbox", .fullname = "Sandbox User", .isPro = false};

bool IsHex(const std::string& text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsLoopbackAddress(const std::string& address) {
  return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0 ||
         address.rfind("::ffff:127.", 0) == 0;
}

bool IsServicePath(const std::string& path) {
  return path.rfind("/services/", 0) == 0;
}

bool IsPath(const std::string& path, std::string_view wanted) {
  // With or without the closing slash, as the service takes them.
  std::string_view bare = wanted.substr(0, wanted.size() - 1);
  return path == wanted || path == bare;
}

constexpr std::string_view kRestPath = "/services/rest/";
constexpr std::string_view kUploadPath = "/services/upload/";
constexpr std::string_view kLegacyAuthPath = "/services/auth/";
constexpr std::string_view kRequestTokenPath = "/services/oauth/request_token/";
constexpr std::string_view kAuthorizePath = "/services/oauth/authorize/";
constexpr std::string_view kAccessTokenPath = "/services/oauth/access_token/";

// cpp-httplib parses every multipart/form-data body itself and refuses a closing delimiter
// without a line break after it, which is how the program ends its forms. Hiding the type from
// it lets the body arrive raw; the sandbox reads the form itself.
constexpr const char* kHiddenContentType = "X-Sandbox-Content-Type";

void HideMultipartType(const httplib::Request& req) {
  auto& request = const_cast<httplib::Request&>(req);  // httplib's own, non-const request
  auto it = request.headers.find("Content-Type");
  if (it == request.headers.end() || ToLower(it->second).rfind("multipart/", 0) != 0) return;
  std::string original = it->second;
  request.headers.erase(it);
  request.headers.emplace("Content-Type", "application/octet-stream");
  request.headers.emplace(kHiddenContentType, std::move(original));
}

std::string ContentType(const httplib::Request& req) {
  if (req.has_header(kHiddenContentType)) return req.get_header_value(kHiddenContentType);
  return req.get_header_value("Content-Type");
}

std::string RawQuery(const std::string& target) {
  std::size_t mark = target.find('?');
  return mark == std::string::npos ? std::string{} : target.substr(mark + 1);
}

// Answers and then closes the connection, for requests whose body is left unread.
void AnswerAndClose(httplib::Response& res, int status, std::string body,
                    const std::string& contentType) {
  res.status = status;
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(
      shared->size(), contentType,
      [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(shared->data() + offset, length);
        return false;
      });
}

// Announces an answer, then closes the connection without sending it.
void DropConnection(httplib::Response& res) {
  res.status = 200;
  res.set_content_provider(64, kXmlType,
                           [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

std::string StatusText(int status) {
  switch (status) {
    case 401:
      return "Unauthorized";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 411:
      return "Length Required";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

std::string StatusPage(int status) {
  std::string title = std::to_string(status) + " " + StatusText(status);
  return HtmlPage(title, "<h1>" + title + "</h1>\n");
}

}  // namespace

User DefaultSandboxUser() {
  return kDefaultUser;
}

struct SandboxService::Impl {
  SandboxOptions options;

  mutable std::mutex mutex;
  std::condition_variable wakeUp;  // stalls and delays end early when faults change or on stop
  ServiceState state;
  bool autoAuthorize = false;
  int setLimit = -1;
  std::map<std::string, Fault> faults;  // by target in lower case
  std::vector<LoggedRequest> requests;
  std::ofstream logFile;
  bool loaded = false;  // the data folder is read once, not again on a restart of this object

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::unique_ptr<httplib::Server> uploadServer;  // stands for the upload host
  std::thread uploadThread;
  int uploadPort = -1;
  bool running = false;
  bool stopping = false;

  std::string UrlOf(int listeningPort) const {
    const std::string& host = options.bindAddress;
    if (host.find(':') != std::string::npos) {
      return "http://[" + host + "]:" + std::to_string(listeningPort);
    }
    return "http://" + host + ":" + std::to_string(listeningPort);
  }
  std::string BaseUrl() const { return UrlOf(port); }
  std::string UploadBaseUrl() const { return uploadPort > 0 ? UrlOf(uploadPort) : std::string{}; }

  void SaveLocked() {
    if (options.dataDir.empty()) return;
    std::string error;
    // The change stays in memory; the operator has to learn that the folder no longer follows.
    if (!state.Save(options.dataDir, &error)) std::cerr << "flickr-sandbox: " << error << "\n";
  }

  void Record(LoggedRequest entry) {
    std::lock_guard lock(mutex);
    if (logFile.is_open()) {
      logFile << JsonLine(entry) << '\n';
      logFile.flush();
    }
    if (options.keepRequestLog) requests.push_back(std::move(entry));
  }

  std::optional<Fault> FindFault(const std::string& method, const std::string& path) const {
    if (faults.empty()) return std::nullopt;
    if (!method.empty()) {
      if (auto it = faults.find(ToLower(method)); it != faults.end()) return it->second;
    }
    if (auto it = faults.find(ToLower(path)); it != faults.end()) return it->second;
    if (auto it = faults.find("*"); it != faults.end()) return it->second;
    return std::nullopt;
  }

  // Counts one request against the fault that applies to it: one asked for a number of times
  // clears itself after the last.
  void UseFault(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = faults.end();
    if (!method.empty()) it = faults.find(ToLower(method));
    if (it == faults.end()) it = faults.find(ToLower(path));
    if (it == faults.end()) it = faults.find("*");
    if (it == faults.end() || it->second.times == 0) return;
    if (--it->second.times == 0) faults.erase(it);
  }

  LoggedRequest NewEntry(const httplib::Request& req) const {
    LoggedRequest entry;
    entry.verb = req.method;
    entry.path = req.path;
    entry.target = req.target;
    entry.query = ParseQueryString(RawQuery(req.target));
    for (const auto& [name, value] : req.headers) {
      // httplib adds the connection's addresses as headers; the client sent none of them.
      if (name == kHiddenContentType || name == "LOCAL_ADDR" || name == "LOCAL_PORT" ||
          name == "REMOTE_ADDR" || name == "REMOTE_PORT") {
        continue;
      }
      entry.headers.emplace_back(name, name == "Content-Type" ? ContentType(req) : value);
    }
    entry.method = entry.Query("method");
    return entry;
  }

  // Waits out a delay, or a stall until the stall is no longer asked for this request; both
  // end early when the service stops.
  void Hold(const Fault& fault, const std::string& method, const std::string& path) {
    std::unique_lock lock(mutex);
    if (fault.delay.count() > 0) {
      wakeUp.wait_for(lock, fault.delay, [&] { return stopping; });
    }
    if (!fault.stall) return;
    wakeUp.wait(lock, [&] {
      if (stopping) return true;
      std::optional<Fault> current = FindFault(method, path);
      return !current || !current->stall;
    });
  }

  void HandlePreRouting(const httplib::Request& req, httplib::Response& res, bool& handled) {
    handled = false;
    // The real front end refuses a post whose length it does not know before reading it.
    if (req.method == "POST" && IsServicePath(req.path) && !req.has_header("Content-Length")) {
      LoggedRequest entry = NewEntry(req);
      entry.status = 411;
      AnswerAndClose(res, 411, StatusPage(411), "text/html; charset=utf-8");
      Record(std::move(entry));
      handled = true;
      return;
    }
    if (req.method == "POST") HideMultipartType(req);
  }

  void HandlePost(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader, bool uploadHost) {
    LoggedRequest entry = NewEntry(req);
    std::optional<Fault> fault;
    if (IsServicePath(req.path)) {
      std::lock_guard lock(mutex);
      fault = FindFault(entry.method, req.path);
    }
    std::string body;
    if (fault && fault->dropConnection) {
      UseFault(entry.method, req.path);
      const std::size_t half = req.get_header_value<std::uint64_t>("Content-Length") / 2;
      reader([&](const char* data, std::size_t length) {
        body.append(data, length);
        return body.size() < half;
      });
      entry.bodyLength = body.size();
      entry.status = 0;
      DropConnection(res);
      Record(std::move(entry));
      return;
    }
    reader([&](const char* data, std::size_t length) {
      body.append(data, length);
      return true;
    });
    Serve(req, res, std::move(entry), body, fault, uploadHost);
  }

  void HandleGet(const httplib::Request& req, httplib::Response& res, bool uploadHost) {
    LoggedRequest entry = NewEntry(req);
    std::optional<Fault> fault;
    if (IsServicePath(req.path)) {
      std::lock_guard lock(mutex);
      fault = FindFault(entry.method, req.path);
    }
    Serve(req, res, std::move(entry), std::string{}, fault, uploadHost);
  }

  // Reads the form of a post into the entry; false when a multipart body is malformed.
  bool ReadForm(const httplib::Request& req, const std::string& body, LoggedRequest& entry,
                std::string& error) {
    const std::string contentType = ContentType(req);
    if (auto boundary = MultipartBoundary(contentType)) {
      auto parts = ParseMultipart(body, *boundary, &error);
      if (!parts) return false;
      for (auto& part : *parts) {
        entry.form.push_back(LoggedRequest::Part{.name = part.name,
                                                 .fileName = part.fileName,
                                                 .contentType = part.contentType,
                                                 .value = std::move(part.value)});
      }
      return true;
    }
    if (ToLower(contentType).rfind("application/x-www-form-urlencoded", 0) == 0 ||
        (contentType.empty() && !body.empty())) {
      for (auto& [name, value] : ParseQueryString(body)) {
        entry.form.push_back(LoggedRequest::Part{.name = name, .value = value});
      }
    }
    return true;
  }

  void Serve(const httplib::Request& req, httplib::Response& res, LoggedRequest entry,
             const std::string& body, std::optional<Fault> fault, bool uploadHost) {
    entry.bodyLength = body.size();
    if (body.size() <= kLoggedBodyLimit) entry.body = body;

    // The upload host knows the upload and nothing else.
    if (uploadHost && !IsPath(req.path, kUploadPath)) {
      entry.status = 404;
      res.status = 404;
      res.set_content(StatusPage(404), "text/html; charset=utf-8");
      Record(std::move(entry));
      return;
    }
    if (req.path.rfind("/sandbox/", 0) == 0) {
      ControlAnswer answer = HandleControl(req.path, req.remote_addr, entry.query, body);
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
      return;  // the log shows what clients of the service sent, not the operator's doing
    }

    std::string formError;
    const bool formOk = ReadForm(req, body, entry, formError);
    if (entry.method.empty() && !entry.Field("method").empty()) {
      entry.method = entry.Field("method");
      std::lock_guard lock(mutex);
      if (IsServicePath(req.path)) fault = FindFault(entry.method, req.path);
    }
    // The form's fields stand beside the query's; a field overrides a parameter of its name.
    Params params;
    for (const auto& [name, value] : entry.query) params[name] = value;
    const LoggedRequest::Part* photo = nullptr;
    for (const auto& part : entry.form) {
      if (part.name == "photo") {
        photo = &part;
      } else {
        params[part.name] = part.value;
      }
    }

    if (fault) UseFault(entry.method, req.path);
    if (fault) Hold(*fault, entry.method, req.path);

    PageAnswer answer;
    bool isApi = false;
    if (fault && fault->httpStatus != 0) {
      answer.status = fault->httpStatus;
      answer.body = StatusPage(fault->httpStatus);
    } else if (!formOk) {
      answer.status = 400;
      answer.body = HtmlPage("400 Bad Request",
                             "<h1>400 Bad Request</h1>\n<p>" + HtmlEscape(formError) + "</p>\n");
    } else if (fault && fault->errorCode != 0) {
      isApi = true;
      const std::string message =
          fault->errorMessage.empty()
              ? ErrorMessage(entry.method.empty() ? req.path : entry.method, fault->errorCode)
              : fault->errorMessage;
      ApiAnswer failure = FailAnswer(fault->errorCode, message);
      answer.body = failure.xml;
      answer.errorCode = failure.code;
    } else if (fault && !fault->answer.empty()) {
      isApi = true;
      answer.body = OkAnswer(fault->answer).xml;
    } else {
      answer = Route(req, params, entry, photo, isApi, uploadHost);
    }

    if (isApi) {
      answer.contentType = kXmlType;
      entry.stat = answer.errorCode == 0 ? "ok" : "fail";
      entry.errorCode = answer.errorCode;
    }
    if (fault && fault->loseAnswer) {
      // Whatever the request did stays done; only its answer never arrives.
      entry.status = 0;
      DropConnection(res);
      Record(std::move(entry));
      return;
    }
    res.status = answer.status;
    entry.status = answer.status;
    if (fault && fault->retryAfterSeconds > 0)
      res.set_header("Retry-After", std::to_string(fault->retryAfterSeconds));
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    if (!answer.oauthProblem.empty()) entry.oauthProblem = answer.oauthProblem;
    if (fault && fault->noContentLength) {
      auto shared = std::make_shared<std::string>(std::move(answer.body));
      res.set_chunked_content_provider(answer.contentType,
                                       [shared](std::size_t, httplib::DataSink& sink) {
                                         sink.write(shared->data(), shared->size());
                                         sink.done();
                                         return true;
                                       });
    } else {
      res.set_content(answer.body, answer.contentType);
    }
    Record(std::move(entry));
  }

  // The request as an OAuth signature covers it: the query and the form's text fields as they
  // came (repeated names included), the Authorization header's parameters, and the address as
  // the client saw it.
  OAuthRequest ToOAuthRequest(const httplib::Request& req, const LoggedRequest& entry,
                              bool uploadHost) const {
    OAuthRequest request;
    request.verb = req.method;
    const std::string rawPath = entry.target.substr(0, entry.target.find('?'));
    request.baseUri = OAuthBaseUri(req.get_header_value("Host"),
                                   uploadHost ? UploadBaseUrl() : BaseUrl(), rawPath);
    for (const auto& [name, value] : entry.query) request.params.push_back({name, value});
    for (const auto& part : entry.form) {
      if (part.name != "photo" && part.fileName.empty()) {
        request.params.push_back({part.name, part.value});
      }
    }
    for (auto& param : ParseOAuthHeader(req.get_header_value("Authorization"))) {
      request.params.push_back(std::move(param));
    }
    request.now = static_cast<std::int64_t>(std::time(nullptr));
    return request;
  }

  PageAnswer Route(const httplib::Request& req, const Params& params, LoggedRequest& entry,
                   const LoggedRequest::Part* photo, bool& isApi, bool uploadHost) {
    const OAuthRequest oauth = ToOAuthRequest(req, entry, uploadHost);
    std::lock_guard lock(mutex);
    ApiContext call{.state = state,
                    .params = params,
                    .baseUrl = BaseUrl(),
                    .autoAuthorize = autoAuthorize,
                    .setLimit = setLimit,
                    .bandwidthMax = options.bandwidthMax,
                    .fileSizeMax = options.fileSizeMax};
    PageAnswer answer;
    ApiAnswer api;
    const bool rest = IsPath(req.path, kRestPath);
    const bool upload = IsPath(req.path, kUploadPath);
    bool refused = false;
    if ((rest || upload) && IsOAuthSigned(oauth)) {
      OAuthVerdict verdict = CheckOAuthRequest(state, oauth, OAuthTokenUse::Access);
      if (verdict.Ok()) {
        call.oauthSigned = true;
        if (const OAuthToken* token = verdict.accessToken) {
          call.oauthToken =
              Token{.token = token->token, .nsid = token->nsid, .perms = token->perms};
        }
      } else {
        refused = true;
        api = OAuthRestRefusal(verdict, oauth);
        entry.oauthProblem = verdict.problem;
      }
    }
    if (refused) {
      isApi = true;
    } else if (rest) {
      isApi = true;
      api = CallRestMethod(call, entry.method);
    } else if (upload) {
      isApi = true;
      if (req.method != "POST") {
        api = FailAnswer(2, "No photo specified");
      } else {
        UploadedFile file;
        if (photo) file = {photo->fileName, photo->contentType, photo->value};
        api = Upload(call, photo ? &file : nullptr);
      }
    } else if (IsPath(req.path, kLegacyAuthPath)) {
      answer = req.method == "POST" ? AuthorizationDecision(call, options.applicationName)
                                    : AuthorizationPage(call, options.applicationName);
    } else if (IsPath(req.path, kRequestTokenPath)) {
      answer = OAuthRequestTokenEndpoint(call, oauth);
    } else if (IsPath(req.path, kAccessTokenPath)) {
      answer = OAuthAccessTokenEndpoint(call, oauth);
    } else if (IsPath(req.path, kAuthorizePath)) {
      answer = req.method == "POST" ? OAuthAuthorizationDecision(call, options.applicationName)
                                    : OAuthAuthorizationPage(call, options.applicationName);
    } else {
      answer = PhotoPages(state, call.baseUrl, req.path);
    }
    if (isApi) {
      answer.body = std::move(api.xml);
      answer.errorCode = api.code;
    }
    if (call.changed) SaveLocked();
    return answer;
  }

  ControlAnswer HandleControl(const std::string& path, const std::string& remoteAddress,
                              const NameValues& query, const std::string& body);

  std::unique_ptr<httplib::Server> MakeServer(bool uploadHost, std::size_t threads) {
    auto made = std::make_unique<httplib::Server>();
    made->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Bodies are held in memory; a runaway client must not take it all.
    made->set_payload_max_length(
        std::max<std::size_t>(256u * 1024 * 1024, 2 * options.fileSizeMax));
    made->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      bool handled = false;
      HandlePreRouting(req, res, handled);
      return handled ? httplib::Server::HandlerResponse::Handled
                     : httplib::Server::HandlerResponse::Unhandled;
    });
    made->Get(".*", [this, uploadHost](const httplib::Request& req, httplib::Response& res) {
      HandleGet(req, res, uploadHost);
    });
    made->Post(".*", [this, uploadHost](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
      HandlePost(req, res, reader, uploadHost);
    });
    return made;
  }

  // The port bound (a free one for 0), or -1.
  static int Bind(httplib::Server& server, const std::string& address, int wanted) {
    if (wanted == 0) return server.bind_to_any_port(address);
    return server.bind_to_port(address, wanted) ? wanted : -1;
  }
};

// The control endpoint: run-time settings and a look at the stored state, from loopback only.
ControlAnswer SandboxService::Impl::HandleControl(const std::string& path,
                                                  const std::string& remoteAddress,
                                                  const NameValues& query,
                                                  const std::string& body) {
  if (!IsLoopbackAddress(remoteAddress)) {
    return {403, "{\"ok\":false,\"error\":\"the control endpoint answers loopback only\"}"};
  }
  NameValues settings = query;
  for (auto& pair : ParseQueryString(body)) settings.push_back(std::move(pair));
  std::unique_lock lock(mutex);
  if (path == "/sandbox/state") return {200, StateJson(state, autoAuthorize, setLimit)};
  if (path != "/sandbox/control") return {404, "{\"ok\":false,\"error\":\"not found\"}"};
  ControlChanges changes;
  std::string error;
  if (!ParseControlSettings(settings, changes, &error)) {
    return {400, "{\"ok\":false,\"error\":" + JsonString(error) + "}"};
  }
  if (changes.clearFaults) faults.clear();
  for (const auto& target : changes.clearedFaults) faults.erase(ToLower(target));
  for (const auto& [target, fault] : changes.faults) faults[ToLower(target)] = fault;
  if (changes.autoAuthorize) autoAuthorize = *changes.autoAuthorize;
  if (changes.setLimit) setLimit = *changes.setLimit;
  for (const auto& frob : changes.grants) {
    auto it = state.frobs.find(frob);
    if (it == state.frobs.end() || it->second.used || state.users.empty()) {
      return {400, "{\"ok\":false,\"error\":" + JsonString("unknown or used frob " + frob) + "}"};
    }
    it->second.granted = true;
    it->second.nsid = state.users.front().nsid;
    it->second.perms = "write";
  }
  for (const auto& id : changes.deletedPhotos) {
    if (!state.DeletePhoto(id))
      return {400, "{\"ok\":false,\"error\":" + JsonString("unknown photo " + id) + "}"};
    SaveLocked();
  }
  for (const auto& token : changes.oauthGrants) {
    OAuthRequestToken* request = state.FindRequestToken(token);
    if (!request || request->used || request->denied || state.users.empty()) {
      return {400, "{\"ok\":false,\"error\":" +
                       JsonString("unknown or used request token " + token) + "}"};
    }
    if (!request->granted) state.GrantRequestToken(*request, state.users.front().nsid, "write");
  }
  lock.unlock();
  wakeUp.notify_all();
  return {200, "{\"ok\":true}"};
}

SandboxService::SandboxService(SandboxOptions options) : m_impl(std::make_unique<Impl>()) {
  m_impl->options = std::move(options);
  m_impl->autoAuthorize = m_impl->options.autoAuthorize;
  m_impl->setLimit = m_impl->options.setLimit;
  for (const auto& [target, fault] : m_impl->options.faults) {
    m_impl->faults[ToLower(target)] = fault;
  }
}

SandboxService::~SandboxService() {
  Stop();
}

bool SandboxService::Start(std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  Impl& impl = *m_impl;
  const SandboxOptions& options = impl.options;
  if (impl.running) return fail("already running");
  if (!IsLoopbackAddress(options.bindAddress) && !options.allowNonLoopback) {
    return fail("refusing to listen on " + options.bindAddress +
                ", which is not a loopback address (allow it explicitly)");
  }
  if (!options.apiKey.empty() && !IsHex(options.apiKey, 32)) {
    return fail("the API key must be 32 lowercase hexadecimal characters");
  }
  if (!options.sharedSecret.empty() && !IsHex(options.sharedSecret, 16)) {
    return fail("the shared secret must be 16 lowercase hexadecimal characters");
  }
  {
    std::lock_guard lock(impl.mutex);
    std::string loadError;
    if (!impl.loaded && !options.dataDir.empty() && !impl.state.Load(options.dataDir, &loadError)) {
      return fail(loadError);
    }
    impl.loaded = true;
    if (!options.apiKey.empty()) impl.state.apiKey = options.apiKey;
    if (!options.sharedSecret.empty()) impl.state.sharedSecret = options.sharedSecret;
    if (impl.state.apiKey.empty()) impl.state.apiKey = RandomHex(32);
    if (impl.state.sharedSecret.empty()) impl.state.sharedSecret = RandomHex(16);
    for (const auto& seed : options.users) {
      impl.state.AddUser(seed.user);
      for (const auto& token : seed.tokens) impl.state.AddToken(token, seed.user.nsid, "write");
    }
    if (impl.state.users.empty()) impl.state.AddUser(kDefaultUser);
    // The first user asked for is the one signed in on the authorization page, also when the
    // data folder already knows others.
    if (!options.users.empty()) {
      auto& users = impl.state.users;
      auto first = std::find_if(users.begin(), users.end(), [&](const User& user) {
        return user.nsid == options.users.front().user.nsid;
      });
      std::rotate(users.begin(), first, first + 1);
    }
    if (!options.dataDir.empty()) {
      std::string saveError;
      if (!impl.state.Save(options.dataDir, &saveError)) return fail(saveError);
    }
    if (!options.logFile.empty() && !impl.logFile.is_open()) {
      impl.logFile.open(options.logFile, std::ios::app);
      if (!impl.logFile) return fail("cannot open the log file " + options.logFile.string());
    }
  }

  auto cannotListen = [&](int wanted) {
    return fail("cannot listen on " + options.bindAddress +
                (wanted > 0 ? ":" + std::to_string(wanted) : std::string{}));
  };
  // Stalled requests hold their threads, so keep enough for the others.
  impl.server = impl.MakeServer(false, 24);
  impl.port = Impl::Bind(*impl.server, options.bindAddress, options.port);
  if (impl.port <= 0) {
    impl.server.reset();
    return cannotListen(options.port);
  }
  impl.uploadPort = -1;
  if (options.uploadPort >= 0) {
    impl.uploadServer = impl.MakeServer(true, 8);
    impl.uploadPort = Impl::Bind(*impl.uploadServer, options.bindAddress, options.uploadPort);
    if (impl.uploadPort <= 0) {
      impl.uploadServer.reset();
      impl.server.reset();
      impl.uploadPort = -1;
      return cannotListen(options.uploadPort);
    }
  }
  impl.stopping = false;
  impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
  while (!impl.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (impl.uploadServer) {
    impl.uploadThread = std::thread([&impl] { impl.uploadServer->listen_after_bind(); });
    while (!impl.uploadServer->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  impl.running = true;
  return true;
}

void SandboxService::Stop() {
  Impl& impl = *m_impl;
  if (!impl.running) return;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
  }
  impl.wakeUp.notify_all();
  impl.server->stop();
  if (impl.uploadServer) impl.uploadServer->stop();
  if (impl.thread.joinable()) impl.thread.join();
  if (impl.uploadThread.joinable()) impl.uploadThread.join();
  impl.server.reset();
  impl.uploadServer.reset();
  impl.running = false;
  std::lock_guard lock(impl.mutex);
  if (impl.logFile.is_open()) impl.logFile.flush();
}

bool SandboxService::IsRunning() const {
  return m_impl->running;
}
int SandboxService::Port() const {
  return m_impl->port;
}
std::string SandboxService::BaseUrl() const {
  return m_impl->BaseUrl();
}
int SandboxService::UploadPort() const {
  return m_impl->uploadPort;
}
std::string SandboxService::UploadBaseUrl() const {
  return m_impl->UploadBaseUrl();
}

std::string SandboxService::ApiKey() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->state.apiKey.empty() ? m_impl->options.apiKey : m_impl->state.apiKey;
}

std::string SandboxService::SharedSecret() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->state.sharedSecret.empty() ? m_impl->options.sharedSecret
                                            : m_impl->state.sharedSecret;
}

void SandboxService::SetAutoAuthorize(bool on) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->autoAuthorize = on;
}

void SandboxService::SetSetLimit(int limit) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->setLimit = limit;
}

void SandboxService::SetFault(const std::string& target, Fault fault) {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults[ToLower(target)] = std::move(fault);
  }
  m_impl->wakeUp.notify_all();
}

void SandboxService::ClearFault(const std::string& target) {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults.erase(ToLower(target));
  }
  m_impl->wakeUp.notify_all();
}

void SandboxService::ClearFaults() {
  {
    std::lock_guard lock(m_impl->mutex);
    m_impl->faults.clear();
  }
  m_impl->wakeUp.notify_all();
}

User SandboxService::DefaultUser() const {
  std::lock_guard lock(m_impl->mutex);
  if (!m_impl->state.users.empty()) return m_impl->state.users.front();
  if (!m_impl->options.users.empty()) return m_impl->options.users.front().user;
  return kDefaultUser;
}

void SandboxService::AddUser(const User& user) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->state.AddUser(user);
  m_impl->SaveLocked();
}

std::string SandboxService::IssueToken(const std::string& nsid, const std::string& perms) {
  std::lock_guard lock(m_impl->mutex);
  std::string token = "72157" +
                      std::to_string(100000000000 + std::random_device{}() % 899999999999) + "-" +
                      RandomHex(16);
  m_impl->state.AddToken(token, nsid, perms);
  m_impl->SaveLocked();
  return token;
}

bool SandboxService::GrantFrob(const std::string& frob, const std::string& perms) {
  std::lock_guard lock(m_impl->mutex);
  auto it = m_impl->state.frobs.find(frob);
  if (it == m_impl->state.frobs.end() || it->second.used || m_impl->state.users.empty()) {
    return false;
  }
  it->second.granted = true;
  it->second.nsid = m_impl->state.users.front().nsid;
  it->second.perms = perms;
  return true;
}

OAuthToken SandboxService::IssueOAuthToken(const std::string& nsid, const std::string& perms) {
  std::lock_guard lock(m_impl->mutex);
  OAuthToken token = m_impl->state.NewOAuthToken(nsid, perms);
  m_impl->SaveLocked();
  return token;
}

std::optional<std::string> SandboxService::GrantOAuthRequestToken(const std::string& requestToken,
                                                                  const std::string& perms) {
  std::lock_guard lock(m_impl->mutex);
  OAuthRequestToken* request = m_impl->state.FindRequestToken(requestToken);
  if (!request || request->used || request->denied || m_impl->state.users.empty()) {
    return std::nullopt;
  }
  if (request->granted) return request->verifier;
  return m_impl->state.GrantRequestToken(*request, m_impl->state.users.front().nsid, perms);
}

std::string SandboxService::AddPhotoset(const std::string& nsid, const std::string& title,
                                        const std::string& primaryPhotoId) {
  std::lock_guard lock(m_impl->mutex);
  std::string id = m_impl->state.AddPhotoset(nsid, title, {}, primaryPhotoId).id;
  m_impl->SaveLocked();
  return id;
}

bool SandboxService::DeletePhoto(const std::string& id) {
  std::lock_guard lock(m_impl->mutex);
  if (!m_impl->state.DeletePhoto(id)) return false;
  m_impl->SaveLocked();
  return true;
}

std::vector<User> SandboxService::Users() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->state.users;
}

std::vector<Token> SandboxService::Tokens() const {
  std::lock_guard lock(m_impl->mutex);
  std::vector<Token> tokens;
  for (const auto& [text, token] : m_impl->state.tokens) tokens.push_back(token);
  return tokens;
}

std::vector<Frob> SandboxService::Frobs() const {
  std::lock_guard lock(m_impl->mutex);
  std::vector<Frob> frobs;
  for (const auto& [text, frob] : m_impl->state.frobs) frobs.push_back(frob);
  return frobs;
}

std::vector<OAuthToken> SandboxService::OAuthTokens() const {
  std::lock_guard lock(m_impl->mutex);
  std::vector<OAuthToken> tokens;
  for (const auto& [text, token] : m_impl->state.oauthTokens) tokens.push_back(token);
  return tokens;
}

std::vector<OAuthRequestToken> SandboxService::OAuthRequestTokens() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->state.requestTokens;
}

std::vector<Photo> SandboxService::Photos() const {
  std::lock_guard lock(m_impl->mutex);
  std::vector<Photo> photos;
  for (const auto& [id, photo] : m_impl->state.photos) photos.push_back(photo);
  return photos;
}

std::optional<Photo> SandboxService::FindPhoto(const std::string& id) const {
  std::lock_guard lock(m_impl->mutex);
  if (const Photo* photo = m_impl->state.FindPhoto(id)) return *photo;
  return std::nullopt;
}

std::vector<Photoset> SandboxService::Photosets() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->state.photosets;
}

std::optional<Photoset> SandboxService::FindPhotoset(const std::string& id) const {
  std::lock_guard lock(m_impl->mutex);
  if (const Photoset* set = m_impl->state.FindPhotoset(id)) return *set;
  return std::nullopt;
}

std::vector<LoggedRequest> SandboxService::Requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->requests;
}

void SandboxService::ClearRequests() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->requests.clear();
}

}  // namespace sandbox
