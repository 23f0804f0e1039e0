#include "flickr-sandbox/request_log.h"

#include <cstdio>

namespace sandbox {
namespace {

std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string json = "{";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) json += ",";
    json += JsonString(pairs[i].first) + ":" + JsonString(pairs[i].second);
  }
  return json + "}";
}

}  // namespace

std::string LoggedRequest::Query(const std::string& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

std::string LoggedRequest::Field(const std::string& name) const {
  const Part* part = FindPart(name);
  return part ? part->value : std::string{};
}

const LoggedRequest::Part* LoggedRequest::FindPart(const std::string& name) const {
  for (const auto& part : form) {
    if (part.name == name) return &part;
  }
  return nullptr;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          json += escape;
        } else {
          json.push_back(c);
        }
    }
  }
  return json + "\"";
}

std::string JsonLine(const LoggedRequest& request) {
  std::string json =
      "{\"verb\":" + JsonString(request.verb) + ",\"path\":" + JsonString(request.path) +
      ",\"target\":" + JsonString(request.target) + ",\"method\":" + JsonString(request.method) +
      ",\"query\":" + JsonObject(request.query) + ",\"form\":{";
  for (std::size_t i = 0; i < request.form.size(); ++i) {
    const auto& part = request.form[i];
    if (i) json += ",";
    json += JsonString(part.name) + ":";
    if (part.fileName.empty() && part.contentType.rfind("image/", 0) != 0) {
      json += JsonString(part.value);
    } else {
      json += "{\"filename\":" + JsonString(part.fileName) +
              ",\"content_type\":" + JsonString(part.contentType) +
              ",\"bytes\":" + std::to_string(part.value.size()) + "}";
    }
  }
  json += "},\"headers\":" + JsonObject(request.headers) +
          ",\"body_length\":" + std::to_string(request.bodyLength) +
          ",\"status\":" + std::to_string(request.status) +
          ",\"stat\":" + JsonString(request.stat) +
          ",\"code\":" + std::to_string(request.errorCode) +
          ",\"oauth_problem\":" + JsonString(request.oauthProblem) + "}";
  return json;
}

}  // namespace sandbox
