/*
 * Drives bounded and unbounded channels from several threads and checks what each end sees as
 * values queue up and the other end goes away. Values arrive in the order sent, a full queue holds
 * a sender back, and closing is reported only after the queued values are taken. An end is dropped
 * early by moving it into a short-lived local, since a structured binding lives until its scope
 * ends.
 */
#include "common/concurrency/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarvo::common::bounded_channel;
using tarvo::common::RecvStatus;
using tarvo::common::TrySendStatus;
using tarvo::common::unbounded_channel;

// Generous: only reached when the code under test is broken.
constexpr auto kDeadline = 20s;

TEST(Channel, ManyProducersDeliverEverythingInOrderThenClose) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  auto [tx, rx] = bounded_channel<std::pair<int, int>>(8);
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, sender = tx] () mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send({p, i}));
    });
  }
  { auto last = std::move(tx); }  // only the producers' copies remain

  // Order is checked per producer, because their values interleave freely; operator[] starts a new
  // producer at 0, the first value each one sends.
  std::map<int, int> next;  // per producer, the value expected next
  int received = 0;
  // recv() comes back empty only once each producer's copy has gone with its thread and the queue
  // is drained; a sender still alive in this scope would keep the loop waiting forever.
  while (auto item = rx.recv()) {
    EXPECT_EQ(item->second, next[item->first]++) << "producer " << item->first;
    ++received;
  }
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_EQ(rx.recv_for(0s).status, RecvStatus::Closed);
}

TEST(Channel, BoundedSendWaitsForRoom) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(tx.try_send(2), TrySendStatus::Full);

  // Whether the task reaches send() before or after recv() frees the slot, 1 comes out first and 2
  // follows, so no sleep is needed.
  auto blocked = std::async(std::launch::async, [&tx = tx] { return tx.send(2); });
  EXPECT_EQ(rx.recv(), 1);
  ASSERT_EQ(blocked.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(rx.recv(), 2);
}

TEST(Channel, TimedReceiveTellsValueFromTimeoutFromClosed) {
  auto [tx, rx] = unbounded_channel<std::string>();
  EXPECT_EQ(rx.recv_for(1ms).status, RecvStatus::Timeout);
  // A deadline already past still returns what is waiting.
  ASSERT_TRUE(tx.send("queued"));
  const auto waiting = rx.recv_until(std::chrono::steady_clock::now() - 1s);
  EXPECT_EQ(waiting.status, RecvStatus::Value);
  EXPECT_EQ(waiting.value, "queued");

  // Values sent before an explicit close are still delivered.
  ASSERT_TRUE(tx.send("last"));
  tx.close();
  EXPECT_FALSE(tx.send("too late"));
  EXPECT_EQ(tx.try_send("too late"), TrySendStatus::Closed);
  EXPECT_EQ(rx.recv_for(kDeadline).value, "last");
  EXPECT_EQ(rx.recv_for(kDeadline).status, RecvStatus::Closed);
}

TEST(Channel, ReceiverGoingAwayReleasesABlockedSender) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  auto blocked = std::async(std::launch::async, [&tx = tx] { return tx.send(2); });
  { auto gone = std::move(rx); }
  ASSERT_EQ(blocked.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
}

TEST(Channel, WaitingReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = unbounded_channel<int>();
  auto waiting = std::async(std::launch::async, [&rx = rx] { return rx.recv_for(kDeadline).status; });
  // A second sender, so the channel closes at the later of the two drops; Closed rather than
  // Timeout shows that this drop ended the wait.
  auto copy = tx;
  { auto gone = std::move(tx); }
  { auto gone = std::move(copy); }
  ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(waiting.get(), RecvStatus::Closed);
}

}  // namespace
