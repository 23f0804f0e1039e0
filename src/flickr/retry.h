#pragma once

// Calls that failed in a way that passes by itself (a lost connection, an overloaded service) are
// tried again, after a short pause the user sees and can cut short with Cancel. One policy for
// every call that may be repeated: the upload and the reads of the account and the links.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "flickr/call_error.h"
#include "flickr/outcome.h"

namespace flickr {

struct RetryPolicy {
  // Attempts in all, the first one included.
  int attempts = 3;
  // The pause before the second attempt; each further pause is twice the one before.
  std::chrono::milliseconds firstPause{2000};
  // The longest "Retry-After" the program waits for; a service that asks for more is not asked
  // again in this run.
  std::chrono::seconds longestServiceWait{30};
};

// What the user is told while the program waits to try again.
struct RetryNotice {
  CallError why;
  int nextAttempt = 0;
  int attempts = 0;
  // Whole seconds left, rounded up; counts down while the pause lasts, and is 0 once it is over
  // and the call is made again.
  int secondsLeft = 0;
};
using RetryListener = std::function<void(const RetryNotice& notice)>;

// A failure that may pass if the same call is made again a little later: a connection refused,
// broken or timed out, an HTTP 5xx, a 429 (too many requests) or the service's "currently
// unavailable" (105). Refusals of the key, the token or the request never pass by themselves.
bool IsTransient(const CallError& error);

// Whether the service may have received and acted on a request that failed so: anything but a
// connection that was never made or an answer that says the request was not taken.
bool MayHaveArrived(const CallError& error);

// The pause before attempt nextAttempt (2 or more) after error; nothing when the call is not to
// be tried again: the error does not pass by itself, the attempts are used up, or the service
// asked for a longer wait than the policy allows.
std::optional<std::chrono::milliseconds> PauseBeforeRetry(const RetryPolicy& policy,
                                                          const CallError& error, int nextAttempt);

// Where a retry waits: the cancel flag the call's transfers watch (none: nobody can cancel) and
// whom to tell (none: nobody is told).
struct RetryWait {
  const std::atomic<bool>* cancel = nullptr;
  RetryListener listener;
};

// Waits out the pause, telling the listener the seconds left once a second and 0 at its end; false
// as soon as the cancel flag is set.
bool WaitToRetry(const RetryWait& wait, std::chrono::milliseconds pause, RetryNotice notice);

// The error of a call that was tried that many times, so the message can say so.
CallError AfterAttempts(CallError error, int attempts);

// Makes attempt(1), and again while its failure passes by itself and the policy allows; the last
// outcome, a cancel during a pause as Cancelled.
template <typename T>
Outcome<T> CallWithRetries(const RetryPolicy& policy, const RetryWait& wait,
                           const std::function<Outcome<T>(int attempt)>& attempt) {
  for (int number = 1;; ++number) {
    Outcome<T> outcome = attempt(number);
    if (outcome) return outcome;
    const std::optional<std::chrono::milliseconds> pause =
        PauseBeforeRetry(policy, outcome.Error(), number + 1);
    if (!pause) return AfterAttempts(outcome.Error(), number);
    const RetryNotice notice{
        .why = outcome.Error(), .nextAttempt = number + 1, .attempts = policy.attempts};
    if (!WaitToRetry(wait, *pause, notice)) return CallError{.kind = ErrorKind::Cancelled};
  }
}

}  // namespace flickr
