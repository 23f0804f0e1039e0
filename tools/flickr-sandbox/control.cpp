#include "flickr-sandbox/control.h"

#include <charconv>

#include "flickr-sandbox/request_log.h"

namespace sandbox {
namespace {

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

std::string Bool(bool value) {
  return value ? "true" : "false";
}

}  // namespace

bool ParseControlSettings(const NameValues& settings, ControlChanges& changes, std::string* error) {
  for (const auto& [name, value] : settings) {
    if (name == "auto_authorize") {
      if (value != "0" && value != "1") return Fail(error, "auto_authorize takes 0 or 1");
      changes.autoAuthorize = value == "1";
    } else if (name == "set_limit") {
      int limit = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), limit);
      if (ec != std::errc{} || end != value.data() + value.size() || limit < -1) {
        return Fail(error, "set_limit takes a number (-1 for no limit)");
      }
      changes.setLimit = limit;
    } else if (name == "fault") {
      auto fault = ParseFaultSpec(value, error);
      if (!fault) return false;
      changes.faults.push_back(std::move(*fault));
    } else if (name == "clear_fault") {
      changes.clearedFaults.push_back(value);
    } else if (name == "clear_faults") {
      changes.clearFaults = value != "0";
    } else if (name == "grant") {
      changes.grants.push_back(value);
    } else if (name == "grant_oauth") {
      changes.oauthGrants.push_back(value);
    } else if (name == "delete_photo") {
      changes.deletedPhotos.push_back(value);
    } else {
      return Fail(error, "unknown setting '" + name + "'");
    }
  }
  return true;
}

std::string StateJson(const ServiceState& state, bool autoAuthorize, int setLimit) {
  std::string json = "{\"ok\":true,\"api_key\":" + JsonString(state.apiKey) +
                     ",\"auto_authorize\":" + Bool(autoAuthorize) +
                     ",\"set_limit\":" + std::to_string(setLimit) + ",\"users\":[";
  bool first = true;
  for (const auto& user : state.users) {
    json += std::string(first ? "" : ",") + "{\"nsid\":" + JsonString(user.nsid) +
            ",\"username\":" + JsonString(user.username) +
            ",\"fullname\":" + JsonString(user.fullname) + "}";
    first = false;
  }
  json += "],\"tokens\":[";
  first = true;
  for (const auto& [text, token] : state.tokens) {
    json += std::string(first ? "" : ",") + "{\"token\":" + JsonString(token.token) +
            ",\"nsid\":" + JsonString(token.nsid) + ",\"perms\":" + JsonString(token.perms) + "}";
    first = false;
  }
  json += "],\"oauth_tokens\":[";
  first = true;
  for (const auto& [text, token] : state.oauthTokens) {
    json += std::string(first ? "" : ",") + "{\"token\":" + JsonString(token.token) +
            ",\"secret\":" + JsonString(token.secret) + ",\"nsid\":" + JsonString(token.nsid) +
            ",\"perms\":" + JsonString(token.perms) + "}";
    first = false;
  }
  json += "],\"request_tokens\":[";
  first = true;
  for (const auto& request : state.requestTokens) {
    json +=
        std::string(first ? "" : ",") + "{\"token\":" + JsonString(request.token) +
        ",\"callback\":" + JsonString(request.callback) + ",\"granted\":" + Bool(request.granted) +
        ",\"verifier\":" + JsonString(request.verifier) + ",\"used\":" + Bool(request.used) + "}";
    first = false;
  }
  json += "],\"photos\":[";
  first = true;
  for (const auto& [id, photo] : state.photos) {
    json += std::string(first ? "" : ",") + "{\"id\":" + JsonString(photo.id) +
            ",\"owner\":" + JsonString(photo.owner) + ",\"title\":" + JsonString(photo.title) +
            ",\"description\":" + JsonString(photo.description) +
            ",\"tags\":" + JsonString(photo.tags) + ",\"is_public\":" + Bool(photo.isPublic) +
            ",\"is_friend\":" + Bool(photo.isFriend) + ",\"is_family\":" + Bool(photo.isFamily) +
            ",\"content_type\":" + std::to_string(photo.contentTypeCode) +
            ",\"hidden\":" + std::to_string(photo.hidden) +
            ",\"safety_level\":" + std::to_string(photo.safetyLevel) +
            ",\"filename\":" + JsonString(photo.fileName) +
            ",\"bytes\":" + std::to_string(photo.bytes.size()) + "}";
    first = false;
  }
  json += "],\"photosets\":[";
  first = true;
  for (const auto& set : state.photosets) {
    json += std::string(first ? "" : ",") + "{\"id\":" + JsonString(set.id) +
            ",\"owner\":" + JsonString(set.owner) + ",\"title\":" + JsonString(set.title) +
            ",\"description\":" + JsonString(set.description) +
            ",\"primary\":" + JsonString(set.primary) + ",\"photos\":[";
    for (std::size_t i = 0; i < set.photoIds.size(); ++i) {
      json += (i ? "," : "") + JsonString(set.photoIds[i]);
    }
    json += "]}";
    first = false;
  }
  return json + "]}";
}

}  // namespace sandbox
