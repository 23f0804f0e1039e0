#include "ui/result_inbox.h"

#include <QMetaObject>

#include "ui/thread_handover.h"

namespace ui {

// The receiver is only posted to while the inbox has not let go of it; the lock makes sure it is
// not deleted during a post.
struct ResultInbox::Sender::Shared {
  std::mutex mutex;
  QObject* receiver = nullptr;
};

void ResultInbox::Sender::Post(std::function<void()> task) const {
  const std::lock_guard lock(m_shared->mutex);
  if (m_shared->receiver)
    QMetaObject::invokeMethod(m_shared->receiver, HandOver(std::move(task)), Qt::QueuedConnection);
}

ResultInbox::ResultInbox()
    : m_shared(std::make_shared<Sender::Shared>()), m_receiver(std::make_unique<QObject>()) {
  m_shared->receiver = m_receiver.get();
}

ResultInbox::~ResultInbox() {
  {
    const std::lock_guard lock(m_shared->mutex);
    m_shared->receiver = nullptr;
  }
  // Deleting the receiver drops the tasks still queued for it.
  m_receiver.reset();
}

}  // namespace ui
