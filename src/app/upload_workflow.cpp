#include "app/upload_workflow.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "flickr/account.h"
#include "flickr/link_formats.h"
#include "flickr/progress.h"
#include "flickr/session.h"
#include "flickr/side_by_side.h"
#include "flickr/upload.h"
#include "resources/string_table.h"

namespace app {
namespace {

// Runs a worker behind a progress dialog; a flickr::ProgressResult.
int RunBehindProgress(const ProgressPlace& place, std::shared_ptr<void> job,
                      flickr::WorkerFunction worker) {
  if (!place.dialogs) return flickr::kProgressNoDialog;
  return place.dialogs->RunProgressDialog(place.owner, std::move(job), place.caption,
                                          std::move(worker));
}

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
    done.filedSetId = set.id;
    return;
  }
  // The set exists, but no request could name it: it is neither filed into nor made again.
  for (const flickr::CPhotoset& set : choices.unusablePhotosets) {
    if (set.title != choice) continue;
    failed(choice, {.kind = flickr::ErrorKind::Malformed,
                    .call = "flickr.photosets.getList",
                    .detail = strings.Load(res::IDS_SET_ID_NOT_VALID)});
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
  done.filedSetId = *created;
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

// Whether the link for this choice brings the photo's page with it, which the history keeps.
bool LinkBringsThePage(settings::ClipboardChoice choice) {
  return choice != settings::ClipboardChoice::None && choice != settings::ClipboardChoice::ImageUrl;
}

// The progress window's one status line, shared by the steps that run side by side: once the
// link is being placed that is what it says, and the set step's retries no longer show there.
class SharedStatusLine {
 public:
  explicit SharedStatusLine(flickr::RetryListener show) : m_show(std::move(show)) {}

  flickr::RetryListener RetriesOfTheSetStep() {
    return [this](const flickr::RetryNotice& notice) {
      const std::lock_guard lock(m_mutex);
      if (!m_placing && m_show) m_show(notice);
    };
  }

  void ShowPlacing(flickr::WorkerContext& context, const std::string& text) {
    const std::lock_guard lock(m_mutex);
    m_placing = true;
    flickr::ReportProgress(context, text, 100);
  }

 private:
  std::mutex m_mutex;
  bool m_placing = false;
  flickr::RetryListener m_show;
};

// Fetches the link and puts it on the clipboard as soon as it is in, whatever the set step is
// doing meanwhile.
void FetchAndPlaceLink(flickr::WorkerContext& context, AfterUploadJob& job,
                       const flickr::CFlickrSession& client, SharedStatusLine& line) {
  if (context.cancel.load()) return;
  AfterUpload& done = job.done;
  done.link = FetchLink(client, job.choices, done);
  if (context.cancel.load()) return;
  // While the dialog is still up: on Wayland without wl-copy the compositor gives the clipboard
  // only to a program with a window that has the keyboard focus, and once the dialog has closed
  // no window of the program is left.
  if (!job.choices.placeLink || !done.link || done.link->empty() || !context.MayReport()) return;
  line.ShowPlacing(context, job.run.strings.Load(res::IDS_PLACING_LINK));
  // What waits on another process (wl-copy) waits here, not on the window's thread. A cancel
  // from now on would end the dialog while the link is being placed anyway.
  context.window->Send(flickr::UPM_DISABLECANCEL, 0, nullptr);
  if (context.cancel.load()) return;
  const desktop::OffWindowPlacing placing = job.clipboard
                                                ? job.clipboard->PutTextOffWindow(*done.link)
                                                : desktop::OffWindowPlacing::Failed;
  if (placing == desktop::OffWindowPlacing::LeftToWindow) {
    done.placingTried = context.window->RunWhileShown(
        [&job] { job.done.placed = job.clipboard->PutText(*job.done.link); });
    // The window has just served the clipboard and ends now, often as its frame is answered.
    context.window->Send(flickr::UPM_SETTLEFRAMES, 0, nullptr);
  } else {
    done.placingTried = true;
    done.placed = placing == desktop::OffWindowPlacing::Placed;
  }
}

bool AfterUploadWorker(flickr::WorkerContext& context) {
  const auto job = std::static_pointer_cast<AfterUploadJob>(context.userData);
  if (!job || job->started.exchange(true)) return false;
  // A cancel also stops the calls under way.
  const std::unique_ptr<flickr::CFlickrSession> client = job->run.Client(&context.cancel);
  const res::StringTable& strings = job->run.strings;
  const flickr::RetryListener showRetries =
      flickr::ShowRetriesIn(context, strings, strings.Load(res::IDS_FINISHING_UPLOAD));
  client->ReportRetriesTo(showRetries);
  SharedStatusLine line(showRetries);
  AfterUpload& done = job->done;
  flickr::ReportProgress(context, strings.Load(res::IDS_FINISHING_UPLOAD), 100);
  // Filing, the link and the page for the history depend only on the photo, not on each other:
  // they go out side by side, each on a session of its own, and each writes only its own fields
  // of done.
  std::vector<std::function<void()>> steps{
      [&] {
        const std::unique_ptr<flickr::CFlickrSession> setClient = client->ForAnotherThread();
        setClient->ReportRetriesTo(line.RetriesOfTheSetStep());
        FileIntoSet(*setClient, strings, job->choices, done);
      },
      [&] { FetchAndPlaceLink(context, *job, *client->ForAnotherThread(), line); },
  };
  if (!LinkBringsThePage(job->choices.clipboard)) {
    steps.push_back([&] {
      if (flickr::Outcome<std::string> page =
              client->ForAnotherThread()->GetPhotoPageUrl(job->choices.photoId))
        done.pageUrl = *page;
    });
  }
  flickr::RunSideBySide(std::move(steps));
  // The link step failed on the way to the page: the history still wants it.
  if (done.pageUrl.empty() && !context.cancel.load()) {
    if (flickr::Outcome<std::string> page = client->GetPhotoPageUrl(job->choices.photoId))
      done.pageUrl = *page;
  }
  return true;
}

// The steps after the upload behind a progress dialog that stays up until the link is on the
// clipboard, so that no window waits on the service meanwhile. Cancelled there, the photo stays
// as uploaded, without set or link.
}  // namespace

AfterUpload FinishBehindProgress(const ProgressPlace& place, const ui::RunState& run,
                                 const AfterUploadChoices& choices,
                                 desktop::IClipboard* clipboard) {
  auto job = std::make_shared<AfterUploadJob>();
  job->run = run;
  job->choices = choices;
  job->clipboard = clipboard;
  const int result = RunBehindProgress(place, job, AfterUploadWorker);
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
  if (choices.placeLink && done.link && !done.link->empty() && !done.placingTried)
    done.placed = PutTextOnClipboard(clipboard, *done.link);
  return done;
}

namespace {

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
  const std::unique_ptr<flickr::CFlickrSession> client = task->run.Client(&context.cancel);
  client->ReportRetriesTo(flickr::ShowRetriesIn(context, task->run.strings, connecting));
  task->account = flickr::LoadAccount(*client, task->steps, &context.cancel);
  return true;
}

}  // namespace

std::optional<flickr::Account> LoadAccountBehindProgress(const ProgressPlace& place,
                                                         const ui::RunState& run,
                                                         flickr::AccountSteps steps) {
  auto task = std::make_shared<AccountTask>();
  task->run = run;
  task->steps = steps;
  const int result = RunBehindProgress(place, task, AccountWorker);
  if (result == flickr::kProgressCancelled) return std::nullopt;
  // No dialog could show the wait: the load runs here, as it would behind one.
  if (!task->started.load()) {
    flickr::WorkerContext here;
    here.userData = task;
    AccountWorker(here);
  }
  return std::move(task->account);
}

flickr::Outcome<std::string> UploadBehindProgress(const ProgressPlace& place,
                                                  const ui::RunState& run, const std::string& path,
                                                  const flickr::PhotoDetails& details) {
  return run.Client()->UploadPhoto(path, details, flickr::UploadLimitBytes(run.account.status),
                                   [&place](std::shared_ptr<flickr::UploadJob> job) {
                                     return RunBehindProgress(place, std::move(job),
                                                              flickr::UploadWorker);
                                   });
}

bool PutTextOnClipboard(desktop::IClipboard* clipboard, const std::string& text) {
  if (!clipboard) return false;
  const desktop::OffWindowPlacing placing = clipboard->PutTextOffWindow(text);
  if (placing == desktop::OffWindowPlacing::LeftToWindow) return clipboard->PutText(text);
  return placing == desktop::OffWindowPlacing::Placed;
}

}  // namespace app
