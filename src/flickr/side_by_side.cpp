#include "flickr/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace flickr {

void RunSideBySide(std::vector<std::function<void()>> calls, std::size_t width) {
  if (calls.empty()) return;
  // Each thread takes the next call not yet taken until none is left, so no more than width run
  // at once however many there are (the set list of a large account has a page per call).
  std::atomic<std::size_t> next{0};
  auto takeCalls = [&calls, &next] {
    for (std::size_t index = next++; index < calls.size(); index = next++) calls[index]();
  };
  const std::size_t threads = std::min(std::max<std::size_t>(width, 1), calls.size()) - 1;
  std::vector<std::thread> helpers;
  helpers.reserve(threads);
  for (std::size_t started = 0; started < threads; ++started) {
    try {
      helpers.emplace_back(takeCalls);
    } catch (const std::system_error&) {
      break;  // fewer threads only means fewer calls at once
    }
  }
  // The calling thread takes its share too instead of only waiting.
  takeCalls();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace flickr
