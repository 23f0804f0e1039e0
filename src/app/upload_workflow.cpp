#include "app/upload_workflow.h"

#include <atomic>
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

ui::OwnerWindow MessageOwner(ui::CSkyloftDlg& dialog) {
  return dialog.m_silent ? nullptr : &dialog;
}

void ShowMessage(ui::CSkyloftDlg& dialog, const WorkflowServices& services, const std::string& text,
                 const std::string& caption = {}, ui::MessageIcon icon = ui::MessageIcon::None) {
  if (services.messageBoxes)
    services.messageBoxes->ShowMessage(text, caption, icon, MessageOwner(dialog));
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

// Runs a worker behind a progress dialog owned by the options dialog's window (none in a silent
// run); a flickr::ProgressResult.
int RunBehindProgress(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                      std::shared_ptr<void> job, flickr::WorkerFunction worker) {
  if (!services.progressDialogs) return flickr::kProgressNoDialog;
  return services.progressDialogs->RunProgressDialog(
      MessageOwner(dialog), std::move(job), dialog.Strings().Load(res::IDS_UPLOAD_PROGRESS_CAPTION),
      std::move(worker));
}

// What the steps after an upload need, copied: they run on a progress dialog's worker thread.
struct AfterUploadChoices {
  std::string photoId;
  std::string setChoice;
  std::string newSetTitle;
  std::string newSetDescription;
  bool silent = false;
  settings::ClipboardChoice clipboard = settings::ClipboardChoice::None;
  std::string title;  // the photo's, for the Markdown link
  // The account's sets as the dialog listed them, and why they could not be listed.
  std::vector<flickr::CPhotoset> photosets;
  flickr::CallError photosetsError;
};

AfterUploadChoices ChoicesOf(ui::CSkyloftDlg& dialog, const std::string& photoId) {
  const ui::RunState& run = dialog.Run();
  return {.photoId = photoId,
          .setChoice = dialog.m_setChoice,
          .newSetTitle = dialog.m_newSetTitle,
          .newSetDescription = dialog.m_newSetDescription,
          .silent = dialog.m_silent != 0,
          .clipboard = dialog.m_options.clipboard,
          .title = dialog.m_options.title,
          .photosets = run.account.photosets,
          .photosetsError = run.account.photosetsError};
}

// What the steps after an upload did, for the window's thread to tell the user.
struct AfterUpload {
  std::string filedSet;
  // The set the photo did not go into, and why (kind None: it was not meant for one).
  std::string notFiledSet;
  flickr::CallError setError;
  bool setLimitReached = false;
  std::optional<std::string> link;  // nothing for "don't copy"; empty when it was not fetched
  flickr::CallError linkError;
  std::string pageUrl;
  std::string imageUrl;
  bool placed = false;
  bool placingTried = false;
  bool cancelled = false;  // the user called the steps off
};

// Files the photo into the chosen set; the title of the set it went into, or nothing (the reason
// then stands in done).
void FileIntoSet(const flickr::CFlickrSession& client, const res::StringTable& strings,
                 const AfterUploadChoices& choices, AfterUpload& done) {
  const std::string& choice = choices.setChoice;
  if (choice.empty() || choice == strings.Load(res::IDS_NO_SET)) return;
  auto failed = [&done](const std::string& set, const flickr::CallError& why) {
    done.notFiledSet = set;
    done.setError = why;
  };

  for (const flickr::CPhotoset& set : choices.photosets) {
    if (set.title != choice) continue;
    if (flickr::Outcome<void> added = client.AddPhotoToPhotoset(set.id, choices.photoId); !added) {
      failed(choice, added.Error());
      return;
    }
    done.filedSet = set.title;
    return;
  }

  const bool screenshots = choice == strings.Load(res::IDS_SCREENSHOTS);
  // Without the list the set may well exist: it cannot be found, and creating "Screenshots"
  // again would make a second one.
  if (choices.photosetsError && (screenshots || choices.silent)) {
    failed(choice, choices.photosetsError);
    return;
  }
  std::string title = choice;
  std::string description;
  if (screenshots) {
    description = strings.Load(res::IDS_SCREENSHOTS_DESCRIPTION);
  } else if (!choices.silent) {
    title = choices.newSetTitle;
    description = choices.newSetDescription;
  } else {
    return;  // a saved set that no longer exists: the photo stays outside any set
  }
  const flickr::Outcome<std::string> created =
      client.CreatePhotoset(title, description, choices.photoId);
  if (!created) {
    const flickr::CallError& error = created.Error();
    done.setLimitReached = error.kind == flickr::ErrorKind::Service && error.serviceCode == "3";
    failed(title, error);
    return;
  }
  done.filedSet = title;
}

// The link for the clipboard choice; nothing for "don't copy", empty when it could not be
// fetched (the reason then stands in done). The page and image addresses it fetched on the way
// are kept for the history.
std::optional<std::string> FetchLink(const flickr::CFlickrSession& client,
                                     const AfterUploadChoices& choices, AfterUpload& done) {
  const std::string& photoId = choices.photoId;
  auto text = [&done](flickr::Outcome<std::string> outcome, std::string& keep) {
    if (!outcome) {
      done.linkError = outcome.Error();
      return std::string();
    }
    keep = *outcome;
    return *outcome;
  };
  switch (choices.clipboard) {
    case settings::ClipboardChoice::None:
      return std::nullopt;
    case settings::ClipboardChoice::ImageUrl:
      return text(client.GetPhotoImageUrl(photoId), done.imageUrl);
    case settings::ClipboardChoice::PageUrl:
      return text(client.GetPhotoPageUrl(photoId), done.pageUrl);
    case settings::ClipboardChoice::HtmlForImage:
    case settings::ClipboardChoice::Markdown:
    case settings::ClipboardChoice::BBCode:
      break;
  }
  const flickr::Outcome<flickr::HtmlSnippet> snippet = client.GetPhotoHtml(photoId);
  if (!snippet) {
    done.linkError = snippet.Error();
    return std::string();
  }
  done.pageUrl = snippet->pageUrl;
  done.imageUrl = snippet->imageUrl;
  // An image that links to the photo's page, as Markdown or BBCode: the snippet's image and page.
  if (choices.clipboard == settings::ClipboardChoice::BBCode)
    return flickr::BBCodeImageLink(snippet->imageUrl, snippet->pageUrl);
  if (choices.clipboard == settings::ClipboardChoice::Markdown)
    return flickr::MarkdownImageLink(choices.title, snippet->imageUrl, snippet->pageUrl);
  return snippet->html;
}

// The steps after the upload, as one job for a progress dialog's worker: the run's inputs to make
// a client of its own, the copied choices, and what the steps did. Only the window's thread
// touches the clipboard.
struct AfterUploadJob {
  ui::RunState run;
  AfterUploadChoices choices;
  desktop::IClipboard* clipboard = nullptr;
  AfterUpload done;
  // Set when the worker starts: a worker that ran is never run again.
  std::atomic<bool> started{false};
};

bool AfterUploadWorker(flickr::WorkerContext& context) {
  const auto job = std::static_pointer_cast<AfterUploadJob>(context.userData);
  if (!job || job->started.exchange(true)) return false;
  // A cancel also stops the call under way.
  const std::unique_ptr<flickr::CFlickrSession> client = job->run.Client(&context.cancel);
  const res::StringTable& strings = job->run.strings;
  AfterUpload& done = job->done;
  flickr::ReportProgress(context, strings.Load(res::IDS_FINISHING_UPLOAD), 100);
  FileIntoSet(*client, strings, job->choices, done);
  if (context.cancel.load()) return false;
  done.link = FetchLink(*client, job->choices, done);
  if (context.cancel.load()) return true;
  // While the dialog is still up: on Wayland without wl-copy the compositor gives the clipboard
  // only to a program with a window that has the keyboard focus, and once the dialog has closed
  // no window of the program is left.
  if (done.link && !done.link->empty() && context.MayReport()) {
    flickr::ReportProgress(context, strings.Load(res::IDS_PLACING_LINK), 100);
    done.placingTried = context.window->RunWhileShown(
        [&job] { job->done.placed = PutTextOnClipboard(job->clipboard, *job->done.link); });
  }
  // The history keeps the photo's page; asked for only when the link step did not fetch it, and
  // after the link was placed, so the clipboard never waits for it.
  if (done.pageUrl.empty() && !context.cancel.load()) {
    if (flickr::Outcome<std::string> page = client->GetPhotoPageUrl(job->choices.photoId))
      done.pageUrl = *page;
  }
  return true;
}

// The steps after the upload behind a progress dialog that stays up until the link is on the
// clipboard, so that no window waits on the service meanwhile. Cancelled there, the photo stays
// as uploaded, without set or link.
AfterUpload FinishBehindProgress(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                                 const AfterUploadChoices& choices) {
  auto job = std::make_shared<AfterUploadJob>();
  job->run = dialog.Run();
  job->choices = choices;
  job->clipboard = services.clipboard;
  const int result = RunBehindProgress(dialog, services, job, AfterUploadWorker);
  if (result == flickr::kProgressCancelled) return {.cancelled = true};
  // No dialog could show the steps: they run here, as they would behind one. A worker that ran
  // is not run again, whatever it returned.
  if (!job->started.load()) {
    flickr::WorkerContext here;
    here.userData = job;
    AfterUploadWorker(here);
  }
  AfterUpload done = std::move(job->done);
  // No window could be up for it (a dialog without one): placed now.
  if (done.link && !done.link->empty() && !done.placingTried)
    done.placed = PutTextOnClipboard(services.clipboard, *done.link);
  return done;
}

// The photo is on the service but not in the set the user chose, and why.
void ShowNotFiled(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                  const AfterUpload& done) {
  if (done.notFiledSet.empty()) return;
  const res::StringTable& strings = dialog.Strings();
  if (done.setLimitReached) {
    ShowMessage(dialog, services,
                ui::FormatText(strings.Load(res::IDS_SET_LIMIT_TEXT), {dialog.m_setChoice}),
                strings.Load(res::IDS_SET_LIMIT_CAPTION), ui::MessageIcon::Exclamation);
    return;
  }
  ShowMessage(dialog, services,
              ui::FormatText(strings.Load(res::IDS_NOT_FILED_INTO_SET),
                             {done.notFiledSet, ui::ReasonText(done.setError, strings)}));
}

// A clipboard that says why it failed is reported with the link, which the user may still copy
// from the message.
void ShowClipboardFailure(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                          const std::string& link) {
  const std::string reason = services.clipboard ? services.clipboard->LastFailure() : std::string();
  if (reason.empty()) return;
  ShowMessage(dialog, services,
              ui::FormatText(dialog.Strings().Load(res::IDS_CLIPBOARD_FAILED), {reason, link}), {},
              ui::MessageIcon::Exclamation);
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// Every successful upload leaves a line in the upload history. A history that cannot be written
// is reported; the upload stands.
void RecordUpload(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                  const std::string& photoId, const AfterUpload& done) {
  const settings::UploadOptions& options = dialog.m_options;
  const settings::UploadRecord record{
      .time = std::chrono::system_clock::now(),
      .capturePath = AbsolutePath(dialog.Services().capturePath),
      .title = options.title,
      .photoId = photoId,
      .pageUrl = done.pageUrl,
      .imageUrl = done.imageUrl,
      .setTitle = done.filedSet,
      .privacy = options.privacy,
      .friends = options.friends,
      .family = options.family,
  };
  const std::string history = settings::UploadHistoryFile(dialog.SettingsLocation());
  std::string reason;
  if (!settings::AppendUploadRecord(history, record, &reason)) {
    ShowMessage(
        dialog, services,
        ui::FormatText(dialog.Strings().Load(res::IDS_HISTORY_WRITE_FAILED), {history, reason}), {},
        ui::MessageIcon::Exclamation);
  }
}

// The silent run's account load, shared with the progress dialog's worker. The account is read
// only after the dialog ended because the worker returned.
struct AccountTask {
  ui::RunState run;
  flickr::AccountSteps steps = flickr::AccountSteps::CheckTokenFirst;
  flickr::Account account;
  std::atomic<bool> started{false};
};

bool AccountWorker(flickr::WorkerContext& context) {
  const auto task = std::static_pointer_cast<AccountTask>(context.userData);
  if (!task || task->started.exchange(true)) return false;
  const std::string connecting = task->run.strings.Load(res::IDS_CONNECTING);
  if (context.MayReport()) context.window->Send(flickr::UPM_SETSTATUS, 0, &connecting);
  task->account =
      flickr::LoadAccount(*task->run.Client(&context.cancel), task->steps, &context.cancel);
  return true;
}

// Loads the account behind a progress dialog without an owner that says it is connecting and can
// be cancelled from the start; false when the user cancelled it. What it found becomes the run's.
bool LoadAccountData(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                     flickr::AccountSteps steps) {
  auto task = std::make_shared<AccountTask>();
  task->run = dialog.Run();
  task->steps = steps;
  const int result = RunBehindProgress(dialog, services, task, AccountWorker);
  if (result == flickr::kProgressCancelled) return false;
  // No dialog could show the wait: the load runs here, as it would behind one.
  if (!task->started.load()) {
    flickr::WorkerContext here;
    here.userData = task;
    AccountWorker(here);
  }
  ui::RunState& run = dialog.Run();
  // A grant just obtained named its user; the load did not check it again.
  if (steps == flickr::AccountSteps::LimitsAndSets) task->account.user = run.account.user;
  run.account = std::move(task->account);
  return true;
}

// The link is fetched after the upload: a failure leaves the photo uploaded, and says so.
void ShowLinkNotFetched(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                        const flickr::CallError& why) {
  const res::StringTable& strings = dialog.Strings();
  ShowMessage(
      dialog, services,
      ui::FormatText(strings.Load(res::IDS_LINK_NOT_FETCHED), {ui::ReasonText(why, strings)}));
}

// A token check that failed for a reason other than the token: the user hears why, and no
// authorization is started for it. False when the token itself was not accepted.
bool TellWhyTokenWasNotChecked(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  const flickr::CallError& error = dialog.Run().account.tokenError;
  const std::string text =
      ui::TokenCheckFailureText(error, dialog.Strings(), services.configurationFile);
  if (text.empty()) return false;
  if (services.state && flickr::IsKeyRefused(error)) services.state->keyRefused = true;
  if (services.messageBoxes)
    services.messageBoxes->ShowMessage(text, {}, ui::MessageIcon::Error, nullptr);
  return true;
}

// The old scheme checks the token unsigned, so a wrong shared secret shows only at the first
// signed call (the set list, the upload). Then it is told like a refused key, and the run ends.
bool TellIfKeyRefused(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                      const flickr::CallError& error) {
  if (!flickr::IsKeyRefused(error)) return false;
  if (services.state) services.state->keyRefused = true;
  ShowMessage(dialog, services,
              ui::KeyRefusedText(error, dialog.Strings(), services.configurationFile), {},
              ui::MessageIcon::Error);
  return true;
}

// The upload itself, behind the progress dialog; the new photo's id.
flickr::Outcome<std::string> Upload(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  const ui::RunState& run = dialog.Run();
  const std::unique_ptr<flickr::CFlickrSession> client = run.Client();
  return client->UploadPhoto(dialog.Services().capturePath, DetailsFrom(dialog),
                             flickr::UploadLimitBytes(run.account.status),
                             [&dialog, &services](std::shared_ptr<flickr::UploadJob> job) {
                               return RunBehindProgress(dialog, services, std::move(job),
                                                        flickr::UploadWorker);
                             });
}

}  // namespace

bool PutTextOnClipboard(desktop::IClipboard* clipboard, const std::string& text) {
  return clipboard != nullptr && clipboard->PutText(text);
}

void OnUpload(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  if (dialog.m_noCapture) {
    dialog.SaveSettings();
    dialog.EndDialog(IDOK);
    return;
  }

  TakeChoices(dialog);
  const flickr::Outcome<std::string> photoId = Upload(dialog, services);
  if (!photoId) {
    const flickr::CallError& error = photoId.Error();
    // The user's own Cancel needs no message.
    if (error.kind != flickr::ErrorKind::Cancelled && !TellIfKeyRefused(dialog, services, error)) {
      const std::string message = ui::UploadFailureText(error, dialog.Strings());
      NotifyUploadFailed(dialog, services.notifications, message);
      ShowMessage(dialog, services, message);
    }
    return;  // an interactive dialog stays open for another try
  }
  if (services.state) services.state->uploaded = true;

  const AfterUpload done = FinishBehindProgress(dialog, services, ChoicesOf(dialog, *photoId));
  ShowNotFiled(dialog, services, done);
  const std::optional<std::string>& link = done.link;
  if (link && !done.cancelled) {
    if (link->empty()) {
      ShowLinkNotFetched(dialog, services, done.linkError);
    } else {
      if (services.state) services.state->link = *link;
      if (!done.placed) ShowClipboardFailure(dialog, services, *link);
    }
  }
  if (services.state) services.state->textPlaced = done.placed;
  NotifyUploaded(dialog, services.notifications, link, done.placed, done.pageUrl);
  RecordUpload(dialog, services, *photoId, done);

  if (dialog.m_silent) return;
  // Whatever went to the clipboard, the run used the choice of showing this dialog: keep it.
  dialog.SaveSetting("dialog show");
  dialog.UpdateData(true);
  dialog.EndDialog(IDOK);
}

void UploadSilently(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  dialog.m_silent = 1;
  // Cancelled while connecting: the user has called the run off; nothing is uploaded.
  if (!LoadAccountData(dialog, services, flickr::AccountSteps::CheckTokenFirst)) return;
  const flickr::Account& account = dialog.Run().account;
  if (account.calls.tokenAccepted) {
    if (TellIfKeyRefused(dialog, services, account.photosetsError)) return;
  } else if (TellWhyTokenWasNotChecked(dialog, services)) {
    return;  // nothing can be uploaded without the service, or with a key it refuses
  } else {
    ui::CFlickrAuthDlg authorization(dialog.Run(), {services.messageBoxes, services.webPages},
                                     nullptr);
    // No parent window, but whoever watches the options dialog's modal runs sees this one too.
    if (const ui::ModalHook* hook = dialog.EffectiveModalHook()) authorization.SetModalHook(*hook);
    if (authorization.DoModal() == IDOK) {
      // Kept for later runs, which would otherwise ask again every time; nothing else changes.
      dialog.StoreToken();
      if (!LoadAccountData(dialog, services, flickr::AccountSteps::LimitsAndSets)) return;
    }
  }
  OnUpload(dialog, services);
}

}  // namespace app
