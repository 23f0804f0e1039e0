#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "flickr/session.h"

namespace testing_support {

// The program's limits, but with pauses of a few milliseconds before a call is tried again: a
// test of a failure that passes by itself need not wait the program's seconds.
flickr::HttpLimits QuickRetryLimits();

// The hosts of a service at baseUrl ("http://127.0.0.1:PORT"), as the program reads them at
// start-up; initialises libcurl once per test program.
flickr::ServiceHosts HostsAt(const std::string& baseUrl,
                             flickr::HttpLimits limits = QuickRetryLimits());

// A session with these credentials talking to the service at baseUrl.
std::unique_ptr<flickr::CFlickrSession> SessionAt(const std::string& baseUrl,
                                                  flickr::Credentials credentials,
                                                  flickr::HttpLimits limits = QuickRetryLimits(),
                                                  const std::atomic<bool>* cancel = nullptr);

}  // namespace testing_support
