// Loading the user's account: the token check, the upload limits and the sets, side by side.

#include "flickr/account.h"

#include <memory>
#include <mutex>
#include <utility>

#include "flickr/side_by_side.h"

namespace flickr {
namespace {

bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel && cancel->load();
}

// What the load's calls have brought in, taken from whichever thread a call ends on. The answers
// are told in a fixed order (the user before the limits and the sets), however they arrive, and
// only once the token is known to be good.
class AccountArrivals {
 public:
  AccountArrivals(AccountSteps steps, const AccountListener& listener)
      : m_listener(listener), m_tokenSettled(steps == AccountSteps::LimitsAndSets) {
    m_account.calls.tokenChecked = steps == AccountSteps::CheckTokenFirst;
    m_account.calls.limitsAsked = true;
    m_account.calls.setsAsked = true;
  }

  void TokenChecked(Outcome<AuthUser> user) {
    const std::lock_guard lock(m_mutex);
    m_tokenSettled = true;
    m_account.calls.tokenAccepted = static_cast<bool>(user);
    if (user) {
      m_account.user = std::move(*user);
    } else {
      m_account.tokenError = user.Error();
    }
    TellWhatCounts();
  }

  void LimitsRead(Outcome<UploadStatus> status) {
    const std::lock_guard lock(m_mutex);
    m_limitsIn = true;
    m_account.calls.limitsLoaded = static_cast<bool>(status);
    if (status) m_account.status = std::move(*status);
    TellWhatCounts();
  }

  void SetsRead(Outcome<std::vector<CPhotoset>> sets, std::vector<CPhotoset> unusable) {
    const std::lock_guard lock(m_mutex);
    m_setsIn = true;
    m_account.unusablePhotosets = std::move(unusable);
    if (sets) {
      m_account.photosets = std::move(*sets);
      m_account.calls.setsLoaded = !m_account.photosets.empty();
    } else {
      m_account.photosetsError = sets.Error();
    }
    TellWhatCounts();
  }

  // Once every call has ended.
  Account Result(bool cancelled) {
    const std::lock_guard lock(m_mutex);
    if (TokenRefused()) DropTheAnswersAfterTheToken();
    m_account.calls.cancelled = cancelled;
    return std::move(m_account);
  }

 private:
  bool TokenRefused() const {
    return m_account.calls.tokenChecked && !m_account.calls.tokenAccepted;
  }

  // With a token the service refused, what the other calls found belongs to nobody.
  void DropTheAnswersAfterTheToken() {
    Account dropped;
    dropped.calls = m_account.calls;
    dropped.calls.limitsLoaded = false;
    dropped.calls.setsLoaded = false;
    dropped.tokenError = std::move(m_account.tokenError);
    m_account = std::move(dropped);
  }

  void TellWhatCounts() {
    if (!m_tokenSettled || TokenRefused()) return;
    if (m_account.calls.tokenChecked) Tell(AccountAnswer::User, m_userTold);
    if (m_limitsIn) Tell(AccountAnswer::Limits, m_limitsTold);
    if (m_setsIn) Tell(AccountAnswer::Sets, m_setsTold);
  }

  void Tell(AccountAnswer answer, bool& told) {
    if (told) return;
    told = true;
    if (m_listener) m_listener(answer, m_account);
  }

  const AccountListener& m_listener;
  std::mutex m_mutex;
  Account m_account;
  bool m_tokenSettled;
  bool m_limitsIn = false;
  bool m_setsIn = false;
  bool m_userTold = false;
  bool m_limitsTold = false;
  bool m_setsTold = false;
};

}  // namespace

std::vector<CPhotoset> ListedPhotosets(const Account& account) {
  std::vector<CPhotoset> sets = account.photosets;
  sets.insert(sets.end(), account.unusablePhotosets.begin(), account.unusablePhotosets.end());
  return sets;
}

Account LoadAccount(const CFlickrSession& session, AccountSteps steps,
                    const std::atomic<bool>* cancel, const AccountListener& listener) {
  AccountArrivals arrivals(steps, listener);
  // The limits and the sets are asked without waiting for the token check: they are only wasted
  // when the token is refused, which is rare, and then they are refused as fast.
  std::vector<std::function<void()>> calls{
      [&] { arrivals.LimitsRead(session.ForAnotherThread()->GetUploadStatus()); },
      [&] {
        std::vector<CPhotoset> unusable;
        Outcome<std::vector<CPhotoset>> sets = session.ForAnotherThread()->GetPhotosets(&unusable);
        arrivals.SetsRead(std::move(sets), std::move(unusable));
      },
  };
  if (steps == AccountSteps::CheckTokenFirst)
    calls.insert(calls.begin(),
                 [&] { arrivals.TokenChecked(session.ForAnotherThread()->CheckToken()); });
  RunSideBySide(std::move(calls));
  return arrivals.Result(Cancelled(cancel));
}

}  // namespace flickr
