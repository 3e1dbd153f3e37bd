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
