#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace ui {

// Where work done on other threads comes back to the window's thread: the one place that queues
// work to it. The inbox belongs to an object on the window's thread; a worker posts through a
// Sender, which stays safe to use after the inbox is gone: what it posts then is dropped, and so
// is whatever was still on its way.
class ResultInbox {
 public:
  class Sender {
   public:
    // From any thread: runs task on the inbox's thread, unless the inbox is gone by then.
    void Post(std::function<void()> task) const;

    // The same, returning once task has run (true) or has been dropped because the inbox went
    // (false), so task may use what the caller holds. On the inbox's own thread task runs at
    // once, as long as the inbox is there. The inbox's thread must handle its events (or go)
    // meanwhile, or the caller waits on.
    bool Send(std::function<void()> task) const;

   private:
    friend class ResultInbox;
    struct Shared;
    explicit Sender(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    std::shared_ptr<Shared> m_shared;
  };

  // On the window's thread.
  ResultInbox();
  ~ResultInbox();
  ResultInbox(const ResultInbox&) = delete;
  ResultInbox& operator=(const ResultInbox&) = delete;

  Sender MakeSender() const { return Sender(m_shared); }

  // On the window's thread: runs what has arrived, for a window that waits without its event
  // loop (a blocked sender must not wait for the loop to come back).
  void RunPending();

 private:
  std::shared_ptr<Sender::Shared> m_shared;
  std::unique_ptr<QObject> m_receiver;
};

}  // namespace ui
