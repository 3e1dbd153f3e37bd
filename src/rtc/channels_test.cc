#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <mutex>

#include "base/runtime.h"
#include "rtc/channel_pair_testing.h"
#include "rtc/channel_set.h"
#include "rtc/rtc_thread_testing.h"
#include "rtc/sctp.h"
#include "testing/run_awaitable.h"

namespace quelt::rtc {
namespace {

using namespace std::chrono_literals;

using testing::on_rtc;
using testing::Pair;

boost::asio::awaitable<std::vector<ChannelEvent>> events(DataChannel c, size_t messages) {
  std::vector<ChannelEvent> out;
  size_t got = 0;
  while (got < messages) {
    ChannelEvent ev = co_await c.next_event();
    out.push_back(ev);
    if (ev.kind == ChannelEvent::Kind::kMessage) ++got;
    if (ev.kind == ChannelEvent::Kind::kEnd) break;
  }
  co_return out;
}

class Channels : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = Runtime::build(2).value();
    pair_ = std::make_unique<Pair>(rt_->context().get_executor());
    ASSERT_TRUE(pair_->wait_up());
  }
  void TearDown() override {
    pair_.reset();
    rt_.reset();
  }
  Result<DataChannel> create_at_a(std::string label, ChannelOptions o = {}) {
    return on_rtc([&] { return pair_->a->channels->create(label, o); });
  }
  std::unique_ptr<Runtime> rt_;
  std::unique_ptr<Pair> pair_;
};

TEST_F(Channels, AChannelOpensCarriesMessagesOfEverySizeAndCloses) {
  auto a = create_at_a("bi", {false, 0, std::nullopt, "proto", 256});
  ASSERT_TRUE(a.ok()) << a.message();
  EXPECT_EQ(a->stream() % 2, 0);
  DataChannel b = pair_->incoming_at_b();
  ASSERT_TRUE(b);
  EXPECT_EQ(b.label(), "bi");
  EXPECT_EQ(b.stream(), a->stream());
  EXPECT_FALSE(b.options().ordered);
  EXPECT_EQ(b.options().max_retransmits, 0);
  EXPECT_EQ(b.options().protocol, "proto");

  auto reliable = create_at_a("r");
  ASSERT_TRUE(reliable.ok());
  std::this_thread::sleep_for(100ms);
  DataChannel rb;
  {
    std::lock_guard lock(pair_->b->mu);
    ASSERT_EQ(pair_->b->incoming.size(), 2u);
    rb = pair_->b->incoming[1];
  }
  const std::vector<size_t> sizes = {0, 1, 1200, 65536, 262144};
  for (size_t n : sizes) ASSERT_TRUE(reliable->send(std::vector<uint8_t>(n, uint8_t(n))).ok());
  ASSERT_TRUE(reliable->send_text("end").ok());
  EXPECT_FALSE(reliable->send(std::vector<uint8_t>(262145)).ok());
  auto got = quelt::testing::run_awaitable(*rt_, events(rb, sizes.size() + 1), 10s);
  ASSERT_TRUE(got);
  std::vector<ChannelEvent> messages;
  for (auto& e : *got) {
    if (e.kind == ChannelEvent::Kind::kMessage) messages.push_back(e);
  }
  ASSERT_EQ(messages.size(), sizes.size() + 1);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(messages[i].data, std::vector<uint8_t>(sizes[i], uint8_t(sizes[i])));
    EXPECT_FALSE(messages[i].text);
  }
  EXPECT_TRUE(messages.back().text);
  EXPECT_EQ(std::string(messages.back().data.begin(), messages.back().data.end()), "end");
  EXPECT_EQ((*got)[0].kind, ChannelEvent::Kind::kOpen);

  // Closing one side closes the other: a close, then the end.
  reliable->close();
  auto closing = quelt::testing::run_awaitable(*rt_, events(rb, 1), 10s);
  ASSERT_TRUE(closing);
  ASSERT_EQ(closing->size(), 2u);
  EXPECT_EQ((*closing)[0].kind, ChannelEvent::Kind::kClose);
  EXPECT_EQ((*closing)[1].kind, ChannelEvent::Kind::kEnd);
  EXPECT_FALSE(rb.send_text("late").ok());
}

TEST_F(Channels, AReaderThatFallsBehindPausesTheAssociationAndNothingIsLost) {
  // The sender: 40 messages of 256 KiB (10 MiB), waiting on flow control.
  auto sender = on_rtc([&] { return pair_->a->channels->create("flow", {}); });
  ASSERT_TRUE(sender.ok());
  std::this_thread::sleep_for(100ms);
  DataChannel receiver;
  {
    std::lock_guard lock(pair_->b->mu);
    receiver = pair_->b->incoming.back();
  }
  auto send_all = [](DataChannel c) -> boost::asio::awaitable<bool> {
    for (int i = 0; i < 40; ++i) {
      auto w = co_await c.wait_writable();
      if (!w.ok()) co_return false;
      if (!c.send(std::vector<uint8_t>(262'144, uint8_t(i))).ok()) co_return false;
    }
    co_return true;
  };
  auto sending = boost::asio::co_spawn(rt_->context(), send_all(*sender), boost::asio::use_future);
  // Nobody reads: the association stops at the budget, and stays there.
  const auto& budget = *receiver.core()->budget;
  for (int i = 0; i < 300 && !budget.paused.load(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(budget.paused.load()) << budget.held.load();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sending.wait_for(0s), std::future_status::timeout);
  EXPECT_LE(budget.held.load(), ReceiveBudget::kPauseAt + 262'144);
  // Reading resumes it, and every message arrives in order.
  auto got = quelt::testing::run_awaitable(*rt_, events(receiver, 40), 30s);
  ASSERT_TRUE(got);
  int i = 0;
  for (const auto& e : *got) {
    if (e.kind != ChannelEvent::Kind::kMessage) continue;
    EXPECT_EQ(e.data.size(), 262'144u);
    EXPECT_EQ(e.data[0], uint8_t(i));
    ++i;
  }
  EXPECT_EQ(i, 40);
  ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(sending.get());
}

TEST_F(Channels, NoMoreThanTheLimitOfChannels) {
  for (size_t i = 0; i < kMaxChannels; ++i) ASSERT_TRUE(create_at_a("c" + std::to_string(i)).ok()) << i;
  auto refused = create_at_a("one too many");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "too many data channels");
}

}  // namespace
}  // namespace quelt::rtc
