#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "flickr/session.h"

namespace testing_support {

// The hosts of a service at baseUrl ("http://127.0.0.1:PORT"), as the program reads them at
// start-up; initialises libcurl once per test program.
flickr::ServiceHosts HostsAt(const std::string& baseUrl, flickr::HttpLimits limits = {});

// A session with these credentials talking to the service at baseUrl.
std::unique_ptr<flickr::CFlickrSession> SessionAt(const std::string& baseUrl,
                                                  flickr::Credentials credentials,
                                                  flickr::HttpLimits limits = {},
                                                  const std::atomic<bool>* cancel = nullptr);

}  // namespace testing_support
