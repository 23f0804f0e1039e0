#include "app/batch_upload.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "flickr/capture_check.h"
#include "flickr/progress.h"
#include "flickr/upload.h"
#include "resources/string_table.h"

namespace app {

std::string BatchStepText(const res::StringTable& strings, std::size_t number, std::size_t count,
                          const std::string& step) {
  return res::FormatText(strings.Load(res::IDS_BATCH_STEP),
                         {std::to_string(number), std::to_string(count), step});
}

namespace {

// The batch's progress window as one capture's step sees it: its status lines say which capture
// it is; everything else goes to the window as it is.
class StepReceiver final : public flickr::IProgressReceiver {
 public:
  StepReceiver(std::shared_ptr<flickr::IProgressReceiver> window, std::size_t number,
               std::size_t count, const res::StringTable& strings)
      : m_window(std::move(window)), m_number(number), m_count(count), m_strings(strings) {}

  bool IsWindow() const override { return m_window && m_window->IsWindow(); }

  void Send(flickr::ProgressMessage message, std::intptr_t wParam,
            const std::string* text) override {
    if (message == flickr::UPM_SETSTATUS && text) {
      const std::string numbered = BatchStepText(m_strings, m_number, m_count, *text);
      m_window->Send(message, wParam, &numbered);
      return;
    }
    // Only the batch's own end ends the window.
    if (message != flickr::UPM_FINISHED) m_window->Send(message, wParam, text);
  }

  void Post(flickr::ProgressMessage message, std::intptr_t wParam) override {
    if (message != flickr::UPM_FINISHED) m_window->Post(message, wParam);
  }

  bool RunWhileShown(const std::function<void()>& call) override {
    return m_window->RunWhileShown(call);
  }

 private:
  std::shared_ptr<flickr::IProgressReceiver> m_window;
  std::size_t m_number;
  std::size_t m_count;
  const res::StringTable& m_strings;
};

// Passes the batch's cancel on to the step under way, whose requests watch a flag of its own.
class CancelRelay {
 public:
  CancelRelay(const std::atomic<bool>& from, std::atomic<bool>& to)
      : m_thread([this, &from, &to] {
          std::unique_lock lock(m_mutex);
          while (!m_stop) {
            if (from.load()) {
              to = true;
              return;
            }
            m_wake.wait_for(lock, std::chrono::milliseconds(10));
          }
        }) {}
  ~CancelRelay() {
    {
      const std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  CancelRelay(const CancelRelay&) = delete;
  CancelRelay& operator=(const CancelRelay&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;  // last: it starts once the rest is made
};

// Runs each step's worker on the batch's worker thread, reporting to the batch's window, instead
// of behind a progress dialog of its own.
class StepsInBatchWindow final : public ui::IProgressDialogs {
 public:
  StepsInBatchWindow(flickr::WorkerContext& batch, std::shared_ptr<StepReceiver> receiver)
      : m_batch(batch), m_receiver(std::move(receiver)) {}

  int RunProgressDialog(ui::OwnerWindow, std::shared_ptr<void> userData, const std::string&,
                        flickr::WorkerFunction worker) override {
    if (m_batch.cancel.load()) return flickr::kProgressCancelled;
    flickr::WorkerContext step;
    if (m_batch.window) step.window = m_receiver;
    step.userData = std::move(userData);
    step.worker = worker;
    step.running = true;
    bool succeeded = false;
    {
      const CancelRelay relay(m_batch.cancel, step.cancel);
      try {
        succeeded = worker(step);
      } catch (...) {
        succeeded = false;  // as a progress dialog's thread takes it
      }
    }
    step.running = false;
    if (m_batch.cancel.load()) return flickr::kProgressCancelled;
    return succeeded ? flickr::kProgressOk : flickr::kProgressFailed;
  }

 private:
  flickr::WorkerContext& m_batch;
  std::shared_ptr<StepReceiver> m_receiver;
};

// The batch, shared with the progress dialog's worker. The window's thread reads the outcome
// under the lock: after a cancel the worker may still be on its way out.
struct BatchJob {
  ui::RunState run;
  std::vector<Capture> captures;
  flickr::PhotoDetails details;
  AfterUploadChoices choices;
  desktop::IClipboard* clipboard = nullptr;
  std::atomic<bool> started{false};
  std::mutex mutex;
  BatchOutcome outcome;
  bool placingTried = false;
};

void Keep(BatchJob& job, CaptureOutcome outcome) {
  const std::lock_guard lock(job.mutex);
  if (outcome.done.link && !outcome.done.link->empty()) {
    if (!job.outcome.links.empty()) job.outcome.links += '\n';
    job.outcome.links += *outcome.done.link;
  }
  job.outcome.captures.push_back(std::move(outcome));
}

// The set the first photo made (a new one, or "Screenshots" missing from the account) is the set
// of the others: it is neither made again nor left out.
void FileTheOthersWithIt(AfterUploadChoices& choices, const AfterUpload& done) {
  if (done.filedSetId.empty()) return;
  for (const flickr::CPhotoset& set : choices.photosets) {
    if (set.id == done.filedSetId) return;
  }
  flickr::CPhotoset made;
  made.id = done.filedSetId;
  made.title = done.filedSet;
  choices.photosets.push_back(made);
  choices.setChoice = done.filedSet;
}

// One capture's way: checked, uploaded, then filed and its link fetched. False when the batch
// stops there (a cancel, or a key the service refuses, which it would refuse for every other).
bool UploadOne(BatchJob& job, ui::IProgressDialogs& steps, const Capture& capture) {
  const ProgressPlace place{.dialogs = &steps};
  CaptureOutcome outcome{.capture = capture};
  const std::uint64_t limit = flickr::UploadLimitBytes(job.run.account.status);
  const flickr::CaptureCheck check = flickr::CheckCapture(capture.path, limit, job.run.strings);
  if (!check.Passed()) {
    outcome.error = {.kind = flickr::ErrorKind::CaptureRefused, .detail = check.message};
    Keep(job, std::move(outcome));
    return true;
  }
  const flickr::Outcome<std::string> photoId =
      UploadBehindProgress(place, job.run, capture.path, job.details);
  if (!photoId) {
    outcome.error = photoId.Error();
    const bool stop =
        outcome.error.kind == flickr::ErrorKind::Cancelled || flickr::IsKeyRefused(outcome.error);
    Keep(job, std::move(outcome));
    return !stop;
  }
  outcome.photoId = *photoId;
  AfterUploadChoices choices = job.choices;
  choices.photoId = *photoId;
  choices.placeLink = false;
  outcome.done = FinishBehindProgress(place, job.run, choices, nullptr);
  FileTheOthersWithIt(job.choices, outcome.done);
  const bool cancelled = outcome.done.cancelled;
  Keep(job, std::move(outcome));
  return !cancelled;
}

// While the window is still up, for the reason AfterUploadWorker gives.
void PlaceLinks(BatchJob& job, flickr::WorkerContext& context) {
  std::string links;
  {
    const std::lock_guard lock(job.mutex);
    links = job.outcome.links;
  }
  if (links.empty() || !job.clipboard || !context.MayReport()) return;
  flickr::ReportProgress(context, job.run.strings.Load(res::IDS_PLACING_LINK), 100);
  context.window->Send(flickr::UPM_DISABLECANCEL, 0, nullptr);
  if (context.cancel.load()) return;
  bool placed = false;
  bool tried = true;
  const desktop::OffWindowPlacing placing = job.clipboard->PutTextOffWindow(links);
  if (placing == desktop::OffWindowPlacing::LeftToWindow) {
    tried = context.window->RunWhileShown([&] { placed = job.clipboard->PutText(links); });
  } else {
    placed = placing == desktop::OffWindowPlacing::Placed;
  }
  const std::lock_guard lock(job.mutex);
  job.placingTried = tried;
  job.outcome.placed = placed;
}

bool BatchWorker(flickr::WorkerContext& context) {
  const auto job = std::static_pointer_cast<BatchJob>(context.userData);
  if (!job || job->started.exchange(true)) return false;
  const std::size_t count = job->captures.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (context.cancel.load()) return true;
    auto receiver = std::make_shared<StepReceiver>(context.window, i + 1, count, job->run.strings);
    StepsInBatchWindow steps(context, receiver);
    if (!UploadOne(*job, steps, job->captures[i])) break;
  }
  if (!context.cancel.load()) PlaceLinks(*job, context);
  return true;
}

}  // namespace

BatchOutcome UploadEachBehindProgress(const ProgressPlace& place, const ui::RunState& run,
                                      const std::vector<Capture>& captures,
                                      const flickr::PhotoDetails& details,
                                      const AfterUploadChoices& choices,
                                      desktop::IClipboard* clipboard) {
  auto job = std::make_shared<BatchJob>();
  job->run = run;
  job->captures = captures;
  job->details = details;
  job->choices = choices;
  job->clipboard = clipboard;
  int result = flickr::kProgressNoDialog;
  if (place.dialogs)
    result = place.dialogs->RunProgressDialog(place.owner, job, place.caption, BatchWorker);
  // No dialog could show the batch: it runs here, as it would behind one.
  if (result != flickr::kProgressCancelled && !job->started.load()) {
    flickr::WorkerContext here;
    here.userData = job;
    BatchWorker(here);
  }
  const std::lock_guard lock(job->mutex);
  BatchOutcome outcome = job->outcome;
  outcome.cancelled = result == flickr::kProgressCancelled;
  // No window could be up for it: placed now.
  if (!outcome.cancelled && !job->placingTried && !outcome.links.empty())
    outcome.placed = PutTextOnClipboard(clipboard, outcome.links);
  return outcome;
}

}  // namespace app
