#pragma once

// The user's account as the options dialog and the silent run need it before an upload: whether
// the stored token is still good and whose it is, the upload limits, and the sets. Loading it
// takes up to three calls to the service, so it runs as one job off the window's thread, on a
// session of the job's own.

#include <atomic>
#include <string>
#include <vector>

#include "flickr/session.h"

namespace flickr {

// The calls a load made and how each went: the token check (skipped for a token the user has just
// granted), then the limits and the sets, which only follow an accepted token.
struct AccountCalls {
  bool tokenChecked = false;
  bool tokenAccepted = false;
  bool limitsAsked = false;
  bool limitsLoaded = false;
  bool setsAsked = false;
  // The list was read and held at least one set.
  bool setsLoaded = false;
  // The load was called off before it finished; the fields hold what it had by then.
  bool cancelled = false;

  bool operator==(const AccountCalls&) const = default;
};

enum class AccountSteps {
  CheckTokenFirst,  // checkToken; the limits and the sets when the token is accepted
  LimitsAndSets,    // the token was just granted: only the limits and the sets
};

// What one load found.
struct Account {
  AccountCalls calls;
  // Whose the token is: from the check, or as the grant named it.
  AuthUser user;
  UploadStatus status;
  std::vector<CPhotoset> photosets;
  // The sets the list named with an id that is no set id: shown, so that the user's set stays
  // the choice, but nothing can be filed into them.
  std::vector<CPhotoset> unusablePhotosets;
  // Why the token check failed (kind None when it was accepted or not made).
  CallError tokenError;
  // Why the set list could not be read (None when it was read, even when it held no set).
  CallError photosetsError;
};

// Every set the list named, those nothing can be filed into last.
std::vector<CPhotoset> ListedPhotosets(const Account& account);

// Runs the load's calls on session; once cancel (when given) is set, no further call starts.
Account LoadAccount(const CFlickrSession& session, AccountSteps steps,
                    const std::atomic<bool>* cancel = nullptr);

}  // namespace flickr
