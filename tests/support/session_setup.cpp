#include "support/session_setup.h"

#include <mutex>
#include <stdexcept>

namespace testing_support {

void ConnectSession(flickr::CFlickrSession& session, const std::string& baseUrl,
                    flickr::HttpLimits limits) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { flickr::HttpSession::GlobalInit(); });
  auto endpoint = flickr::ApiEndpoint::Parse(baseUrl);
  if (!endpoint) throw std::invalid_argument("not an API host: " + baseUrl);
  session.m_hConnect.reset();
  session.m_hInternet = std::make_unique<flickr::HttpSession>(limits);
  session.m_hConnect = std::make_unique<flickr::HttpConnection>(*session.m_hInternet, *endpoint);
}

}  // namespace testing_support
