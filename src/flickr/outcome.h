#pragma once

// What a call to the service gives back: its value, or why it failed. Nothing else is left
// behind anywhere, so a result always belongs to the call that returned it.

#include <optional>
#include <utility>

#include "flickr/call_error.h"

namespace flickr {

template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : m_value(std::move(value)) {}
  // A failure; an error of kind None still counts as one (the call gave no value).
  Outcome(CallError error) : m_error(std::move(error)) {}

  explicit operator bool() const { return m_value.has_value(); }
  const T& operator*() const& { return *m_value; }
  T& operator*() & { return *m_value; }
  T&& operator*() && { return std::move(*m_value); }
  const T* operator->() const { return &*m_value; }
  T* operator->() { return &*m_value; }
  // Why the call failed; kind None after a success.
  const CallError& Error() const { return m_error; }

 private:
  std::optional<T> m_value;
  CallError m_error;
};

template <>
class [[nodiscard]] Outcome<void> {
 public:
  Outcome() = default;
  Outcome(CallError error) : m_failed(true), m_error(std::move(error)) {}

  explicit operator bool() const { return !m_failed; }
  const CallError& Error() const { return m_error; }

 private:
  bool m_failed = false;
  CallError m_error;
};

}  // namespace flickr
