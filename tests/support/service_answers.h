#pragma once

// Answers in the service's XML envelope, for scripted test servers.

#include <string>

namespace testing_support {

inline std::string OkAnswer(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n" + inner + "\n</rsp>\n";
}

inline std::string FailAnswer(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"fail\">\n\t<err code=\"" + code +
         "\" msg=\"" + message + "\" />\n</rsp>\n";
}

}  // namespace testing_support
