#pragma once

// The control endpoint, so that scripts and tests can change the sandbox while it runs:
//   /sandbox/control?auto_authorize=1&set_limit=3&fault=flickr.photosets.create%3Derror:3
//                    &clear_fault=TARGET&clear_faults=1&grant=FROB
//                    &grant_oauth=REQUEST_TOKEN&delete_photo=PHOTO_ID
//   /sandbox/state   the stored users, tokens, photos and sets as JSON
// Parameters come in the query or as a url-encoded form; the answer is JSON.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flickr-sandbox/form_data.h"
#include "flickr-sandbox/service_state.h"

namespace sandbox {

struct ControlAnswer {
  int status = 200;
  std::string body;
};

struct ControlChanges {
  std::optional<bool> autoAuthorize;
  std::optional<int> setLimit;
  bool clearFaults = false;
  std::vector<std::string> clearedFaults;
  std::vector<std::pair<std::string, Fault>> faults;
  std::vector<std::string> grants;         // frobs to grant as the signed-in user
  std::vector<std::string> oauthGrants;    // request tokens to grant as the signed-in user
  std::vector<std::string> deletedPhotos;  // photo ids to delete as their owner would
};

// Nothing is changed unless every setting is understood.
bool ParseControlSettings(const NameValues& settings, ControlChanges& changes, std::string* error);

std::string StateJson(const ServiceState& state, bool autoAuthorize, int setLimit);

}  // namespace sandbox
