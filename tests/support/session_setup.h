#pragma once

#include <string>

#include "flickr/session.h"

namespace testing_support {

// Opens the session's HTTP session and connection to baseUrl ("http://127.0.0.1:PORT"), as the
// program does at start-up; initialises libcurl once per test program.
void ConnectSession(flickr::CFlickrSession& session, const std::string& baseUrl,
                    flickr::HttpLimits limits = {});

}  // namespace testing_support
