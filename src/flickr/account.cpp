// Loading the user's account: the token check, the upload limits and the sets.

#include "flickr/account.h"

namespace flickr {
namespace {

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load();
}

}  // namespace

std::vector<CPhotoset> ListedPhotosets(const Account& account) {
  std::vector<CPhotoset> sets = account.photosets;
  sets.insert(sets.end(), account.unusablePhotosets.begin(), account.unusablePhotosets.end());
  return sets;
}

Account LoadAccount(const CFlickrSession& session, AccountSteps steps,
                    const std::atomic<bool>* cancel) {
  Account account;
  AccountCalls& calls = account.calls;
  bool authorized = true;
  if (steps == AccountSteps::CheckTokenFirst) {
    calls.tokenChecked = true;
    Outcome<AuthUser> user = session.CheckToken();
    authorized = calls.tokenAccepted = static_cast<bool>(user);
    if (user) {
      account.user = std::move(*user);
    } else {
      account.tokenError = user.Error();
    }
  }
  if (authorized && !Cancelled(cancel)) {
    calls.limitsAsked = true;
    Outcome<UploadStatus> status = session.GetUploadStatus();
    calls.limitsLoaded = static_cast<bool>(status);
    if (status) account.status = std::move(*status);
  }
  if (authorized && !Cancelled(cancel)) {
    calls.setsAsked = true;
    Outcome<std::vector<CPhotoset>> sets = session.GetPhotosets(&account.unusablePhotosets);
    if (sets) {
      account.photosets = std::move(*sets);
      calls.setsLoaded = !account.photosets.empty();
    } else {
      account.photosetsError = sets.Error();
    }
  }
  calls.cancelled = Cancelled(cancel);
  return account;
}

}  // namespace flickr
