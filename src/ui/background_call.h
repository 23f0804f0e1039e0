#pragma once

// The one way work done off the window's thread comes back to it. A BackgroundCall runs a piece
// of work (a service call, a wait on another process) on a thread of its own and hands its result
// to the window's thread through a ResultInbox. Only the newest call's result is delivered:
// starting another call or cancelling drops the one before, and a result that arrives after the
// owner has gone is dropped as well, so a handler never runs for a window or request that is gone.
// A call may also send news before its result (answers that arrive one by one); they reach the
// window's thread in the order sent, before the result, under the same rules.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "ui/result_inbox.h"

namespace ui {

template <typename Result, typename News = Result>
class BackgroundCall {
 public:
  // Runs on the call's thread; once cancel is set it should end promptly.
  using Work = std::function<Result(const std::atomic<bool>& cancel)>;
  // Runs on the window's thread with the result.
  using Done = std::function<void(Result)>;
  // Hands news to the window's thread; safe from any thread the work starts.
  using Tell = std::function<void(News)>;
  using WorkWithNews = std::function<Result(const std::atomic<bool>& cancel, const Tell& tell)>;
  // Runs on the window's thread with each piece of news.
  using Heard = std::function<void(News)>;

  BackgroundCall() = default;
  // Calls off what still runs and waits a short while for it; work that takes longer is left to
  // end on its own (it owns everything it uses).
  ~BackgroundCall() {
    Cancel();
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    for (Running& call : m_running) {
      while (!call.state->finished.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (call.state->finished.load()) {
        call.thread.join();
      } else {
        call.thread.detach();
      }
    }
  }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  // done runs on the window's thread with work's result, unless a newer call starts or Cancel()
  // comes first.
  void Start(Work work, Done done) {
    Start([work = std::move(work)](const std::atomic<bool>& cancel,
                                   const Tell&) { return work(cancel); },
          std::move(done), nullptr);
  }

  // The same, with news on the way: heard runs on the window's thread with each piece work tells.
  void Start(WorkWithNews work, Done done, Heard heard) {
    Cancel();
    JoinFinished();
    m_done = std::move(done);
    m_heard = std::move(heard);
    m_busy = true;
    const std::uint64_t generation = ++m_generation;
    auto state = std::make_shared<State>();
    std::thread thread(
        [work = std::move(work), state, sender = m_inbox.MakeSender(), generation, this] {
          const Tell tell = [&sender, generation, this](News news) {
            auto shared = std::make_shared<News>(std::move(news));
            sender.Post([this, generation, shared] { Hear(generation, std::move(*shared)); });
          };
          auto result = std::make_shared<Result>(work(state->cancel, tell));
          // this is only used on the window's thread, where the inbox drops the task once it is
          // gone.
          sender.Post([this, generation, result] { Deliver(generation, std::move(*result)); });
          state->finished = true;
        });
    m_running.push_back({std::move(thread), std::move(state)});
  }

  void Cancel() {
    ++m_generation;
    m_busy = false;
    for (Running& call : m_running) call.state->cancel = true;
  }

  // A call was started and neither delivered nor called off yet.
  bool IsBusy() const { return m_busy; }
  // Calls whose threads still run, called off or not.
  std::size_t ThreadsRunning() const {
    return static_cast<std::size_t>(
        std::count_if(m_running.begin(), m_running.end(),
                      [](const Running& call) { return !call.state->finished.load(); }));
  }

 private:
  // How long the owner's end waits for a called-off call: transfers notice the cancel within a
  // tenth of a second.
  static constexpr std::chrono::milliseconds kStopWait{1000};

  struct State {
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
  };
  struct Running {
    std::thread thread;
    std::shared_ptr<State> state;
  };

  void Hear(std::uint64_t generation, News news) {
    if (generation != m_generation || !m_heard) return;
    // The handler may start the next call, which replaces m_heard.
    const Heard heard = m_heard;
    heard(std::move(news));
  }

  void Deliver(std::uint64_t generation, Result result) {
    if (generation != m_generation) return;  // a newer call started, or this one was called off
    m_busy = false;
    JoinFinished();
    m_heard = nullptr;
    // The handler may start the next call, which replaces m_done.
    const Done done = std::move(m_done);
    m_done = nullptr;
    if (done) done(std::move(result));
  }

  void JoinFinished() {
    std::erase_if(m_running, [](Running& call) {
      if (!call.state->finished.load()) return false;
      call.thread.join();
      return true;
    });
  }

  ResultInbox m_inbox;
  std::vector<Running> m_running;
  std::uint64_t m_generation = 0;
  bool m_busy = false;
  Done m_done;
  Heard m_heard;
};

}  // namespace ui
