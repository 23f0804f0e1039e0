// Fault descriptions as the command line and the control endpoint take them.

#include <charconv>

#include "flickr-sandbox/sandbox_service.h"

namespace sandbox {
namespace {

bool ParseNumber(const std::string& text, long long& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool ApplyFaultKind(const std::string& kind, const std::string& value, bool hasValue, Fault& fault,
                    std::string* error) {
  long long number = 0;
  auto needNumber = [&](long long low, long long high) {
    if (!hasValue || !ParseNumber(value, number) || number < low || number > high) {
      return Fail(error, "fault '" + kind + "' needs a number from " + std::to_string(low) +
                             " to " + std::to_string(high));
    }
    return true;
  };
  if (kind == "error") {
    if (!needNumber(1, 999)) return false;
    fault.errorCode = static_cast<int>(number);
  } else if (kind == "message") {
    fault.errorMessage = value;
  } else if (kind == "answer") {
    if (!hasValue || value.empty()) return Fail(error, "fault 'answer' needs the XML to answer");
    fault.answer = value;
  } else if (kind == "status") {
    if (!needNumber(100, 599)) return false;
    fault.httpStatus = static_cast<int>(number);
  } else if (kind == "delay") {
    if (!needNumber(0, 3600000)) return false;
    fault.delay = std::chrono::milliseconds(number);
  } else if (kind == "no-content-length") {
    fault.noContentLength = true;
  } else if (kind == "stall") {
    fault.stall = true;
  } else if (kind == "drop") {
    fault.dropConnection = true;
  } else if (kind == "lose-answer") {
    fault.loseAnswer = true;
  } else if (kind == "retry-after") {
    if (!needNumber(0, 86400)) return false;
    fault.retryAfterSeconds = static_cast<int>(number);
  } else if (kind == "times") {
    if (!needNumber(1, 1000000)) return false;
    fault.times = static_cast<int>(number);
  } else {
    return Fail(error, "unknown fault '" + kind +
                           "' (error:CODE, message:TEXT, status:CODE, delay:MS, "
                           "no-content-length, stall, drop, lose-answer, retry-after:S, "
                           "times:N, answer:XML)");
  }
  return true;
}

}  // namespace

std::optional<std::pair<std::string, Fault>> ParseFaultSpec(const std::string& spec,
                                                            std::string* error) {
  std::size_t eq = spec.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size()) {
    Fail(error, "a fault reads TARGET=KIND[:VALUE][,KIND[:VALUE]...], not '" + spec + "'");
    return std::nullopt;
  }
  std::string target = spec.substr(0, eq);
  Fault fault;
  std::string rest = spec.substr(eq + 1);
  // A message or an answer may hold commas, so it takes the rest of the text.
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::size_t comma = rest.find(',');
    std::string kind = rest.substr(0, std::min(colon, comma));
    std::string value;
    bool hasValue = colon != std::string::npos && (comma == std::string::npos || colon < comma);
    if ((kind == "message" || kind == "answer") && hasValue) {
      value = rest.substr(colon + 1);
      rest.clear();
    } else {
      if (hasValue)
        value = rest.substr(colon + 1, comma == std::string::npos ? comma : comma - colon - 1);
      rest = comma == std::string::npos ? std::string{} : rest.substr(comma + 1);
    }
    if (!ApplyFaultKind(kind, value, hasValue, fault, error)) return std::nullopt;
  }
  return std::make_pair(target, fault);
}

}  // namespace sandbox
