#pragma once

// The user's account as the options dialog and the silent run need it before an upload: whether
// the stored token is still good and whose it is, the upload limits, and the sets. Loading it
// takes up to three calls to the service, which go out side by side: on a distant link the user
// waits for one round trip instead of three. The load runs as one job off the window's thread, on
// sessions of its own.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "flickr/session.h"

namespace flickr {

// The calls a load made and how each went: the token check (skipped for a token the user has just
// granted), and beside it the limits and the sets, whose answers count only for an accepted token
// (for a refused one they are dropped: the Loaded flags stay false and nothing of them is kept).
struct AccountCalls {
  bool tokenChecked = false;
  bool tokenAccepted = false;
  bool limitsAsked = false;
  bool limitsLoaded = false;
  bool setsAsked = false;
  // The list was read and held at least one set.
  bool setsLoaded = false;
  // The load was called off before it finished; the calls under way ended at once.
  bool cancelled = false;

  bool operator==(const AccountCalls&) const = default;
};

enum class AccountSteps {
  CheckTokenFirst,  // checkToken, and the limits and the sets for an accepted token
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

// The answer a load has just taken in.
enum class AccountAnswer {
  User,    // the token was accepted: whose it is
  Limits,  // the upload limits (or why they could not be read)
  Sets,    // the set list (or why it could not be read)
};
// Told of each answer as it counts, with all the load holds by then: the user first, then the
// limits and the sets in the order they arrive; nothing before the token is accepted, and nothing
// at all for a refused one. Called one at a time, from the threads the calls run on; it should
// only hand the news on.
using AccountListener = std::function<void(AccountAnswer answer, const Account& soFar)>;

// Runs the load's calls side by side, each on a session of its own made from session (whose
// cancel flag they share), and returns when all have ended. cancel, when given, is that flag: the
// account then says whether the load was called off.
Account LoadAccount(const CFlickrSession& session, AccountSteps steps,
                    const std::atomic<bool>* cancel = nullptr,
                    const AccountListener& listener = {});

}  // namespace flickr
