/*
 * Sets up one HTTP session with up to three connections on it, and builds, sends and retries REST
 * reads over them. The credentials' scheme picks the path twice: MethodUrl chooses how the address
 * is signed, RestGet how it is fetched. ReadMethod wraps both in the retry loop, with the
 * session's cancel flag and listener.
 */
#include "flickr/session.h"

#include <utility>

#include "flickr/oauth.h"
#include "flickr/oauth_session.h"
#include "flickr/rest.h"

namespace flickr {
namespace {

std::unique_ptr<HttpConnection> Connect(const HttpSession& http,
                                        const std::optional<ApiEndpoint>& endpoint) {
  if (!endpoint) return nullptr;
  return std::make_unique<HttpConnection>(http, *endpoint);
}

}  // namespace

Credentials Credentials::WithToken(std::string newToken, std::string newSecret) const {
  // Key pair and scheme stay; without a newSecret the old token secret is cleared, not kept beside
  // the new token.
  Credentials changed = *this;
  changed.token = std::move(newToken);
  changed.tokenSecret = std::move(newSecret);
  return changed;
}

// m_http takes its limits from m_hosts, since the parameter is already moved from; m_hosts must
// stay declared before m_http.
CFlickrSession::CFlickrSession(Credentials credentials, ServiceHosts hosts,
                               res::StringTable strings, const std::atomic<bool>* cancel)
    : m_credentials(std::move(credentials)),
      m_hosts(std::move(hosts)),
      m_strings(std::move(strings)),
      m_http(std::make_unique<HttpSession>(m_hosts.limits)) {
  m_http->WatchCancelFlag(cancel);
  m_api = Connect(*m_http, m_hosts.api);
  m_upload = Connect(*m_http, m_hosts.upload);
  m_auth = Connect(*m_http, m_hosts.auth);
}

CFlickrSession::~CFlickrSession() {
  m_api.reset();
  m_upload.reset();
  m_auth.reset();
  m_http.reset();
}

std::unique_ptr<CFlickrSession> CFlickrSession::ForAnotherThread() const {
  // The twin opens its own connections but watches the same cancel flag, so setting it stops both
  // sessions.
  auto twin =
      std::make_unique<CFlickrSession>(m_credentials, m_hosts, m_strings, m_http->CancelFlag());
  twin->m_retryListener = m_retryListener;
  return twin;
}

const HttpConnection* CFlickrSession::UploadConnection() const {
  return m_upload ? m_upload.get() : m_api.get();
}

const HttpConnection* CFlickrSession::AuthConnection() const {
  return m_auth ? m_auth.get() : m_api.get();
}

OAuthCredentials CFlickrSession::OAuthAccess() const {
  return OAuthCredentials{m_credentials.apiKey, m_credentials.sharedSecret, m_credentials.token,
                          m_credentials.tokenSecret};
}

// The sign argument counts only under the old scheme.
std::string CFlickrSession::MethodUrl(std::span<const RequestParam> params, bool sign) const {
  if (Scheme() == AuthScheme::Legacy)
    return BuildRequestUrl(m_credentials.sharedSecret, params, false, sign);
  // Under OAuth every call is signed.
  if (!m_api) return {};
  return BuildOAuthRestUrl(m_api->Endpoint(), WithoutLegacyCredentials(params), OAuthAccess());
}

RetryWait CFlickrSession::RetryWaitHere() const {
  return {.cancel = m_http->CancelFlag(), .listener = m_retryListener};
}

Outcome<XmlElement> CFlickrSession::ReadMethod(std::string_view call,
                                               const std::function<std::string()>& url) const {
  // OkAnswer runs inside the attempt, so a service error such as 105 reaches the retry policy as a
  // failure, not as a loaded document.
  return CallWithRetries<XmlElement>(Retries(), RetryWaitHere(),
                                     [&](int) { return OkAnswer(call, RestGet(url())); });
}

Outcome<XmlElement> CFlickrSession::RestGet(const std::string& url) const {
  if (Scheme() == AuthScheme::OAuth) return RestGetOAuth(m_api.get(), url);
  return RestGetOn(m_api.get(), url);
}

}  // namespace flickr
