#pragma once

// Work that one thread queues to another through Qt (QMetaObject::invokeMethod) is ordered by
// Qt's own locks, which ThreadSanitizer cannot see unless Qt itself is built with it; it would
// then take every such call for a data race. HandOver wraps the queued callable and tells
// ThreadSanitizer of that order: whatever the sending thread did before queueing happens before
// the call, and the call happens before the queued object is released, on whichever thread.
// Outside ThreadSanitizer builds it is the callable and nothing more.

#include <utility>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KLIPSO_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KLIPSO_THREAD_SANITIZER 1
#endif

#ifdef KLIPSO_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace ui {

template <typename Call>
class HandOver {
 public:
  explicit HandOver(Call call) : m_call(std::move(call)) { Release(); }
  HandOver(HandOver&& other) noexcept : m_call(std::move(other.m_call)) { Release(); }
  // Copyable when the callable is, for queues that take a std::function (QThreadPool).
  HandOver(const HandOver& other) : m_call(other.m_call) { Release(); }
  HandOver& operator=(const HandOver&) = delete;
  HandOver& operator=(HandOver&&) = delete;
  ~HandOver() { Acquire(); }

  void operator()() {
    Acquire();
    m_call();
    Release();
  }

 private:
  // The order is kept on an address of each kind of hand-over, not of the object: the receiving
  // thread must not read the object before it has acquired.
  static void Acquire() {
#ifdef KLIPSO_THREAD_SANITIZER
    __tsan_acquire(&s_order);
#endif
  }
  static void Release() {
#ifdef KLIPSO_THREAD_SANITIZER
    __tsan_release(&s_order);
#endif
  }

  inline static char s_order = 0;
  Call m_call;
};

}  // namespace ui
