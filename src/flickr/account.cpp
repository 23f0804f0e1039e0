// Loading the user's account (token check, upload limits, sets) as one job with its own copy of
// what the calls need, and writing the result into the session on the window's thread.

#include "flickr/account.h"

#include "flickr/progress.h"

namespace flickr {
namespace {

// The silent run's job and its result, shared with the progress dialog's worker. The result is
// read only after the dialog ended because the worker returned.
struct ProgressAccountTask {
  explicit ProgressAccountTask(AccountJob accountJob) : job(std::move(accountJob)) {}
  AccountJob job;
  AccountSnapshot snapshot;
};

bool AccountWorker(WorkerContext& context) {
  const auto task = std::static_pointer_cast<ProgressAccountTask>(context.userData);
  if (!task) return false;
  const std::string connecting = task->job.Strings().Load(res::IDS_CONNECTING);
  if (context.MayReport()) context.window->Send(UPM_SETSTATUS, 0, &connecting);
  task->snapshot = task->job.Run(context.cancel);
  return true;
}

}  // namespace

AccountSnapshot ReadAccountFields(const CFlickrSession& session) {
  AccountSnapshot fields;
  fields.userNsid = session.m_userNsid;
  fields.userName = session.m_userName;
  fields.fullName = session.m_fullName;
  fields.perms = session.m_perms;
  fields.bandwidthUsed = session.m_bandwidthUsed;
  fields.bandwidthMax = session.m_bandwidthMax;
  fields.fileSizeMax = session.m_fileSizeMax;
  fields.photosets = session.m_photosets;
  fields.photosetCount = session.m_photosetCount;
  fields.errorCode = session.m_errorCode;
  fields.errorMessage = session.m_errorMessage;
  fields.lastError = session.m_lastError;
  fields.photosetsError = session.m_photosetsError;
  return fields;
}

void WriteAccountFields(const AccountSnapshot& snapshot, CFlickrSession& session) {
  session.m_userNsid = snapshot.userNsid;
  session.m_userName = snapshot.userName;
  session.m_fullName = snapshot.fullName;
  session.m_perms = snapshot.perms;
  session.m_bandwidthUsed = snapshot.bandwidthUsed;
  session.m_bandwidthMax = snapshot.bandwidthMax;
  session.m_fileSizeMax = snapshot.fileSizeMax;
  session.m_photosets = snapshot.photosets;
  session.m_photosetCount = snapshot.photosetCount;
  session.m_errorCode = snapshot.errorCode;
  session.m_errorMessage = snapshot.errorMessage;
  session.m_lastError = snapshot.lastError;
  session.m_photosetsError = snapshot.photosetsError;
}

AccountJob::AccountJob(const CFlickrSession& session, Steps steps)
    : m_steps(steps),
      m_apiKey(session.m_apiKey),
      m_sharedSecret(session.m_sharedSecret),
      m_authScheme(session.m_authScheme),
      m_authToken(session.m_authToken),
      m_authTokenSecret(session.m_authTokenSecret),
      m_strings(session.m_strings),
      m_start(ReadAccountFields(session)) {
  if (session.m_hInternet) m_limits = session.m_hInternet->Limits();
  if (session.m_hConnect) m_endpoint = session.m_hConnect->Endpoint();
}

AccountSnapshot AccountJob::Run(const std::atomic<bool>& cancel) const {
  CFlickrSession own(m_apiKey, m_sharedSecret);
  own.m_authScheme = m_authScheme;
  own.m_authToken = m_authToken;
  own.m_authTokenSecret = m_authTokenSecret;
  own.m_strings = m_strings;
  HeldMessages held;
  own.m_services.messageBoxes = &held;
  WriteAccountFields(m_start, own);
  own.m_hInternet = std::make_unique<HttpSession>(m_limits);
  own.m_hInternet->WatchCancelFlag(&cancel);
  if (m_endpoint) own.m_hConnect = std::make_unique<HttpConnection>(*own.m_hInternet, *m_endpoint);

  AccountCalls calls;
  bool authorized = true;
  if (m_steps == Steps::CheckTokenFirst) {
    calls.tokenChecked = true;
    authorized = calls.tokenAccepted = own.CheckToken();
  }
  if (authorized && !cancel.load()) {
    calls.limitsAsked = true;
    calls.limitsLoaded = own.GetUploadStatus();
  }
  if (authorized && !cancel.load()) {
    calls.setsAsked = true;
    calls.setsLoaded = own.GetPhotosets();
  }
  calls.cancelled = cancel.load();

  AccountSnapshot snapshot = ReadAccountFields(own);
  snapshot.calls = calls;
  snapshot.messages = std::move(held.messages);
  return snapshot;
}

void ApplyAccountSnapshot(CFlickrSession& session, const AccountSnapshot& snapshot) {
  WriteAccountFields(snapshot, session);
  for (const HeldMessage& message : snapshot.messages)
    session.ShowMessage(message.text, message.caption, message.icon);
}

std::optional<AccountSnapshot> LoadAccountWithProgress(const CFlickrSession& session,
                                                       AccountJob::Steps steps) {
  auto task = std::make_shared<ProgressAccountTask>(AccountJob(session, steps));
  if (session.m_services.progressDialogs) {
    const int result = session.m_services.progressDialogs->RunProgressDialog(
        nullptr, task, session.m_strings.Load(res::IDS_UPLOAD_PROGRESS_CAPTION), AccountWorker);
    if (result == kProgressOk) return task->snapshot;
    if (result == kProgressCancelled) return std::nullopt;
  }
  // No dialog could show the wait: the job runs here, as it would behind one.
  const std::atomic<bool> never{false};
  return task->job.Run(never);
}

}  // namespace flickr
