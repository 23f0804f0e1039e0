#pragma once

// A Flickr-compatible service on loopback: the REST surface (frob/token authorization,
// upload, photosets, sizes, user photos), the authorization page and the photo pages, with the
// real service's XML envelopes, signature checks and error codes; and today's OAuth 1.0a
// authorization beside it, with a second address standing for the upload host.
//
// Usage in a test:
//
//   sandbox::SandboxOptions options;           // 127.0.0.1, a free port, generated credentials
//   options.autoAuthorize = true;              // every frob is granted the moment it is issued
//   sandbox::SandboxService service(options);
//   ASSERT_TRUE(service.Start());
//   std::string apiHost = service.BaseUrl();   // "http://127.0.0.1:PORT", the API host setting
//   std::string token = service.IssueToken(service.DefaultUser().nsid, "write");
//   ... run the program's methods with service.ApiKey() / service.SharedSecret() ...
//   service.SetFault("flickr.photosets.create", {.errorCode = 3});
//   EXPECT_EQ(service.Photos().size(), 1u);
//   EXPECT_EQ(service.Requests().back().path, "/services/rest/");
//
// The OAuth scheme, in-process (every service speaks both schemes; nothing to switch on):
//
//   std::string authHost = service.BaseUrl();          // request/authorize/access endpoints
//   std::string uploadHost = service.UploadBaseUrl();  // "http://127.0.0.1:PORT2", only
//                                                      // /services/upload/ (up.flickr.com)
//   // consumer key = service.ApiKey(), consumer secret = service.SharedSecret()
//   // Acting as the user: find the program's request token and press Authorize.
//   auto pending = service.OAuthRequestTokens();       // the newest last
//   std::optional<std::string> verifier = service.GrantOAuthRequestToken(pending.back().token);
//   // Or with options.autoAuthorize, opening the authorization page grants at once: the page
//   // redirects (302) to the callback with oauth_token and oauth_verifier, or for "oob" shows
//   // the code in <code id="verifier">.
//   // An access token without the dance, for calls signed with OAuth:
//   sandbox::OAuthToken access = service.IssueOAuthToken(service.DefaultUser().nsid);
//
// Any REST call, form post or upload that carries oauth_signature or oauth_consumer_key is
// checked as an OAuth request (HMAC-SHA1 over the query and the text fields of the form, the
// address as the client saw it, nonces remembered, timestamps within 10 minutes) instead of
// api_key/api_sig; its oauth_token authorizes like a token of the old scheme. A refused OAuth
// REST call answers error 96 (signature, nonce, time), 97 (no signature), 98 (token) or 100
// (consumer key); LoggedRequest::oauthProblem says which check failed. The OAuth endpoints
// answer 401 with oauth_problem=... as the real service does.
//
// A fault target is a REST method name (compared without regard to case, e.g.
// "flickr.auth.getToken"), a path ("/services/upload/", "/services/auth/",
// "/services/oauth/access_token") or "*" for every request to the service (the control
// endpoint is never affected). A fault on "/services/upload/" holds on both addresses.
//
// All members may be called from any thread while the service runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

struct User {
  std::string nsid;
  std::string username;
  std::string fullname;
  bool isPro = false;
};

struct Token {
  std::string token;
  std::string nsid;
  std::string perms;  // "read", "write" or "delete"
};

// An OAuth access token with the secret that signs with it.
struct OAuthToken {
  std::string token;
  std::string secret;
  std::string nsid;
  std::string perms;
};

// A request token on its way through the authorization; never kept across runs.
struct OAuthRequestToken {
  std::string token;
  std::string secret;
  std::string callback;  // "oob" or the address the browser returns to
  std::string verifier;  // set when the user authorized
  bool granted = false;
  bool denied = false;
  bool used = false;  // exchanged for an access token already
  std::string nsid;   // who granted it
  std::string perms;  // what was granted
};

struct Frob {
  std::string frob;
  bool granted = false;
  bool used = false;  // exchanged for a token already
  std::string nsid;   // who granted it
  std::string perms;  // what was granted
};

struct Photo {
  std::string id;
  std::string owner;  // nsid
  std::string secret;
  std::string server;
  std::string title;
  std::string description;
  std::string tags;                  // as sent
  std::vector<std::string> tagList;  // split the way the service splits them
  bool isPublic = true;
  bool isFriend = false;
  bool isFamily = false;
  // How the service files and lists the photo, in its own numbers: content_type 1 photo,
  // 2 screenshot, 3 other; hidden 1 shown in public searches, 2 hidden; safety_level 1 safe,
  // 2 moderate, 3 restricted. A value the upload did not send, or not one of these, is the
  // account's default, which is the first of each.
  int contentTypeCode = 1;
  int hidden = 1;
  int safetyLevel = 1;
  std::string fileName;     // the filename of the upload's photo part
  std::string contentType;  // the Content-Type of that part
  std::string bytes;
  int width = 0;
  int height = 0;
  std::int64_t uploaded = 0;  // seconds since the epoch
};

struct Photoset {
  std::string id;
  std::string owner;
  std::string title;
  std::string description;
  std::string primary;
  std::string secret;
  std::string server;
  std::vector<std::string> photoIds;
};

// What a request to a fault target answers instead of the normal answer. Several switches may
// be combined (a delay before an error, an error without Content-Length).
struct Fault {
  int errorCode = 0;             // answer stat="fail" with this code
  std::string errorMessage;      // and this text (the usual one for the code when empty)
  int httpStatus = 0;            // answer this HTTP status with a short HTML body
  bool noContentLength = false;  // send the answer chunked, without Content-Length
  std::chrono::milliseconds delay{0};
  bool stall = false;           // never answer, until the fault is cleared or the service stops
  bool dropConnection = false;  // read about half of the request body, then close the connection
  // Answer stat="ok" with this XML inside the envelope instead of the method's own answer, as a
  // service whose answers cannot be trusted would (a set list with ids that are no set ids).
  std::string answer;
  // Take the request as usual (an upload is stored, a set made), then close the connection
  // without the answer, as a connection lost at the worst moment would.
  bool loseAnswer = false;
  // Send "Retry-After: N" with the answer (with status:429, a service that asks to wait).
  int retryAfterSeconds = 0;
  // 0: the fault holds until it is cleared; otherwise for that many more requests to its target,
  // after which it clears itself (a 502 once, then the service answers again).
  int times = 0;
};

// "TARGET=KIND[:VALUE][,KIND[:VALUE]...]" with the kinds error:CODE, message:TEXT, status:CODE,
// no-content-length, delay:MS, stall, drop, lose-answer, retry-after:S, times:N, answer:XML
// (message and answer take the rest). Nothing when the text is malformed (error says why).
std::optional<std::pair<std::string, Fault>> ParseFaultSpec(const std::string& spec,
                                                            std::string* error = nullptr);

// The user who exists when no other was asked for: nsid "12037949754@N01", "sandbox".
User DefaultSandboxUser();

struct UserSeed {
  User user;
  std::vector<std::string> tokens;  // write tokens held by this user
};

struct SandboxOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 0;                   // 0 picks a free port
  int uploadPort = 0;             // the upload host's address: 0 picks a free port, -1 none
  bool allowNonLoopback = false;  // binding elsewhere than loopback must be asked for
  std::string apiKey;             // 32 lowercase hex digits; generated when empty
  std::string sharedSecret;       // 16 lowercase hex digits; generated when empty
  std::string applicationName = "Klipso to Flickr";
  std::filesystem::path dataDir;  // empty: everything lives in memory
  std::filesystem::path logFile;  // empty: no JSON lines log
  // Users to create; with none (and no stored users) a default user exists.
  std::vector<UserSeed> users;
  bool autoAuthorize = false;  // frobs granted when issued, request tokens when the page opens
  int setLimit = -1;           // sets a user may create; negative means no limit
  std::uint64_t bandwidthMax = 100ull * 1024 * 1024;  // bytes per month
  std::uint64_t fileSizeMax = 200ull * 1024 * 1024;   // bytes per photo, as today's service
  std::map<std::string, Fault> faults;                // by target
  bool keepRequestLog = true;  // Requests() in memory; the command turns it off
};

// One request as the service received it, and what it answered.
struct LoggedRequest {
  struct Part {
    std::string name;
    std::string fileName;     // empty for a text field
    std::string contentType;  // the part's own Content-Type line, if any
    std::string value;
  };
  std::string verb;  // GET, POST
  std::string path;
  std::string target;                                        // path and raw query
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::vector<Part> form;                                    // multipart or url-encoded fields
  std::string body;                                          // raw, when at most 1 MiB
  std::size_t bodyLength = 0;
  std::string method;        // the REST method asked for, if any
  int status = 0;            // HTTP status answered
  std::string stat;          // "ok", "fail" or empty when the answer was no API envelope
  int errorCode = 0;         // the err code of a "fail" answer
  std::string oauthProblem;  // why an OAuth-signed request was refused, if it was

  // The decoded value of a query parameter or form field; empty when absent.
  std::string Query(const std::string& name) const;
  std::string Field(const std::string& name) const;
  const Part* FindPart(const std::string& name) const;
};

class SandboxService {
 public:
  explicit SandboxService(SandboxOptions options = {});
  ~SandboxService();
  SandboxService(const SandboxService&) = delete;
  SandboxService& operator=(const SandboxService&) = delete;

  // Loads --data, binds and starts serving on a thread of its own. False with a reason when the
  // address is refused or taken, or the data folder cannot be read.
  bool Start(std::string* error = nullptr);
  // Stops serving and releases stalled requests. Everything was already written to the data
  // folder as it changed.
  void Stop();
  bool IsRunning() const;

  int Port() const;
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT"
  // The second address, standing for the upload host; it serves /services/upload/ only.
  int UploadPort() const;             // -1 when there is none
  std::string UploadBaseUrl() const;  // "http://127.0.0.1:PORT2", empty when there is none
  std::string ApiKey() const;
  std::string SharedSecret() const;

  // Run-time settings.
  void SetAutoAuthorize(bool on);
  void SetSetLimit(int limit);
  void SetFault(const std::string& target, Fault fault);
  void ClearFault(const std::string& target);
  void ClearFaults();

  // Acting as the user in the browser and as the operator (once started).
  User DefaultUser() const;
  void AddUser(const User& user);
  // A new token for the user (created with the nsid as username when unknown).
  std::string IssueToken(const std::string& nsid, const std::string& perms = "write");
  // What pressing Authorize on the authorization page does; false for an unknown or used frob.
  bool GrantFrob(const std::string& frob, const std::string& perms = "write");
  // A new OAuth access token with write (or other) permission for the user.
  OAuthToken IssueOAuthToken(const std::string& nsid, const std::string& perms = "write");
  // What pressing Authorize on the OAuth authorization page does: the verifier, or nothing for
  // an unknown, used or refused request token.
  std::optional<std::string> GrantOAuthRequestToken(const std::string& requestToken,
                                                    const std::string& perms = "write");
  // What deleting a photo on the web site does: it leaves the account and its sets (a set left
  // empty goes too), but the service remembers it, so an upload of the same bytes with
  // dedup_check=1 is answered as a duplicate whose status is DELETED. False for an unknown id.
  bool DeletePhoto(const std::string& id);
  // Creates a set owned by the user around one of their photos (or none), bypassing the limit.
  std::string AddPhotoset(const std::string& nsid, const std::string& title,
                          const std::string& primaryPhotoId = {});

  // Stored state, copied out.
  std::vector<User> Users() const;
  std::vector<Token> Tokens() const;
  std::vector<Frob> Frobs() const;
  std::vector<OAuthToken> OAuthTokens() const;
  std::vector<OAuthRequestToken> OAuthRequestTokens() const;  // in the order they were issued
  std::vector<Photo> Photos() const;
  std::optional<Photo> FindPhoto(const std::string& id) const;
  std::vector<Photoset> Photosets() const;
  std::optional<Photoset> FindPhotoset(const std::string& id) const;

  std::vector<LoggedRequest> Requests() const;
  void ClearRequests();

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace sandbox
