#include "session/control.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "session/session_testing.h"
#include "testing/log_capture.h"
#include "webtransport/cert.h"

namespace quelt::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::vector<uint8_t> frame_bytes(uint32_t n, std::string_view body) {
  std::vector<uint8_t> out{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                           static_cast<uint8_t>(n >> 24)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string describe(const Result<ControlMsg>& r) {
  if (!r) return "error: " + r.message();
  if (std::holds_alternative<EndOfStream>(*r)) return "end";
  if (std::holds_alternative<TimedOut>(*r)) return "timed out";
  return std::string("msg: ") + std::string(messages::client_msg_tag(std::get<messages::ClientMsg>(*r)));
}

std::string describe(const Result<ControlRead>& r) {
  if (!r) return "error: " + r.message();
  if (std::holds_alternative<EndOfStream>(*r)) return "end";
  return "bytes: " + std::to_string(std::get<std::string>(*r).size());
}

// A server whose sessions read one control frame from the first
// bidirectional stream and report what the reader answered.
class ControlReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto id = wt::cert_generate({"127.0.0.1"}, std::chrono::system_clock::now(), std::chrono::seconds(86'400));
    ASSERT_TRUE(id.ok());
    auto hash = wt::wt_cert_hash(*id);
    hash_.assign(hash.begin(), hash.end());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    wt::ServerConfig cfg;
    cfg.identity = *id;
    cfg.listen.address = "127.0.0.1";
    auto ep = wt::Endpoint::bind(io_, cfg);
    ASSERT_TRUE(ep.ok());
    ep_ = *ep;
  }
  void TearDown() override {
    ep_.close();
    std::this_thread::sleep_for(100ms);
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Sends `bytes` (then finishes the stream when `fin`), and answers what the
  // server's `read` made of them.
  template <class Read>
  std::string exchange(std::vector<uint8_t> bytes, bool fin, Read read) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto got = answer->get_future();
    asio::co_spawn(
        io_,
        [](wt::Endpoint ep, Read read, std::shared_ptr<std::promise<std::string>> answer) -> wt::Task<void> {
          auto in = co_await ep.next();
          if (!in) co_return;
          auto s = co_await in->accept();
          if (!s) co_return;
          auto bidi = co_await s->accept_bidi();
          if (!bidi) co_return;
          answer->set_value(co_await read(bidi->recv));
          s->close(0, "read");
        }(ep_, read, answer),
        asio::detached);
    auto client = asio::co_spawn(
        io_,
        [](asio::io_context& io, wt::ClientConfig cfg, std::vector<uint8_t> bytes, bool fin) -> wt::Task<void> {
          auto s = co_await wt::connect(io, cfg);
          if (!s) co_return;
          auto bidi = co_await s->open_bidi();
          if (!bidi) co_return;
          (void)co_await bidi->send.write(bytes);
          if (fin) (void)co_await bidi->send.finish();
          (void)co_await s->closed();
        }(io_, client_config(), std::move(bytes), fin),
        asio::use_future);
    if (got.wait_for(30s) != std::future_status::ready) return "no answer";
    client.wait_for(10s);
    return got.get();
  }

  wt::ClientConfig client_config() const {
    wt::ClientConfig c;
    c.host = "127.0.0.1";
    c.port = ep_.port();
    c.cert_hashes = {hash_};
    return c;
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  wt::Endpoint ep_;
  std::vector<uint8_t> hash_;
};

auto read_frame = [](wt::RecvStream recv) -> wt::Task<std::string> { co_return describe(co_await control_read(recv)); };

// The buffered reader's first answer, which must be control_read's.
auto read_buffered = [](wt::RecvStream recv) -> wt::Task<std::string> {
  ControlReader reader(recv);
  co_return describe(co_await reader.next());
};

// Every answer of one buffered reader, up to the end or an error.
auto read_all_buffered = [](wt::RecvStream recv) -> wt::Task<std::string> {
  ControlReader reader(recv);
  std::string seen;
  for (;;) {
    auto r = co_await reader.next();
    seen += (seen.empty() ? "" : ", ") + describe(r);
    if (!r || std::holds_alternative<EndOfStream>(*r)) co_return seen;
  }
};

TEST_F(ControlReadTest, FramesLimitsAndEndsAsTheReaderSeesThem) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string want;
  };
  std::vector<Case> cases = {
      {"empty body", frame_bytes(0, ""), "bytes: 0"},
      {"a body", frame_bytes(5, "hello"), "bytes: 5"},
      {"over the limit", frame_bytes(16'777'217, ""), "error: control message too large: 16777217"},
      {"two of the four length bytes", {5, 0}, "end"},
      {"nothing at all", {}, "end"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exchange(c.bytes, true, read_frame), c.want) << c.name;
    EXPECT_EQ(exchange(c.bytes, true, read_buffered), c.want) << c.name << " (buffered)";
  }
  for (const auto& got :
       {exchange(frame_bytes(10, "abc"), true, read_frame), exchange(frame_bytes(10, "abc"), true, read_buffered)}) {
    EXPECT_EQ(got.rfind("error: truncated control message: ", 0), 0u) << got;
  }
}

TEST_F(ControlReadTest, FramesThatArriveTogetherComeOutWholeAndInOrder) {
  auto join = [](std::initializer_list<std::vector<uint8_t>> frames) {
    std::vector<uint8_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
  };
  // Longer than one read of the stream: the rest of it is waited for whole.
  const std::string long_body(200'000, 'x');
  const auto long_frame = frame_bytes(static_cast<uint32_t>(long_body.size()), long_body);
  EXPECT_EQ(exchange(join({frame_bytes(1, "a"), frame_bytes(0, ""), long_frame, frame_bytes(4, "tail"), {7, 0}}), true,
                     read_all_buffered),
            "bytes: 1, bytes: 0, bytes: 200000, bytes: 4, end");
  auto cut = exchange(join({frame_bytes(2, "ab"), frame_bytes(10, "abc")}), true, read_all_buffered);
  EXPECT_EQ(cut.rfind("bytes: 2, error: truncated control message: ", 0), 0u) << cut;
  EXPECT_EQ(exchange(join({frame_bytes(3, "abc"), frame_bytes(16'777'217, "")}), true, read_all_buffered),
            "bytes: 3, error: control message too large: 16777217");
}

TEST_F(ControlReadTest, FrameOfExactlyTheLimitIsRead) {
  std::string body(messages::kControlFrameMax, 'x');
  EXPECT_EQ(exchange(frame_bytes(static_cast<uint32_t>(body.size()), body), true, read_frame), "bytes: 16777216");
}

TEST_F(ControlReadTest, MessagesDecodeOrFailAndTheLimitTimesOut) {
  auto read_msg = [](wt::RecvStream recv) -> wt::Task<std::string> {
    co_return describe(co_await control_read_msg(recv, 10s));
  };
  const std::string hello = R"({"t":"hello","token":"x"})";
  EXPECT_EQ(exchange(frame_bytes(static_cast<uint32_t>(hello.size()), hello), false, read_msg), "msg: hello");
  const std::string two = R"({"t":"wake"}  {"t":"wake"})";
  EXPECT_EQ(exchange(frame_bytes(static_cast<uint32_t>(two.size()), two), false, read_msg).rfind("error: ", 0), 0u);
  EXPECT_EQ(exchange(frame_bytes(0, ""), false, read_msg).rfind("error: ", 0), 0u);
  auto quick = [](wt::RecvStream recv) -> wt::Task<std::string> {
    co_return describe(co_await control_read_msg(recv, 300ms));
  };
  // Half a frame, then silence: the limit passes first.
  EXPECT_EQ(exchange(frame_bytes(10, "abc"), false, quick), "timed out");
}

TEST(ControlSend, MessageOverTheLimitIsRefusedBeforeAnythingIsWritten) {
  messages::ServerMsg big = messages::server::Error{std::string(messages::kControlFrameMax, 'a')};
  asio::io_context io;
  wt::SendStream unconnected;  // a write would fail differently
  auto f = asio::co_spawn(io, control_send(unconnected, big), asio::use_future);
  io.run();
  auto r = f.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("control message too large: ", 0), 0u) << r.message();
}

TEST(SessionControl, OversizedFrameAfterAdmissionEndsTheSessionWithControlEnded) {
  testing::SessionHarness h;
  quelt::testing::LogCapture log;
  auto close = h.run([](testing::SessionHarness& h) -> wt::Task<wt::SessionClose> {
    auto s = co_await wt::connect(h.io(), h.client());
    if (!s) co_return wt::SessionClose{};
    auto control = co_await testing::open_control(*s, testing::kOwnerToken);
    if (!control) co_return wt::SessionClose{};
    while (h.list().size() == 0) {
      asio::steady_timer t(h.io(), 10ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    const auto oversized = frame_bytes(16'777'217, "");
    (void)co_await control->send.write(oversized);
    co_return co_await s->closed();
  }(h));
  EXPECT_EQ(close.reason, "control stream ended");
  EXPECT_TRUE(testing::SessionHarness::wait_until([&] { return h.list().size() == 0; }));
  EXPECT_NE(log.text().find("control ended: control message too large: 16777217"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace quelt::session
