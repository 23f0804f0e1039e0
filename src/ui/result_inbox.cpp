#include "ui/result_inbox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>

#include "ui/thread_handover.h"

namespace ui {

namespace {

// What a blocked Send waits for: the task's end, or the task's drop. Whichever way the queued
// task goes, its last copy is destroyed, and that is when the sender may go on.
class Completion {
 public:
  void Finish() {
    {
      const std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_changed.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_finished; });
  }
  std::atomic<bool> ran{false};

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_finished = false;
};

// Held by the queued task; its destruction, after the run or with the dropped task, lets the
// sender go on.
class FinishOnDestruction {
 public:
  explicit FinishOnDestruction(std::shared_ptr<Completion> completion)
      : m_completion(std::move(completion)) {}
  FinishOnDestruction(const FinishOnDestruction&) = delete;
  FinishOnDestruction& operator=(const FinishOnDestruction&) = delete;
  ~FinishOnDestruction() { m_completion->Finish(); }
  void Ran() { m_completion->ran = true; }

 private:
  std::shared_ptr<Completion> m_completion;
};

}  // namespace

// The receiver is only posted to while the inbox has not let go of it; the lock makes sure it is
// not deleted during a post.
struct ResultInbox::Sender::Shared {
  std::mutex mutex;
  QObject* receiver = nullptr;
  QThread* thread = nullptr;  // the inbox's, fixed at its making
};

void ResultInbox::Sender::Post(std::function<void()> task) const {
  const std::lock_guard lock(m_shared->mutex);
  if (m_shared->receiver)
    QMetaObject::invokeMethod(m_shared->receiver, HandOver(std::move(task)), Qt::QueuedConnection);
}

bool ResultInbox::Sender::Send(std::function<void()> task) const {
  if (QThread::currentThread() == m_shared->thread) {
    {
      const std::lock_guard lock(m_shared->mutex);
      if (!m_shared->receiver) return false;
    }
    // The inbox is only destroyed on this thread, so it stays while task runs.
    task();
    return true;
  }
  auto completion = std::make_shared<Completion>();
  Post([task = std::move(task), finish = std::make_shared<FinishOnDestruction>(completion)] {
    task();
    finish->Ran();
  });
  completion->Wait();
  return completion->ran.load();
}

ResultInbox::ResultInbox()
    : m_shared(std::make_shared<Sender::Shared>()), m_receiver(std::make_unique<QObject>()) {
  m_shared->receiver = m_receiver.get();
  m_shared->thread = m_receiver->thread();
}

ResultInbox::~ResultInbox() {
  {
    const std::lock_guard lock(m_shared->mutex);
    m_shared->receiver = nullptr;
  }
  // Deleting the receiver drops the tasks still queued for it, which lets blocked senders go on.
  m_receiver.reset();
}

void ResultInbox::RunPending() {
  QCoreApplication::sendPostedEvents(m_receiver.get(), QEvent::MetaCall);
}

}  // namespace ui
