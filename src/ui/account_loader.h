#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "flickr/account.h"
#include "ui/result_inbox.h"

namespace ui {

// Runs account jobs for a window, each on a thread of its own, and hands the snapshot back on
// the window's thread. Only the newest job's result is delivered: starting a job or cancelling
// calls off the one before, whose result is then dropped when it arrives.
class AccountLoader {
 public:
  using Done = std::function<void(flickr::AccountSnapshot)>;

  AccountLoader() = default;
  // Calls off what still runs and waits a short while for it; a job that takes longer is left to
  // end on its own (it owns everything it uses).
  ~AccountLoader();
  AccountLoader(const AccountLoader&) = delete;
  AccountLoader& operator=(const AccountLoader&) = delete;

  // done runs on the window's thread with the job's snapshot, unless a newer job starts or
  // Cancel() comes first.
  void Start(flickr::AccountJob job, Done done);
  void Cancel();
  // A job was started and neither delivered nor called off yet.
  bool IsLoading() const { return m_loading; }
  // Jobs whose threads still run, called off or not.
  std::size_t JobsRunning() const;

 private:
  struct JobState {
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
  };
  struct Running {
    std::thread thread;
    std::shared_ptr<JobState> state;
  };

  void Deliver(std::uint64_t generation, flickr::AccountSnapshot snapshot);
  // Joins the threads whose jobs have ended.
  void JoinFinished();

  ResultInbox m_inbox;
  std::vector<Running> m_running;
  std::uint64_t m_generation = 0;
  bool m_loading = false;
  Done m_done;
};

}  // namespace ui
