#pragma once

// The request log as JSON lines, one per request, for tests that read what a client sent.

#include <string>
#include <string_view>

#include "flickr-sandbox/sandbox_service.h"

namespace sandbox {

std::string JsonString(std::string_view text);
std::string JsonLine(const LoggedRequest& request);

}  // namespace sandbox
