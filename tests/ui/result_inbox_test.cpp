// The inbox that brings work back to the window's thread: a sender that waits for its task
// always goes on, whether the task ran or the inbox went first.

#include "ui/result_inbox.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "ui/dialog_test_support.h"

namespace ui {
namespace {

using namespace std::chrono_literals;

class ResultInboxTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::TestApplication(); }
};

// A Send from a worker returns only after its task ran on the inbox's thread, so the task may
// write what the worker then reads.
TEST_F(ResultInboxTest, SendFromAWorkerReturnsAfterItsTaskRanOnTheInboxThread) {
  ResultInbox inbox;
  QThread* ranOn = nullptr;
  int value = 0;
  auto worker = std::async(std::launch::async, [&, sender = inbox.MakeSender()] {
    const bool ran = sender.Send([&] {
      ranOn = QThread::currentThread();
      value = 42;
    });
    return std::make_pair(ran, value);
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return worker.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(worker.get(), std::make_pair(true, 42));
  EXPECT_EQ(ranOn, QThread::currentThread());
}

// The window's thread that lets its inbox go, without having handled its events, must not leave
// a worker waiting for ever: its task is dropped and Send says so, whether the task was queued
// before the inbox went or sent after.
TEST_F(ResultInboxTest, SendReturnsWithoutRunningWhenTheInboxGoes) {
  for (const bool sentBefore : {true, false}) {
    SCOPED_TRACE(sentBefore);
    auto inbox = std::make_unique<ResultInbox>();
    const ResultInbox::Sender sender = inbox->MakeSender();
    std::atomic<bool> sending{false};
    std::atomic<bool> ran{false};
    const auto send = [&] {
      sending = true;
      return sender.Send([&] { ran = true; });
    };
    std::future<bool> worker;
    if (sentBefore) {
      worker = std::async(std::launch::async, send);
      while (!sending) std::this_thread::sleep_for(1ms);
      // Most likely queued by now; the outcome must be the same if it is not.
      std::this_thread::sleep_for(20ms);
    }
    inbox.reset();
    if (!sentBefore) worker = std::async(std::launch::async, send);
    ASSERT_EQ(worker.wait_for(10s), std::future_status::ready) << "the sender still waits";
    EXPECT_FALSE(worker.get());
    EXPECT_FALSE(ran);
  }
}

// On the inbox's own thread a Send cannot wait for the event loop that the caller is in: the
// task runs at once, and not at all once the inbox is gone.
TEST_F(ResultInboxTest, SendOnTheInboxThreadRunsAtOnce) {
  auto inbox = std::make_unique<ResultInbox>();
  const ResultInbox::Sender sender = inbox->MakeSender();
  int runs = 0;
  EXPECT_TRUE(sender.Send([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  inbox.reset();
  EXPECT_FALSE(sender.Send([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

// A window that waits without its event loop still hands a blocked worker its answer.
TEST_F(ResultInboxTest, RunPendingHandsAWaitingWorkerItsAnswer) {
  ResultInbox inbox;
  std::atomic<bool> ran{false};
  auto worker = std::async(std::launch::async, [&, sender = inbox.MakeSender()] {
    return sender.Send([&] { ran = true; });
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (worker.wait_for(1ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    inbox.RunPending();
  ASSERT_EQ(worker.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(worker.get());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace ui
