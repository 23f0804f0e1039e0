#pragma once

// Comparing call errors in one assertion: everything a message about the failure is worded from,
// so a test states the whole reason it expects and a wrong field shows in the failure text.

#include <tuple>

#include "flickr/call_error.h"

namespace testing_support {

// Not the call's name: the tests that care about it say so on their own.
inline auto ErrorFields(const flickr::CallError& error) {
  return std::tie(error.kind, error.httpStatus, error.reasonPhrase, error.serviceCode,
                  error.serviceMessage, error.detail);
}

}  // namespace testing_support
