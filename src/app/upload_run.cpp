#include "app/upload_run.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/upload_notifications.h"
#include "flickr/capture_check.h"
#include "resources/string_table.h"
#include "settings/upload_history.h"
#include "ui/auth_dialog.h"
#include "ui/error_reasons.h"
#include "ui/skyloft_dialog.h"

namespace app {
namespace {

constexpr int IDOK = 1;

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

}  // namespace

UploadRun::UploadRun(ui::CSkyloftDlg& dialog, WorkflowServices services)
    : m_dialog(dialog), m_services(std::move(services)) {}

int UploadRun::ExitStatus() const {
  // A key the service refuses is a configuration fault, whatever else happened.
  if (m_outcome.keyRefused || flickr::IsKeyRefused(m_dialog.Run().account.tokenError))
    return kExitConfiguration;
  return m_dialog.m_noCapture || m_outcome.uploaded ? kExitDone : kExitNoUpload;
}

ui::OwnerWindow UploadRun::Owner() const {
  return m_dialog.m_silent ? nullptr : &m_dialog;
}

ProgressPlace UploadRun::Progress() const {
  return {.dialogs = m_services.progressDialogs,
          .owner = Owner(),
          .caption = m_dialog.Strings().Load(res::IDS_UPLOAD_PROGRESS_CAPTION)};
}

void UploadRun::ShowFailure(const std::string& text, const std::string& caption) const {
  if (m_services.messageBoxes)
    m_services.messageBoxes->ShowMessage(text, caption, ui::MessageIcon::Error, Owner());
}

bool UploadRun::LoadAccount(flickr::AccountSteps steps) {
  ui::RunState& run = m_dialog.Run();
  std::optional<flickr::Account> account = LoadAccountBehindProgress(Progress(), run, steps);
  if (!account) return false;
  // A grant just obtained named its user; the load did not check it again.
  if (steps == flickr::AccountSteps::LimitsAndSets) account->user = run.account.user;
  run.account = std::move(*account);
  return true;
}

void UploadRun::TakeChoices() {
  if (m_dialog.m_silent) {
    m_dialog.m_setChoice = m_dialog.m_options.setName;
  } else {
    m_dialog.UpdateData(true);
  }
}

flickr::PhotoDetails UploadRun::Details() const {
  const settings::UploadOptions& options = m_dialog.m_options;
  flickr::PhotoDetails details;
  details.title = options.title;
  details.description = options.description;
  details.tags = options.tags;
  details.isFriend = options.friends;
  details.isFamily = options.family;
  details.isPublic = options.privacy == settings::Privacy::Private ? 0 : 1;
  details.contentType = static_cast<std::int32_t>(options.contentType);
  details.hidden = static_cast<std::int32_t>(options.searchVisibility);
  details.safetyLevel = static_cast<std::int32_t>(options.safetyLevel);
  return details;
}

AfterUploadChoices UploadRun::ChoicesFor(const std::string& photoId) const {
  const ui::RunState& run = m_dialog.Run();
  return {.photoId = photoId,
          .setChoice = m_dialog.m_setChoice,
          .newSetTitle = m_dialog.m_newSetTitle,
          .newSetDescription = m_dialog.m_newSetDescription,
          .silent = m_dialog.m_silent != 0,
          .clipboard = m_dialog.m_options.clipboard,
          .title = m_dialog.m_options.title,
          .photosets = run.account.photosets,
          .photosetsError = run.account.photosetsError,
          .unusablePhotosets = run.account.unusablePhotosets};
}

void UploadRun::TellNotUploaded(const std::string& message) {
  NotifyUploadFailed(m_dialog, m_services.notifications, message);
  ShowFailure(message);
}

bool UploadRun::TellIfKeyRefused(const flickr::CallError& error) {
  if (!flickr::IsKeyRefused(error)) return false;
  m_outcome.keyRefused = true;
  TellNotUploaded(ui::KeyRefusedText(error, m_dialog.Strings(), m_services.configurationFile));
  return true;
}

bool UploadRun::TellWhyTokenWasNotChecked() {
  const flickr::CallError& error = m_dialog.Run().account.tokenError;
  const std::string text =
      ui::TokenCheckFailureText(error, m_dialog.Strings(), m_services.configurationFile);
  if (text.empty()) return false;
  if (flickr::IsKeyRefused(error)) m_outcome.keyRefused = true;
  TellNotUploaded(text);
  return true;
}

bool UploadRun::TellIfCaptureRefused() {
  // Of several, each is checked as its turn comes, and one that cannot go is told with the rest.
  if (IsBatch()) return false;
  const Capture capture = TheCapture();
  const flickr::CaptureCheck check =
      flickr::CheckCapture(capture.path, flickr::UploadLimitBytes(m_dialog.Run().account.status),
                           m_dialog.Strings(), capture.name);
  if (check.Passed()) return false;
  TellUploadFailed({.kind = flickr::ErrorKind::CaptureRefused, .detail = check.message});
  return true;
}

void UploadRun::TellUploadFailed(const flickr::CallError& error) {
  // The user's own Cancel needs no message, unless it came too late to be sure of: once every
  // byte has gone out, the service may store the photo whatever the program does.
  if (error.kind == flickr::ErrorKind::Cancelled) {
    if (error.bodySent && m_services.messageBoxes)
      m_services.messageBoxes->ShowMessage(
          m_dialog.Strings().Load(res::IDS_CANCELLED_AFTER_SENDING), {},
          ui::MessageIcon::Information, Owner());
    return;
  }
  if (TellIfKeyRefused(error)) return;
  const ui::UploadSizes sizes =
      ui::UploadSizesOf(m_dialog.Services().capturePath, m_dialog.Run().account.status);
  std::string text = ui::UploadFailureText(error, m_dialog.Strings(), sizes);
  // Tried again already: the user knows that the trouble lasted, not a blip.
  if (error.attempts > 1) {
    text += "\n\n" + ui::FormatText(m_dialog.Strings().Load(res::IDS_TRIED_TIMES),
                                    {std::to_string(error.attempts)});
  }
  TellNotUploaded(text);
}

void UploadRun::ShowNotFiled(const AfterUpload& done) const {
  if (done.notFiledSet.empty()) return;
  const res::StringTable& strings = m_dialog.Strings();
  if (done.setLimitReached) {
    ShowFailure(ui::FormatText(strings.Load(res::IDS_SET_LIMIT_TEXT), {m_dialog.m_setChoice}),
                strings.Load(res::IDS_SET_LIMIT_CAPTION));
    return;
  }
  ShowFailure(ui::FormatText(strings.Load(res::IDS_NOT_FILED_INTO_SET),
                             {done.notFiledSet, ui::ReasonText(done.setError, strings)}));
}

void UploadRun::ShowClipboardFailure(const std::string& link) const {
  // A clipboard that says why it failed is reported with the link, which the user may still copy
  // from the message.
  const std::string reason =
      m_services.clipboard ? m_services.clipboard->LastFailure() : std::string();
  if (reason.empty()) return;
  ShowFailure(ui::FormatText(m_dialog.Strings().Load(res::IDS_CLIPBOARD_FAILED), {reason, link}));
}

void UploadRun::TellAfterUpload(const AfterUpload& done) {
  ShowNotFiled(done);
  const std::optional<std::string>& link = done.link;
  if (link && !done.cancelled) {
    if (link->empty()) {
      // The link is fetched after the upload: a failure leaves the photo uploaded, and says so.
      const res::StringTable& strings = m_dialog.Strings();
      ShowFailure(ui::FormatText(strings.Load(res::IDS_LINK_NOT_FETCHED),
                                 {ui::ReasonText(done.linkError, strings)}));
    } else {
      m_outcome.link = *link;
      if (!done.placed) ShowClipboardFailure(*link);
    }
  }
  m_outcome.textPlaced = done.placed;
  NotifyUploaded(m_dialog, m_services.notifications, link, done.placed, done.pageUrl);
}

void UploadRun::RecordUpload(const std::string& photoId, const AfterUpload& done,
                             const std::string& captureName) {
  const settings::UploadOptions& options = m_dialog.m_options;
  const settings::UploadRecord record{
      .time = std::chrono::system_clock::now(),
      .capturePath = captureName,
      .title = options.title,
      .photoId = photoId,
      .pageUrl = done.pageUrl,
      .imageUrl = done.imageUrl,
      .setTitle = done.filedSet,
      .privacy = options.privacy,
      .friends = options.friends,
      .family = options.family,
  };
  const std::string history = settings::UploadHistoryFile(m_dialog.SettingsLocation());
  std::string reason;
  if (!settings::AppendUploadRecord(history, record, &reason)) {
    ShowFailure(
        ui::FormatText(m_dialog.Strings().Load(res::IDS_HISTORY_WRITE_FAILED), {history, reason}));
  }
}

void UploadRun::OnUpload() {
  if (m_dialog.m_noCapture) {
    m_dialog.SaveSettings();
    m_dialog.EndDialog(IDOK);
    return;
  }

  TakeChoices();
  if (IsBatch()) {
    UploadBatch();
    return;
  }
  // Checked again with the account's own limit, and since the dialog opened the file may have
  // changed: nothing the service would refuse is sent.
  if (TellIfCaptureRefused()) return;
  const flickr::Outcome<std::string> photoId =
      UploadBehindProgress(Progress(), m_dialog.Run(), m_dialog.Services().capturePath, Details());
  if (!photoId) {
    TellUploadFailed(photoId.Error());
    return;  // an interactive dialog stays open for another try
  }
  m_outcome.uploaded = true;

  const AfterUpload done =
      FinishBehindProgress(Progress(), m_dialog.Run(), ChoicesFor(*photoId), m_services.clipboard);
  TellAfterUpload(done);
  RecordUpload(*photoId, done, TheCapture().name);

  if (m_dialog.m_silent) return;
  // Whatever went to the clipboard, the run used the choice of showing this dialog: keep it.
  m_dialog.SaveSetting("dialog show");
  m_dialog.UpdateData(true);
  m_dialog.EndDialog(IDOK);
}

Capture UploadRun::TheCapture() const {
  if (m_captures.size() == 1) return m_captures.front();
  const std::string& path = m_dialog.Services().capturePath;
  return {.path = path, .name = AbsolutePath(path)};
}

std::string UploadRun::WhyNotUploaded(const CaptureOutcome& capture) const {
  const res::StringTable& strings = m_dialog.Strings();
  // The checks' sentence names the capture and says it all; a refusal of the service's own says
  // what it means for this capture, as it does when one capture is sent.
  std::string why = capture.error.kind == flickr::ErrorKind::CaptureRefused
                        ? capture.error.detail
                        : ui::ReasonText(capture.error, strings);
  if (const std::optional<std::string> sentence = ui::UploadRefusalSentence(
          capture.error, strings,
          ui::UploadSizesOf(capture.capture.path, m_dialog.Run().account.status)))
    why = *sentence;
  return ui::FormatText(strings.Load(res::IDS_BATCH_NOT_UPLOADED_ONE), {capture.capture.name, why});
}

void UploadRun::TellBatchOutcome(const BatchOutcome& batch) {
  std::size_t uploaded = 0;
  std::vector<std::string> reasons;
  const CaptureOutcome* keyRefused = nullptr;
  for (const CaptureOutcome& capture : batch.captures) {
    if (capture.photoId) {
      ++uploaded;
    } else if (flickr::IsKeyRefused(capture.error)) {
      keyRefused = &capture;
    } else if (capture.error.kind != flickr::ErrorKind::Cancelled) {
      reasons.push_back(WhyNotUploaded(capture));
    }
  }
  m_outcome.uploaded = uploaded == m_captures.size();
  m_outcome.link = batch.links;
  m_outcome.textPlaced = batch.placed;
  // The service refuses every capture with a key it refuses: that is all there is to say.
  if (keyRefused && TellIfKeyRefused(keyRefused->error)) return;
  // The user's own Cancel needs no word; a failure does, where nobody watches a window.
  if (uploaded > 0 || (!reasons.empty() && m_dialog.m_silent))
    NotifyBatchUploaded(m_dialog, m_services.notifications,
                        {.uploaded = uploaded,
                         .count = m_captures.size(),
                         .links = batch.links,
                         .placed = batch.placed,
                         .notUploaded = reasons});
  if (!reasons.empty()) {
    std::string list;
    for (const std::string& reason : reasons) list += (list.empty() ? "" : "\r\n\r\n") + reason;
    ShowFailure(ui::FormatText(
        m_dialog.Strings().Load(res::IDS_BATCH_NOT_UPLOADED),
        {std::to_string(m_captures.size() - uploaded), std::to_string(m_captures.size()), list}));
  }
  TellStepsAfterUploads(batch);
}

// What the steps after the uploads could not do is the same for each: told once.
void UploadRun::TellStepsAfterUploads(const BatchOutcome& batch) const {
  for (const CaptureOutcome& capture : batch.captures) {
    if (capture.done.notFiledSet.empty()) continue;
    ShowNotFiled(capture.done);
    break;
  }
  const res::StringTable& strings = m_dialog.Strings();
  for (const CaptureOutcome& capture : batch.captures) {
    const AfterUpload& done = capture.done;
    if (!done.link || !done.link->empty() || done.cancelled) continue;
    ShowFailure(ui::FormatText(strings.Load(res::IDS_LINK_NOT_FETCHED),
                               {ui::ReasonText(done.linkError, strings)}));
    break;
  }
  if (!batch.links.empty() && !batch.placed && !batch.cancelled) ShowClipboardFailure(batch.links);
}

void UploadRun::UploadBatch() {
  const BatchOutcome batch = UploadEachBehindProgress(
      Progress(), m_dialog.Run(), m_captures, Details(), ChoicesFor({}), m_services.clipboard);
  TellBatchOutcome(batch);
  bool any = false;
  for (const CaptureOutcome& capture : batch.captures) {
    if (!capture.photoId) continue;
    any = true;
    RecordUpload(*capture.photoId, capture.done, capture.capture.name);
  }
  // Nothing went: an interactive dialog stays open for another try, as after a single failure.
  if (m_dialog.m_silent || !any) return;
  m_dialog.SaveSetting("dialog show");
  m_dialog.UpdateData(true);
  m_dialog.EndDialog(IDOK);
}

void UploadRun::UploadSilently() {
  m_dialog.m_silent = 1;
  // A capture that cannot be uploaded is told at once, before the user waits for the service or
  // is asked to authorize; the limit is the service's own until the account says its own.
  if (TellIfCaptureRefused()) return;
  // Cancelled while connecting: the user has called the run off; nothing is uploaded.
  if (!LoadAccount(flickr::AccountSteps::CheckTokenFirst)) return;
  const flickr::Account& account = m_dialog.Run().account;
  if (account.calls.tokenAccepted) {
    if (TellIfKeyRefused(account.photosetsError)) return;
  } else if (TellWhyTokenWasNotChecked()) {
    return;  // nothing can be uploaded without the service, or with a key it refuses
  } else {
    ui::CFlickrAuthDlg authorization(m_dialog.Run(), {m_services.messageBoxes, m_services.webPages},
                                     nullptr);
    // No parent window, but whoever watches the options dialog's modal runs sees this one too.
    if (const ui::ModalHook* hook = m_dialog.EffectiveModalHook())
      authorization.SetModalHook(*hook);
    if (authorization.DoModal() != IDOK) {
      // The service has just refused the stored token: an upload with it would only be refused.
      TellNotUploaded(m_dialog.Strings().Load(res::IDS_NOT_AUTHORIZED_NOT_UPLOADED));
      return;
    }
    // Kept for later runs, which would otherwise ask again every time; nothing else changes.
    m_dialog.StoreToken();
    if (!LoadAccount(flickr::AccountSteps::LimitsAndSets)) return;
  }
  OnUpload();
}

}  // namespace app
