#include "state/host_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quelt {
namespace {

using messages::server::Clipboard;

TEST(HostMessages, EverySubscriberGetsOneSharedCopy) {
  EXPECT_EQ(host_messages_send(Clipboard{"before anyone listens", std::nullopt, false}), 0u);
  auto a = host_messages_subscribe();
  auto b = host_messages_subscribe();
  EXPECT_EQ(host_messages_send(Clipboard{"x", std::string("<b>x</b>"), true}), 2u);
  auto ra = a.try_recv();
  auto rb = b.try_recv();
  ASSERT_EQ(ra.status, HostMessageBroadcast::Status::kValue);
  ASSERT_EQ(rb.status, HostMessageBroadcast::Status::kValue);
  EXPECT_EQ(ra.value->get(), rb.value->get());  // one message, shared
  EXPECT_EQ(**ra.value, messages::ServerMsg(Clipboard{"x", std::string("<b>x</b>"), true}));
  EXPECT_EQ(a.try_recv().status, HostMessageBroadcast::Status::kEmpty);
}

TEST(HostMessages, ASlowSessionLosesTheOldestNotTheOthers) {
  auto slow = host_messages_subscribe();
  auto sender = host_messages_sender();
  std::thread other([&] {
    for (size_t i = 0; i < kHostMessagesCapacity + 5; ++i) {
      sender.send(std::make_shared<const messages::ServerMsg>(Clipboard{std::to_string(i), std::nullopt, false}));
    }
  });
  other.join();
  auto first = slow.try_recv();
  ASSERT_EQ(first.status, HostMessageBroadcast::Status::kLagged);
  EXPECT_EQ(first.missed, 5u);
  auto next = slow.try_recv();
  ASSERT_EQ(next.status, HostMessageBroadcast::Status::kValue);
  EXPECT_EQ(std::get<Clipboard>(**next.value).text, "5");
}

}  // namespace
}  // namespace quelt
