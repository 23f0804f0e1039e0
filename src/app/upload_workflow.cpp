#include "app/upload_workflow.h"

#include <filesystem>

#include "app/upload_notifications.h"
#include "flickr/account.h"
#include "flickr/link_formats.h"
#include "flickr/progress.h"
#include "flickr/session.h"
#include "flickr/upload.h"
#include "resources/string_table.h"
#include "settings/upload_history.h"
#include "ui/auth_dialog.h"
#include "ui/error_reasons.h"
#include "ui/skyloft_dialog.h"

namespace app {
namespace {

constexpr int IDOK = 1;

flickr::OwnerWindow MessageOwner(ui::CSkyloftDlg& dialog) {
  return dialog.m_silent ? nullptr : &dialog;
}

void TakeChoices(ui::CSkyloftDlg& dialog) {
  if (dialog.m_silent) {
    dialog.m_setChoice = dialog.m_options.setName;
  } else {
    dialog.UpdateData(true);
  }
}

flickr::PhotoDetails DetailsFrom(const ui::CSkyloftDlg& dialog) {
  flickr::PhotoDetails details;
  details.title = dialog.m_options.title;
  details.description = dialog.m_options.description;
  details.tags = dialog.m_options.tags;
  details.isFriend = dialog.m_options.friends;
  details.isFamily = dialog.m_options.family;
  details.isPublic = dialog.m_options.privacy == settings::Privacy::Private ? 0 : 1;
  return details;
}

// What the steps after an upload read of the dialog, copied: they run on a progress dialog's
// worker thread.
struct AfterUploadChoices {
  std::string setChoice;
  std::string newSetTitle;
  std::string newSetDescription;
  bool silent = false;
  settings::ClipboardChoice clipboard = settings::ClipboardChoice::None;
  std::string title;                    // the photo's, for the Markdown link
  flickr::OwnerWindow owner = nullptr;  // of the messages
};

AfterUploadChoices ChoicesOf(ui::CSkyloftDlg& dialog) {
  return {.setChoice = dialog.m_setChoice,
          .newSetTitle = dialog.m_newSetTitle,
          .newSetDescription = dialog.m_newSetDescription,
          .silent = dialog.m_silent != 0,
          .clipboard = dialog.m_options.clipboard,
          .title = dialog.m_options.title,
          .owner = MessageOwner(dialog)};
}

// The photo is on the service but not in the set the user chose, and why.
void ShowNotFiled(const flickr::CFlickrSession& session, const res::StringTable& strings,
                  const AfterUploadChoices& choices, const std::string& set,
                  const flickr::CallError& why) {
  session.ShowMessage(ui::FormatText(strings.Load(res::IDS_NOT_FILED_INTO_SET),
                                     {set, ui::ReasonText(why, strings)}),
                      {}, flickr::MessageIcon::None, choices.owner);
}

void ShowSetCreationFailure(const flickr::CFlickrSession& session, const res::StringTable& strings,
                            const AfterUploadChoices& choices, const std::string& title) {
  if (session.m_setLimitReached) {
    session.ShowMessage(ui::FormatText(strings.Load(res::IDS_SET_LIMIT_TEXT), {choices.setChoice}),
                        strings.Load(res::IDS_SET_LIMIT_CAPTION), flickr::MessageIcon::Exclamation,
                        choices.owner);
  } else {
    ShowNotFiled(session, strings, choices, title, session.m_lastError);
  }
}

// Files the photo just uploaded into the chosen set; failures are shown and the run goes on.
// The title of the set the photo went into, or nothing.
std::string FileIntoSet(flickr::CFlickrSession& session, const res::StringTable& strings,
                        const AfterUploadChoices& choices) {
  const std::string& choice = choices.setChoice;
  if (choice.empty() || choice == strings.Load(res::IDS_NO_SET)) return {};

  for (const flickr::CPhotoset& set : session.m_photosets) {
    if (set.title != choice) continue;
    if (!session.AddPhotoToPhotoset(set.id)) {
      ShowNotFiled(session, strings, choices, choice, session.m_lastError);
      return {};
    }
    return set.title;
  }

  const bool screenshots = choice == strings.Load(res::IDS_SCREENSHOTS);
  // Without the list the set may well exist: it cannot be found, and creating "Screenshots"
  // again would make a second one.
  if (session.m_photosetsError && (screenshots || choices.silent)) {
    ShowNotFiled(session, strings, choices, choice, session.m_photosetsError);
    return {};
  }
  std::string created;
  std::string title = choice;
  if (screenshots) {
    created = session.CreatePhotoset(choice, strings.Load(res::IDS_SCREENSHOTS_DESCRIPTION));
  } else if (!choices.silent) {
    title = choices.newSetTitle;
    created = session.CreatePhotoset(choices.newSetTitle, choices.newSetDescription);
  } else {
    return {};  // a saved set that no longer exists: the photo stays outside any set
  }
  if (created.empty()) {
    ShowSetCreationFailure(session, strings, choices, title);
    return {};
  }
  return title;
}

// An image that links to the photo's page, as Markdown or BBCode: the image and the page of the
// HTML snippet, with the snippet's calls. Nothing unless both were fetched.
std::string FetchImageLink(flickr::CFlickrSession& session, const AfterUploadChoices& choices) {
  if (session.GetPhotoHtml().empty() || session.m_pageUrl.empty() ||
      session.m_snippetImageUrl.empty())
    return {};
  if (choices.clipboard == settings::ClipboardChoice::BBCode)
    return flickr::BBCodeImageLink(session.m_snippetImageUrl, session.m_pageUrl);
  return flickr::MarkdownImageLink(choices.title, session.m_snippetImageUrl, session.m_pageUrl);
}

// The links of an earlier photo must not pass for this one's.
void ForgetEarlierLinks(flickr::CFlickrSession& session) {
  session.m_pageUrl.clear();
  session.m_imageUrl.clear();
  session.m_snippetImageUrl.clear();
}

// The link for the clipboard choice; nothing for "don't copy".
std::optional<std::string> FetchLink(flickr::CFlickrSession& session,
                                     const AfterUploadChoices& choices) {
  switch (choices.clipboard) {
    case settings::ClipboardChoice::None:
      return std::nullopt;
    case settings::ClipboardChoice::ImageUrl:
      return session.GetPhotoImageUrl();
    case settings::ClipboardChoice::PageUrl:
      return session.GetPhotoPageUrl();
    case settings::ClipboardChoice::HtmlForImage:
      return session.GetPhotoHtml();
    case settings::ClipboardChoice::Markdown:
    case settings::ClipboardChoice::BBCode:
      return FetchImageLink(session, choices);
  }
  return std::string();
}

// What the steps after an upload did.
struct AfterUpload {
  std::string filedSet;
  std::optional<std::string> link;  // nothing for "don't copy"; empty when it was not fetched
  bool placed = false;
  bool cancelled = false;  // the user called the steps off
};

// The session fields the steps after an upload read or write beyond the account's.
void CopyAfterUploadFields(const flickr::CFlickrSession& from, flickr::CFlickrSession& to) {
  to.m_photoId = from.m_photoId;
  to.m_setLimitReached = from.m_setLimitReached;
  to.m_newPhotosetId = from.m_newPhotosetId;
  to.m_boundary = from.m_boundary;
  to.m_pageUrl = from.m_pageUrl;
  to.m_imageUrl = from.m_imageUrl;
  to.m_htmlSnippet = from.m_htmlSnippet;
  to.m_snippetImageUrl = from.m_snippetImageUrl;
  flickr::WriteAccountFields(flickr::ReadAccountFields(from), to);
}

// The steps after the upload, as one job for a progress dialog's worker: a session of
// its own (the worker writes nothing of the program's session), the copied choices, and what the
// steps did. Only the window's thread touches the clipboard.
struct AfterUploadJob {
  AfterUploadChoices choices;
  res::StringTable strings;
  std::unique_ptr<flickr::CFlickrSession> session;
  flickr::HeldMessages held;
  flickr::IClipboard* clipboard = nullptr;
  AfterUpload done;
  bool placingTried = false;
};

std::shared_ptr<AfterUploadJob> MakeAfterUploadJob(const flickr::CFlickrSession& session,
                                                   const res::StringTable& strings,
                                                   const AfterUploadChoices& choices,
                                                   flickr::IClipboard* clipboard) {
  auto job = std::make_shared<AfterUploadJob>();
  job->choices = choices;
  job->strings = strings;
  job->clipboard = clipboard;
  auto own = std::make_unique<flickr::CFlickrSession>(session.m_apiKey, session.m_sharedSecret);
  own->m_authScheme = session.m_authScheme;
  own->m_authToken = session.m_authToken;
  own->m_authTokenSecret = session.m_authTokenSecret;
  own->m_strings = session.m_strings;
  own->m_services.messageBoxes = &job->held;
  CopyAfterUploadFields(session, *own);
  if (session.m_hInternet) {
    own->m_hInternet = std::make_unique<flickr::HttpSession>(session.m_hInternet->Limits());
    if (session.m_hConnect)
      own->m_hConnect = std::make_unique<flickr::HttpConnection>(*own->m_hInternet,
                                                                 session.m_hConnect->Endpoint());
  }
  job->session = std::move(own);
  return job;
}

bool AfterUploadWorker(flickr::WorkerContext& context) {
  const auto job = std::static_pointer_cast<AfterUploadJob>(context.userData);
  if (!job || !job->session) return false;
  flickr::CFlickrSession& session = *job->session;
  // A cancel also stops the call under way.
  if (session.m_hInternet) session.m_hInternet->WatchCancelFlag(&context.cancel);
  flickr::ReportProgress(context, job->strings.Load(res::IDS_FINISHING_UPLOAD), 100);
  job->done.filedSet = FileIntoSet(session, job->strings, job->choices);
  if (context.cancel.load()) return false;
  ForgetEarlierLinks(session);
  job->done.link = FetchLink(session, job->choices);
  if (context.cancel.load() || !job->done.link || job->done.link->empty()) return true;
  // While the dialog is still up: on Wayland without wl-copy the compositor gives the clipboard
  // only to a program with a window that has the keyboard focus, and once the dialog has closed
  // no window of the program is left.
  if (context.MayReport()) {
    flickr::ReportProgress(context, job->strings.Load(res::IDS_PLACING_LINK), 100);
    job->placingTried = context.window->RunWhileShown(
        [&job] { job->done.placed = PutTextOnClipboard(job->clipboard, *job->done.link); });
  }
  return true;
}

// The steps after the upload behind a progress dialog that stays up until the link is on the
// clipboard, so that no window waits on the service meanwhile. Cancelled there, the photo stays
// as uploaded, without set or link.
AfterUpload FinishBehindProgress(flickr::CFlickrSession& session, const res::StringTable& strings,
                                 const AfterUploadChoices& choices, flickr::IClipboard* clipboard) {
  flickr::IProgressDialogs* dialogs = session.m_services.progressDialogs;
  flickr::WorkerContext here;  // outlives the job, whose session may watch its cancel flag
  const auto job = MakeAfterUploadJob(session, strings, choices, clipboard);
  const int result =
      dialogs ? dialogs->RunProgressDialog(choices.owner, job,
                                           strings.Load(res::IDS_UPLOAD_PROGRESS_CAPTION),
                                           AfterUploadWorker)
              : flickr::kProgressNoDialog;
  if (result == flickr::kProgressCancelled) {
    ForgetEarlierLinks(session);
    return {.cancelled = true};
  }
  // No dialog, or no thread for it: the steps run here, as they would behind one.
  if (result != flickr::kProgressOk) {
    here.userData = job;
    AfterUploadWorker(here);
  }
  CopyAfterUploadFields(*job->session, session);
  for (const flickr::HeldMessage& message : job->held.messages)
    session.ShowMessage(message.text, message.caption, message.icon, choices.owner);
  AfterUpload done = std::move(job->done);
  // No window could be up for it (a dialog without one): placed now.
  if (done.link && !done.link->empty() && !job->placingTried)
    done.placed = PutTextOnClipboard(clipboard, *done.link);
  return done;
}

// A clipboard that says why it failed is reported with the link, which the user may still copy
// from the message.
void ShowClipboardFailure(ui::CSkyloftDlg& dialog, const flickr::IClipboard* clipboard,
                          const std::string& link) {
  const std::string reason = clipboard ? clipboard->LastFailure() : std::string();
  if (reason.empty()) return;
  dialog.Session().ShowMessage(
      ui::FormatText(dialog.Strings().Load(res::IDS_CLIPBOARD_FAILED), {reason, link}), {},
      flickr::MessageIcon::Exclamation, MessageOwner(dialog));
}

// Loads the account behind a progress dialog that shows the run has started; false when the
// user cancelled it. The job's result is written into the session here, on the window's thread.
bool LoadAccountData(flickr::CFlickrSession& session, flickr::AccountJob::Steps steps,
                     bool* tokenAccepted = nullptr) {
  const std::optional<flickr::AccountSnapshot> snapshot =
      flickr::LoadAccountWithProgress(session, steps);
  if (!snapshot) return false;
  flickr::ApplyAccountSnapshot(session, *snapshot);
  if (tokenAccepted) *tokenAccepted = snapshot->calls.tokenAccepted;
  return true;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// Every successful upload leaves a line in the upload history. The page address is asked for
// only when the link step did not already fetch it, and after the link was placed, so the
// clipboard never waits for it. A history that cannot be written is reported; the upload stands.
void RecordUpload(ui::CSkyloftDlg& dialog, const AfterUpload& done) {
  flickr::CFlickrSession& session = dialog.Session();
  // Not asked again of a service the user has just stopped waiting for.
  if (session.m_pageUrl.empty() && !done.cancelled) session.GetPhotoPageUrl();
  const settings::UploadOptions& options = dialog.m_options;
  const settings::UploadRecord record{
      .time = std::chrono::system_clock::now(),
      .capturePath = AbsolutePath(dialog.Services().capturePath),
      .title = options.title,
      .photoId = session.m_photoId,
      .pageUrl = session.m_pageUrl,
      .imageUrl = session.m_imageUrl.empty() ? session.m_snippetImageUrl : session.m_imageUrl,
      .setTitle = done.filedSet,
      .privacy = options.privacy,
      .friends = options.friends,
      .family = options.family,
  };
  const std::string history = settings::UploadHistoryFile(dialog.SettingsLocation());
  std::string reason;
  if (!settings::AppendUploadRecord(history, record, &reason)) {
    session.ShowMessage(
        ui::FormatText(dialog.Strings().Load(res::IDS_HISTORY_WRITE_FAILED), {history, reason}), {},
        flickr::MessageIcon::Exclamation, MessageOwner(dialog));
  }
}

// The link is fetched after the upload: a failure leaves the photo uploaded, and says so.
void ShowLinkNotFetched(ui::CSkyloftDlg& dialog) {
  const res::StringTable& strings = dialog.Strings();
  flickr::CFlickrSession& session = dialog.Session();
  session.ShowMessage(ui::FormatText(strings.Load(res::IDS_LINK_NOT_FETCHED),
                                     {ui::ReasonText(session.m_lastError, strings)}),
                      {}, flickr::MessageIcon::None, MessageOwner(dialog));
}

// A token check that failed for a reason other than the token: the user hears why, and no
// authorization is started for it. False when the token itself was not accepted.
bool TellWhyTokenWasNotChecked(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  flickr::CFlickrSession& session = dialog.Session();
  const std::string text =
      ui::TokenCheckFailureText(session.m_lastError, dialog.Strings(), services.configurationFile);
  if (text.empty()) return false;
  if (services.state && flickr::IsKeyRefused(session.m_lastError))
    services.state->keyRefused = true;
  session.ShowMessage(text, {}, flickr::MessageIcon::Error, nullptr);
  return true;
}

// The old scheme checks the token unsigned, so a wrong shared secret shows only at the first
// signed call (the set list, the upload). Then it is told like a refused key, and the run ends.
bool TellIfKeyRefused(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                      const flickr::CallError& error) {
  if (!flickr::IsKeyRefused(error)) return false;
  if (services.state) services.state->keyRefused = true;
  dialog.Session().ShowMessage(
      ui::KeyRefusedText(error, dialog.Strings(), services.configurationFile), {},
      flickr::MessageIcon::Error, MessageOwner(dialog));
  return true;
}

}  // namespace

bool PutTextOnClipboard(flickr::IClipboard* clipboard, const std::string& text) {
  return clipboard != nullptr && clipboard->PutText(text);
}

void OnUpload(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  if (dialog.m_noCapture) {
    dialog.SaveSettings();
    dialog.EndDialog(IDOK);
    return;
  }

  TakeChoices(dialog);
  flickr::CFlickrSession& session = dialog.Session();
  if (!session.UploadPhoto(dialog.Services().capturePath, DetailsFrom(dialog),
                           dialog.m_silent != 0)) {
    // The user's own Cancel needs no message.
    if (session.m_lastError.kind != flickr::ErrorKind::Cancelled &&
        !TellIfKeyRefused(dialog, services, session.m_lastError)) {
      const std::string message = ui::UploadFailureText(session.m_lastError, dialog.Strings());
      NotifyUploadFailed(dialog, services.notifications, message);
      session.ShowMessage(message, {}, flickr::MessageIcon::None, MessageOwner(dialog));
    }
    return;  // an interactive dialog stays open for another try
  }
  if (services.state) services.state->uploaded = true;

  const AfterUploadChoices choices = ChoicesOf(dialog);
  const AfterUpload done =
      FinishBehindProgress(session, dialog.Strings(), choices, services.clipboard);
  const std::optional<std::string>& link = done.link;
  if (link) {
    if (link->empty()) {
      ShowLinkNotFetched(dialog);
    } else {
      if (services.state) services.state->link = *link;
      if (!done.placed) ShowClipboardFailure(dialog, services.clipboard, *link);
    }
  }
  if (services.state) services.state->textPlaced = done.placed;
  NotifyUploaded(dialog, services.notifications, link, done.placed);
  RecordUpload(dialog, done);

  if (dialog.m_silent) return;
  // Whatever went to the clipboard, the run used the choice of showing this dialog: keep it.
  dialog.SaveSetting("dialog show");
  dialog.UpdateData(true);
  dialog.EndDialog(IDOK);
}

void UploadSilently(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  dialog.m_silent = 1;
  flickr::CFlickrSession& session = dialog.Session();
  bool tokenAccepted = false;
  // Cancelled while connecting: the user has called the run off; nothing is uploaded.
  if (!LoadAccountData(session, flickr::AccountJob::Steps::CheckTokenFirst, &tokenAccepted)) return;
  if (tokenAccepted) {
    if (TellIfKeyRefused(dialog, services, session.m_photosetsError)) return;
  } else if (TellWhyTokenWasNotChecked(dialog, services)) {
    return;  // nothing can be uploaded without the service, or with a key it refuses
  } else {
    ui::CFlickrAuthDlg authorization(session, nullptr);
    // No parent window, but whoever watches the options dialog's modal runs sees this one too.
    if (const ui::ModalHook* hook = dialog.EffectiveModalHook()) authorization.SetModalHook(*hook);
    if (authorization.DoModal() == IDOK) {
      // Kept for later runs, which would otherwise ask again every time; nothing else changes.
      dialog.StoreToken();
      if (!LoadAccountData(session, flickr::AccountJob::Steps::LimitsAndSets)) return;
    }
  }
  OnUpload(dialog, services);
}

}  // namespace app
