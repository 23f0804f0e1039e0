#pragma once

// The conversation with the photo service. A CFlickrSession is made from immutable inputs (the
// credentials, the hosts it talks to, the texts of its messages) and every service method returns
// its value or why it failed; none writes anything the next call could see. A thread that needs
// the service makes a session of its own in one line from the same inputs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flickr/call_error.h"
#include "flickr/http.h"
#include "flickr/oauth_signing.h"
#include "flickr/outcome.h"
#include "flickr/request_url.h"
#include "flickr/retry.h"
#include "flickr/xml.h"
#include "resources/string_table.h"

namespace flickr {

// One of the user's sets, as flickr.photosets.getList lists it.
struct CPhotoset {
  std::string id;
  std::string primary;
  std::string secret;
  std::string server;
  std::string photos;
  std::string title;
  std::string description;
};

// Title, description, tags and visibility of one upload.
struct PhotoDetails {
  std::string title;
  std::string description;
  std::string tags;
  std::int32_t isFriend = 0;
  std::int32_t isFamily = 0;
  std::int32_t isPublic = 0;
  // The service's numbers: content_type 1 photo, 2 screenshot, 3 other; hidden 1 shown in
  // public searches, 2 hidden; safety_level 1 safe, 2 moderate, 3 restricted. 0 sends nothing,
  // leaving the account's own preference.
  std::int32_t contentType = 2;
  std::int32_t hidden = 0;
  std::int32_t safetyLevel = 0;
};

// How the program proves the user's grant: the service's old frob-and-token scheme, or OAuth
// 1.0a (a token pair, every call signed with HMAC-SHA1).
enum class AuthScheme { Legacy, OAuth };

// The service's error code for a frob that does not exist, was used, or has not been granted.
inline constexpr std::string_view kFrobNotGrantedError = "108";

// The application's key pair and the user's grant (under the old scheme only the token).
struct Credentials {
  std::string apiKey;
  std::string sharedSecret;
  AuthScheme scheme = AuthScheme::Legacy;
  std::string token;
  std::string tokenSecret;

  // The same application with another grant.
  Credentials WithToken(std::string newToken, std::string newSecret = {}) const;
};

// Where the service lives and how long the program waits for it. Without an upload or
// authorization host of their own, uploads and the authorization steps go to the API host; no
// API host (a malformed setting) makes every call fail with NoConnection.
struct ServiceHosts {
  std::optional<ApiEndpoint> api;
  std::optional<ApiEndpoint> upload;
  std::optional<ApiEndpoint> auth;
  HttpLimits limits;
  // The browser cannot reach this machine's loopback address (it runs elsewhere): the service
  // shows the user a code instead of sending the browser back.
  bool oauthOutOfBand = false;
};

// Whose grant a token is, and what it allows.
struct AuthUser {
  std::string nsid;
  std::string userName;
  std::string fullName;
  std::string perms;
};

// A grant obtained through the browser: the token (pair) and its user.
struct Grant {
  std::string token;
  std::string tokenSecret;
  AuthUser user;
};

// The first OAuth step's result: the request token pair the user is asked to authorize, and
// the page where that happens.
struct OAuthRequest {
  std::string token;
  std::string tokenSecret;
  std::string pageUrl;
};

// The account's upload limits in bytes, as texts the service sent (empty when it sent none).
struct UploadStatus {
  std::string bandwidthUsed;
  std::string bandwidthMax;
  std::string fileSizeMax;
};

// The most bytes one photo may have: the account's limit when the service gave it, else the
// service's documented limit.
std::uint64_t UploadLimitBytes(const UploadStatus& status);

// An HTML snippet that shows the photo and links to its page, with the two addresses in it.
struct HtmlSnippet {
  std::string html;
  std::string pageUrl;
  std::string imageUrl;
};

struct UploadJob;
// Runs one upload job's worker (UploadWorker) to its end, behind a progress display or in place,
// and says how it ended (a ProgressResult).
using UploadRunner = std::function<int(std::shared_ptr<UploadJob> job)>;

class CFlickrSession {
 public:
  // cancel, when given, makes the call under way fail promptly once it is set; it must outlive
  // the session.
  CFlickrSession(Credentials credentials, ServiceHosts hosts,
                 res::StringTable strings = res::StringTable(),
                 const std::atomic<bool>* cancel = nullptr);
  ~CFlickrSession();
  CFlickrSession(const CFlickrSession&) = delete;
  CFlickrSession& operator=(const CFlickrSession&) = delete;

  // A session of the same inputs, cancel flag and retry listener for another thread: a session
  // makes its calls one at a time, on one thread.
  std::unique_ptr<CFlickrSession> ForAnotherThread() const;

  const Credentials& GetCredentials() const { return m_credentials; }
  const ServiceHosts& Hosts() const { return m_hosts; }
  const res::StringTable& Strings() const { return m_strings; }
  AuthScheme Scheme() const { return m_credentials.scheme; }

  // Authorization under the old scheme (auth.cpp): a frob, the page where the user grants it
  // (empty without an API host), and the frob exchanged for a write token.
  Outcome<std::string> GetFrob() const;
  std::string AuthorizationPageUrl(const std::string& frob) const;
  Outcome<Grant> GetToken(const std::string& frob) const;
  // Whether the stored token is still good, and whose it is. A token the service does not accept
  // fails with NotAuthorized (or with the service's refusal).
  Outcome<AuthUser> CheckToken() const;

  // Authorization under OAuth (oauth_session.cpp): a request token for the callback address (or
  // "oob"), then the access token pair for the verifier the user's grant produced.
  Outcome<OAuthRequest> RequestOAuthAuthorization(const std::string& callback) const;
  Outcome<Grant> CompleteOAuthAuthorization(const OAuthRequest& request,
                                            const std::string& verifier) const;

  // Photo upload (upload.cpp): checks the capture against limitBytes, then has run send the
  // form; the new photo's id.
  Outcome<std::string> UploadPhoto(const std::string& path, const PhotoDetails& details,
                                   std::uint64_t limitBytes, const UploadRunner& run) const;
  // The upload form's text fields, signed, in the order they are sent; empty when they cannot
  // be signed (under OAuth). dedupCheck asks the service to answer a photo the account holds
  // already as a duplicate (error 9) instead of storing it again.
  std::vector<RequestParam> UploadFields(const PhotoDetails& details,
                                         bool dedupCheck = false) const;

  // Photosets (photosets.cpp). The list holds only sets the program can name again; the sets
  // listed with an id that is no set id go to unusable (when given), so that the user can be
  // told why a photo cannot go into one of them. The service answers a large account's list in
  // pages: the first page tells how many there are and the others are read side by side, each
  // on a session of its own; the sets come in the service's order. A page that fails fails the
  // whole list with its own error, since a list short of a page may lack the set the program
  // looks for.
  Outcome<std::vector<CPhotoset>> GetPhotosets(std::vector<CPhotoset>* unusable = nullptr) const;
  // The new set's id; the service's error 3 means the account has all the sets it may have.
  Outcome<std::string> CreatePhotoset(const std::string& title, const std::string& description,
                                      const std::string& primaryPhotoId) const;
  Outcome<void> AddPhotoToPhotoset(const std::string& photosetId, const std::string& photoId) const;

  // Account status and photo links (links.cpp).
  Outcome<UploadStatus> GetUploadStatus() const;
  Outcome<std::string> GetPhotoPageUrl(const std::string& photoId) const;
  Outcome<std::string> GetPhotoImageUrl(const std::string& photoId) const;
  Outcome<HtmlSnippet> GetPhotoHtml(const std::string& photoId) const;

  // The plumbing the method families share (rest.cpp, oauth_session.cpp).
  //
  // Path and query of a REST method for the current scheme: the old address, signed when asked,
  // or one signed with OAuth (the key travels as oauth_consumer_key, the token as oauth_token).
  // Empty when it cannot be signed.
  std::string MethodUrl(std::span<const RequestParam> params, bool sign) const;
  // GETs a REST method and loads its answer, which may have no root when it is not XML.
  Outcome<XmlElement> RestGet(const std::string& url) const;
  // A REST read the service answered "ok", tried again while it fails in a way that passes by
  // itself (retry.h). url makes the signed address afresh for each attempt, so that no nonce is
  // sent twice.
  Outcome<XmlElement> ReadMethod(std::string_view call,
                                 const std::function<std::string()>& url) const;
  // Whom to tell while a call waits to be tried again; nobody by default. Set it before the
  // session's first call, on the thread that makes the calls. Sessions made for other threads
  // tell it too, from their own threads.
  void ReportRetriesTo(RetryListener listener) { m_retryListener = std::move(listener); }
  // How the calls that may be repeated are tried again, and where they wait: the session's
  // cancel flag and its listener.
  const RetryPolicy& Retries() const { return m_hosts.limits.retries; }
  RetryWait RetryWaitHere() const;
  // POSTs a form to the REST path and loads its answer.
  Outcome<XmlElement> PostForm(std::span<const RequestParam> urlParams,
                               std::span<const RequestParam> fields) const;
  // The application's key pair with the token pair, for signing calls.
  OAuthCredentials OAuthAccess() const;
  // The connections; null without a host.
  const HttpConnection* ApiConnection() const { return m_api.get(); }
  const HttpConnection* UploadConnection() const;
  const HttpConnection* AuthConnection() const;

 private:
  Outcome<std::string> SendUpload(const std::string& path, const PhotoDetails& details,
                                  std::uint64_t limitBytes, const UploadRunner& run) const;

  Credentials m_credentials;
  ServiceHosts m_hosts;
  res::StringTable m_strings;
  // The connections go before the HTTP session they were opened on.
  std::unique_ptr<HttpSession> m_http;
  std::unique_ptr<HttpConnection> m_api;
  std::unique_ptr<HttpConnection> m_upload;
  std::unique_ptr<HttpConnection> m_auth;
  RetryListener m_retryListener;
};

}  // namespace flickr
