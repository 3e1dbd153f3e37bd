#include "base/broadcast.h"

#include <gtest/gtest.h>

#include <thread>

namespace quelt {
namespace {

using B = Broadcast<int>;

TEST(Broadcast, EveryReceiverSeesEveryValueInOrder) {
  auto tx = B::make(8);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.send(1), 2u);
  tx.send(2);
  for (auto* r : {&a, &b}) {
    auto x = r->try_recv();
    ASSERT_EQ(x.status, B::Status::kValue);
    EXPECT_EQ(*x.value, 1);
    EXPECT_EQ(*r->try_recv().value, 2);
    EXPECT_EQ(r->try_recv().status, B::Status::kEmpty);
  }
}

TEST(Broadcast, SendWithoutReceiversDropsTheValue) {
  auto tx = B::make(8);
  EXPECT_EQ(tx.send(1), 0u);
  auto r = tx.subscribe();
  EXPECT_EQ(r.try_recv().status, B::Status::kEmpty);
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissed) {
  auto tx = B::make(3);
  auto r = tx.subscribe();
  for (int i = 0; i < 5; ++i) tx.send(i);
  auto lag = r.try_recv();
  ASSERT_EQ(lag.status, B::Status::kLagged);
  EXPECT_EQ(lag.missed, 2u);
  EXPECT_EQ(*r.try_recv().value, 2);
  EXPECT_EQ(*r.try_recv().value, 3);
  EXPECT_EQ(*r.try_recv().value, 4);
}

TEST(Broadcast, ClosesWhenTheLastSenderGoesButDeliversWhatIsLeft) {
  auto tx = B::make(4);
  auto r = tx.subscribe();
  {
    auto tx2 = tx;
    tx.send(7);
    tx = B::Sender();
    EXPECT_EQ(r.try_recv().status, B::Status::kValue);
    EXPECT_EQ(r.try_recv().status, B::Status::kEmpty);  // tx2 still alive
  }
  EXPECT_EQ(r.try_recv().status, B::Status::kClosed);
}

TEST(Broadcast, RecvForWakesOnSend) {
  auto tx = B::make(4);
  auto r = tx.subscribe();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tx.send(9);
  });
  auto x = r.recv_for(std::chrono::seconds(5));
  t.join();
  ASSERT_EQ(x.status, B::Status::kValue);
  EXPECT_EQ(*x.value, 9);
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(Broadcast, NotifyHookRunsOnSendAndCloseButNotAfterTheReceiverIsGone) {
  auto tx = Broadcast<int>::make(2);
  auto rx = tx.subscribe();
  int calls = 0;
  rx.set_notify([&] { ++calls; });
  tx.send(1);
  tx.send(2);
  tx.send(3);  // past the capacity: the receiver will learn it lagged
  EXPECT_EQ(calls, 3);
  auto r = rx.try_recv();
  EXPECT_EQ(r.status, Broadcast<int>::Status::kLagged);
  EXPECT_EQ(r.missed, 1u);
  {
    auto other = tx.subscribe();
    int other_calls = 0;
    other.set_notify([&] { ++other_calls; });
    auto moved = std::move(other);
    tx.send(4);
    EXPECT_EQ(other_calls, 1);  // the hook follows the receiver when it moves
  }
  EXPECT_EQ(calls, 4);
  rx.set_notify([&] { calls += 10; });  // replaces the first hook
  tx = Broadcast<int>::Sender{};
  EXPECT_EQ(calls, 14);
  auto gone = Broadcast<int>::make(1);
  {
    auto r2 = gone.subscribe();
    r2.set_notify([&] { calls += 100; });
  }
  gone.send(1);
  EXPECT_EQ(calls, 14);
}

}  // namespace
}  // namespace quelt
