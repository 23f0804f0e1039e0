#include "ui/account_loader.h"

#include <algorithm>
#include <chrono>

namespace ui {
namespace {

// How long closing a window waits for a called-off job: its transfer notices the cancel within
// a tenth of a second.
constexpr std::chrono::milliseconds kStopWait{1000};

}  // namespace

AccountLoader::~AccountLoader() {
  Cancel();
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  for (Running& job : m_running) {
    while (!job.state->finished.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (job.state->finished.load()) {
      job.thread.join();
    } else {
      job.thread.detach();
    }
  }
}

void AccountLoader::Start(flickr::AccountJob job, Done done) {
  Cancel();
  JoinFinished();
  m_done = std::move(done);
  m_loading = true;
  const std::uint64_t generation = ++m_generation;
  auto state = std::make_shared<JobState>();
  std::thread thread(
      [job = std::move(job), state, sender = m_inbox.MakeSender(), generation, this] {
        auto snapshot = std::make_shared<flickr::AccountSnapshot>(job.Run(state->cancel));
        // this is only used on the window's thread, where the inbox drops the task once it is gone.
        sender.Post([this, generation, snapshot] { Deliver(generation, std::move(*snapshot)); });
        state->finished = true;
      });
  m_running.push_back({std::move(thread), std::move(state)});
}

void AccountLoader::Cancel() {
  ++m_generation;
  m_loading = false;
  for (Running& job : m_running) job.state->cancel = true;
}

void AccountLoader::Deliver(std::uint64_t generation, flickr::AccountSnapshot snapshot) {
  if (generation != m_generation) return;  // a newer job started, or the load was called off
  m_loading = false;
  JoinFinished();
  // The callback may start the next job, which replaces m_done.
  const Done done = std::move(m_done);
  m_done = nullptr;
  if (done) done(std::move(snapshot));
}

std::size_t AccountLoader::JobsRunning() const {
  return static_cast<std::size_t>(
      std::count_if(m_running.begin(), m_running.end(),
                    [](const Running& job) { return !job.state->finished.load(); }));
}

void AccountLoader::JoinFinished() {
  std::erase_if(m_running, [](Running& job) {
    if (!job.state->finished.load()) return false;
    job.thread.join();
    return true;
  });
}

}  // namespace ui
