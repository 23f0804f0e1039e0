#pragma once

// Calls to the service that do not depend on each other go out together: on a distant link each
// round trip costs more than everything else a run does, so the user waits for the slowest call
// instead of for their sum.

#include <cstddef>
#include <functional>
#include <vector>

namespace flickr {

// Runs every call, each on a thread of its own with at most width (at least 1) running at once,
// and returns once all have ended. A call that cannot get a thread runs on the calling thread.
// The calls share nothing the helper knows of: each writes only its own result.
void RunSideBySide(std::vector<std::function<void()>> calls, std::size_t width = 8);

}  // namespace flickr
