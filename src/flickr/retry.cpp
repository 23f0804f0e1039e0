#include "flickr/retry.h"

#include <algorithm>
#include <thread>

namespace flickr {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often a pause looks at the cancel flag: as often as a transfer does while a cancel
// button's flag is watched, so Cancel ends a pause as promptly as it ends a transfer.
constexpr milliseconds kCancelLook{10};

bool IsCancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load();
}

int SecondsLeft(steady_clock::duration left) {
  const auto whole = std::chrono::ceil<std::chrono::seconds>(left).count();
  return static_cast<int>(std::max<decltype(whole)>(whole, 1));
}

}  // namespace

bool IsTransient(const CallError& error) {
  switch (error.kind) {
    case ErrorKind::Refused:
    case ErrorKind::Transport:
    case ErrorKind::Timeout:
    case ErrorKind::Truncated:
      return true;
    case ErrorKind::HttpStatus:
      return error.httpStatus == 429 || (error.httpStatus >= 500 && error.httpStatus < 600);
    case ErrorKind::Service:
      // Under OAuth a refusal that is not XML carries an HTTP status beside its problem.
      return error.serviceCode == "105" && error.httpStatus == 0;
    default:
      return false;
  }
}

bool MayHaveArrived(const CallError& error) {
  switch (error.kind) {
    case ErrorKind::NoConnection:
    case ErrorKind::Refused:
    case ErrorKind::Resolve:
    case ErrorKind::Tls:
    case ErrorKind::LocalFile:
    case ErrorKind::CaptureRefused:
    case ErrorKind::Unsigned:
      return false;
    case ErrorKind::HttpStatus:
      // "Too many requests" is said before the request is taken.
      return error.httpStatus != 429;
    case ErrorKind::Service:
      // "Service currently unavailable": the service did not take the request.
      return error.serviceCode != "105";
    default:
      return true;
  }
}

std::optional<milliseconds> PauseBeforeRetry(const RetryPolicy& policy, const CallError& error,
                                             int nextAttempt) {
  if (nextAttempt < 2 || nextAttempt > policy.attempts || !IsTransient(error)) return std::nullopt;
  const milliseconds own = policy.firstPause * (1 << std::min(nextAttempt - 2, 16));
  if (error.retryAfterSeconds == 0) return own;
  const std::chrono::seconds asked{error.retryAfterSeconds};
  if (asked > policy.longestServiceWait) return std::nullopt;
  return std::max<milliseconds>(own, asked);
}

bool WaitToRetry(const RetryWait& wait, milliseconds pause, RetryNotice notice) {
  const steady_clock::time_point end = steady_clock::now() + pause;
  int told = 0;
  for (;;) {
    if (IsCancelled(wait.cancel)) return false;
    const steady_clock::time_point now = steady_clock::now();
    if (now >= end) {
      notice.secondsLeft = 0;
      if (wait.listener) wait.listener(notice);
      return true;
    }
    notice.secondsLeft = SecondsLeft(end - now);
    if (notice.secondsLeft != told && wait.listener) {
      wait.listener(notice);
      told = notice.secondsLeft;
    }
    std::this_thread::sleep_for(std::min<steady_clock::duration>(kCancelLook, end - now));
  }
}

CallError AfterAttempts(CallError error, int attempts) {
  if (attempts > 1) error.attempts = attempts;
  return error;
}

}  // namespace flickr
