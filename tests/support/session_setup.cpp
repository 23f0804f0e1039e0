#include "support/session_setup.h"

#include <mutex>
#include <stdexcept>

namespace testing_support {

flickr::HttpLimits QuickRetryLimits() {
  flickr::HttpLimits limits;
  limits.retries.firstPause = std::chrono::milliseconds(2);
  return limits;
}

flickr::ServiceHosts HostsAt(const std::string& baseUrl, flickr::HttpLimits limits) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { flickr::HttpSession::GlobalInit(); });
  auto endpoint = flickr::ApiEndpoint::Parse(baseUrl);
  if (!endpoint) throw std::invalid_argument("not an API host: " + baseUrl);
  flickr::ServiceHosts hosts;
  hosts.api = *endpoint;
  hosts.limits = limits;
  return hosts;
}

std::unique_ptr<flickr::CFlickrSession> SessionAt(const std::string& baseUrl,
                                                  flickr::Credentials credentials,
                                                  flickr::HttpLimits limits,
                                                  const std::atomic<bool>* cancel) {
  return std::make_unique<flickr::CFlickrSession>(std::move(credentials), HostsAt(baseUrl, limits),
                                                  res::StringTable(), cancel);
}

}  // namespace testing_support
