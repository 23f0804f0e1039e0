#pragma once

// Answers in the service's XML envelope and credentials, for tests against scripted servers.

#include <string>

namespace testing_support {

// Credentials that tests against scripted servers sign with, in the forms the service uses.
inline constexpr char kApiKey[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kSecret[] = "fedcba9876543210";
inline constexpr char kToken[] = "72157600000000000-0123456789abcdef";

inline std::string OkAnswer(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n" + inner + "\n</rsp>\n";
}

inline std::string FailAnswer(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"fail\">\n\t<err code=\"" + code +
         "\" msg=\"" + message + "\" />\n</rsp>\n";
}

}  // namespace testing_support
