#pragma once

// The user's account as the options dialog and the silent run need it before an upload: whether
// the stored token is still good and whose it is, the upload limits, and the sets. Loading it
// takes up to three calls to the service, so it runs as one job off the window's thread. The job
// works on its own copy of what the calls need and returns a snapshot; only the window's thread
// writes the snapshot into the session.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flickr/http.h"
#include "flickr/platform.h"
#include "flickr/session.h"
#include "resources/string_table.h"

namespace flickr {

// A message a call would have shown, kept for the window's thread to show.
struct HeldMessage {
  std::string text;
  std::string caption;
  MessageIcon icon = MessageIcon::None;
};

// Keeps the messages of a session that works off the window's thread for that thread; message
// boxes belong to it.
class HeldMessages : public IMessageBoxes {
 public:
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                   OwnerWindow) override {
    messages.push_back({text, caption, icon});
  }
  std::vector<HeldMessage> messages;
};

// The calls a job made and how each went: the token check (skipped for a token the user has just
// granted), then the limits and the sets, which only follow an accepted token.
struct AccountCalls {
  bool tokenChecked = false;
  bool tokenAccepted = false;
  bool limitsAsked = false;
  bool limitsLoaded = false;
  bool setsAsked = false;
  bool setsLoaded = false;
  // The job was called off before it finished; the fields hold what it had by then.
  bool cancelled = false;

  bool operator==(const AccountCalls&) const = default;
};

// The session's fields that checkToken, getUploadStatus and getList write, with what the job did.
struct AccountSnapshot {
  AccountCalls calls;

  std::string userNsid;
  std::string userName;
  std::string fullName;
  std::string perms;
  std::string bandwidthUsed;
  std::string bandwidthMax;
  std::string fileSizeMax;
  std::vector<CPhotoset> photosets;
  std::int32_t photosetCount = 0;
  // The last service error, as the calls left it (a call that fails on the service's word sets
  // it; one that does not leaves it).
  std::string errorCode;
  std::string errorMessage;
  // Why the last call failed, and why the set list could not be read.
  CallError lastError;
  CallError photosetsError;

  // What the calls would have shown, in order.
  std::vector<HeldMessage> messages;
};

// The snapshot's fields as the session holds them now (the job starts from them, so fields that
// no call touches come back unchanged), and the snapshot's fields written into the session.
AccountSnapshot ReadAccountFields(const CFlickrSession& session);
void WriteAccountFields(const AccountSnapshot& snapshot, CFlickrSession& session);

// One load of the account, made on the window's thread from the session and run on any thread.
// It holds copies only: the session may change or go while the job runs.
class AccountJob {
 public:
  enum class Steps {
    CheckTokenFirst,  // checkToken; the limits and the sets when the token is accepted
    LimitsAndSets,    // the token was just granted: only the limits and the sets
  };

  AccountJob(const CFlickrSession& session, Steps steps);

  // Runs the calls on a session of the job's own. Once cancel is set the call under way fails
  // promptly and no further call starts; cancel must outlive the run.
  AccountSnapshot Run(const std::atomic<bool>& cancel) const;

  Steps WhichSteps() const { return m_steps; }
  const res::StringTable& Strings() const { return m_strings; }

 private:
  Steps m_steps;
  std::string m_apiKey;
  std::string m_sharedSecret;
  AuthScheme m_authScheme;
  std::string m_authToken;
  std::string m_authTokenSecret;
  res::StringTable m_strings;
  HttpLimits m_limits;
  std::optional<ApiEndpoint> m_endpoint;
  AccountSnapshot m_start;
};

// Writes the snapshot into the session and shows the messages the calls held back (as the calls
// themselves would have shown them). Call on the window's thread.
void ApplyAccountSnapshot(CFlickrSession& session, const AccountSnapshot& snapshot);

// The silent run's account load: the job runs behind a progress dialog without an owner that
// says it is connecting and can be cancelled from the start. Nothing when the user cancelled.
// Without a progress dialog service, or when the dialog cannot run, the job runs on this thread.
std::optional<AccountSnapshot> LoadAccountWithProgress(const CFlickrSession& session,
                                                       AccountJob::Steps steps);

}  // namespace flickr
