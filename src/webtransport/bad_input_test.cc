// Malformed HTTP/3 from a client: each case is refused with its error code,
// and the server goes on serving other sessions.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "testing/run_awaitable.h"
#include "webtransport/cert.h"
#include "webtransport/conn.h"
#include "webtransport/exchange_testing.h"

// What a case's look at the connection finds, handed back through the
// header's on_strand: a type with linkage, as the frame its template makes
// of it needs in a unity unit.
namespace quelt::wt::bad_input_results {
struct Outcome {
  bool closed = false;
  std::optional<uint64_t> close_code;
  int status = 0;
  std::optional<uint64_t> reset;
  bool stopped = false;
};
}  // namespace quelt::wt::bad_input_results

namespace quelt::wt {
namespace {

std::vector<uint8_t> headers_frame(const HeaderList& h) {
  std::vector<uint8_t> out;
  frame_append(out, kFrameHeaders, qpack_encode(h));
  return out;
}

HeaderList connect_headers(std::string protocol = "webtransport") {
  return {{":method", "CONNECT"},
          {":protocol", std::move(protocol)},
          {":scheme", "https"},
          {":authority", "127.0.0.1"},
          {":path", "/echo"}};
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> control_stream() {
  std::vector<uint8_t> out = {0x00};
  frame_append(out, kFrameSettings, settings_payload({{kSettingH3Datagram, 1}}));
  return out;
}

using Outcome = bad_input_results::Outcome;

Task<Outcome> inspect(std::shared_ptr<Conn> conn, std::shared_ptr<StreamState> s) {
  Outcome o;
  o.closed = conn->is_closed();
  o.close_code = conn->peer_close_code();
  o.reset = s->reset;
  o.stopped = s->write_stopped;
  auto span = std::span<const uint8_t>(s->rbuf).subspan(s->rpos);
  if (auto h = tlv_header_read(span); h && h->type == kFrameHeaders && span.size() >= h->header_size + h->length) {
    auto headers = qpack_decode(span.subspan(h->header_size, h->length), 16384);
    if (headers)
      for (auto& [n, v] : *headers)
        if (n == ":status") o.status = std::stoi(v);
  }
  co_return o;
}

enum class Expect { connection_error, status, stream_reset, stop_sending };

struct Case {
  const char* name;
  bool control_first;  // open a valid control stream before the case's stream
  bool bidi;
  std::vector<uint8_t> bytes;
  Expect expect;
  uint64_t value;  // error code or status
};

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto id = cert_generate({"127.0.0.1"}, std::chrono::system_clock::now(), std::chrono::seconds(86400));
    ASSERT_TRUE(id.ok());
    auto h = wt_cert_hash(*id);
    hash_.assign(h.begin(), h.end());
    ServerConfig cfg;
    cfg.identity = *id;
    cfg.listen.address = "127.0.0.1";
    auto ep = Endpoint::bind(io_, cfg);
    ASSERT_TRUE(ep.ok());
    ep_ = *ep;
    seen_ = std::make_shared<testing::Seen>();
    asio::co_spawn(io_, testing::accept_loop(ep_, seen_, "/echo"), asio::detached);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    ep_.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  template <class T>
  T run(Task<T> task) {
    return ::quelt::testing::run_or_abort(io_, std::move(task));
  }
  ClientConfig client() {
    ClientConfig c;
    c.host = "127.0.0.1";
    c.port = ep_.port();
    c.path = "/echo";
    c.cert_hashes = {hash_};
    return c;
  }

  Task<Outcome> try_case(Case c) {
    auto conn = co_await connect_raw(io_, client());
    if (!conn) co_return Outcome{};
    auto c2 = *conn;
    if (c.control_first)
      (void)co_await on_strand(c2->strand(), [](std::shared_ptr<Conn> k) -> Task<bool> {
        co_return k->raw_open(false, control_stream(), false).ok();
      }(c2));
    auto s =
        co_await on_strand(c2->strand(), [](std::shared_ptr<Conn> k, Case c) -> Task<std::shared_ptr<StreamState>> {
          auto r = k->raw_open(c.bidi, c.bytes, false);
          co_return r ? *r : nullptr;
        }(c2, c));
    if (!s) co_return Outcome{};
    asio::steady_timer t(io_);
    Outcome o;
    for (int i = 0; i < 150; ++i) {
      o = co_await on_strand(c2->strand(), inspect(c2, s));
      const bool decided = o.closed || o.status || o.reset || (c.expect == Expect::stop_sending && o.stopped);
      if (decided) break;
      t.expires_after(std::chrono::milliseconds(20));
      co_await t.async_wait(asio::use_awaitable);
    }
    if (c.expect == Expect::stop_sending) {
      // Once stopped, more bytes on the stream are refused; the connection
      // lives on.
      t.expires_after(std::chrono::milliseconds(200));
      co_await t.async_wait(asio::use_awaitable);
      auto more = co_await on_strand(c2->strand(), c2->write(s, std::vector<uint8_t>(10, 'x')));
      t.expires_after(std::chrono::milliseconds(50));
      co_await t.async_wait(asio::use_awaitable);
      o = co_await on_strand(c2->strand(), inspect(c2, s));
      if (!more) o.stopped = true;
    }
    co_await on_strand(c2->strand(), [](std::shared_ptr<Conn> k) -> Task<bool> {
      k->close_connection(kH3NoError, "");
      co_return true;
    }(c2));
    co_return o;
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  Endpoint ep_;
  std::shared_ptr<testing::Seen> seen_;
  std::vector<uint8_t> hash_;
};

TEST_F(BadInputTest, EachIsRefusedWithItsCodeAndServingGoesOn) {
  std::vector<uint8_t> data_frame;
  frame_append(data_frame, kFrameData, std::vector<uint8_t>{'x'});
  HeaderList huge = connect_headers();
  huge.emplace_back("x-big", std::string(20000, 'a'));
  HeaderList many = connect_headers();
  for (int i = 0; i < 500; ++i) many.emplace_back("x-h" + std::to_string(i), "v");
  HeaderList no_path = connect_headers();
  no_path.pop_back();
  HeaderList upper = connect_headers();
  upper.emplace_back("X-Upper", "1");
  HeaderList get = {{":method", "GET"}, {":scheme", "https"}, {":authority", "127.0.0.1"}, {":path", "/"}};

  const std::vector<Case> cases = {
      {"control stream opening with DATA", false, false, cat({0x00}, data_frame), Expect::connection_error,
       kH3MissingSettings},
      {"truncated SETTINGS",
       false,
       false,
       {0x00, 0x04, 0x03, 0x33, 0x01, 0x33},
       Expect::connection_error,
       kH3SettingsError},
      {"HTTP/2 setting", false, false, {0x00, 0x04, 0x02, 0x02, 0x00}, Expect::connection_error, kH3SettingsError},
      {"second SETTINGS", false, false, cat(control_stream(), {0x04, 0x00}), Expect::connection_error,
       kH3FrameUnexpected},
      {"second control stream", true, false, control_stream(), Expect::connection_error, kH3StreamCreationError},
      {"push stream from a client", false, false, {0x01, 0x00}, Expect::connection_error, kH3StreamCreationError},
      {"unknown stream type", false, false, {0x21, 1, 2, 3}, Expect::stop_sending, kH3StreamCreationError},
      {"DATA before HEADERS", true, true, data_frame, Expect::connection_error, kH3FrameUnexpected},
      {"SETTINGS on a request stream", true, true, {0x04, 0x00}, Expect::connection_error, kH3FrameUnexpected},
      {"header block with a dynamic reference",
       true,
       true,
       {0x01, 0x03, 0x02, 0x00, 0x80},
       Expect::connection_error,
       kQpackDecompressionFailed},
      {"oversized HEADERS frame", true, true, headers_frame(huge), Expect::status, 431},
      {"oversized field section", true, true, headers_frame(many), Expect::status, 431},
      {"CONNECT with another protocol", true, true, headers_frame(connect_headers("websocket")), Expect::status, 501},
      {"plain GET", true, true, headers_frame(get), Expect::status, 404},
      {"CONNECT without :path", true, true, headers_frame(no_path), Expect::stream_reset, kH3MessageError},
      {"upper-case header name", true, true, headers_frame(upper), Expect::stream_reset, kH3MessageError},
  };
  for (const auto& c : cases) {
    const Outcome o = run(try_case(c));
    switch (c.expect) {
      case Expect::connection_error:
        EXPECT_TRUE(o.closed) << c.name;
        EXPECT_EQ(o.close_code, c.value) << c.name;
        break;
      case Expect::status:
        EXPECT_FALSE(o.closed) << c.name << " code " << o.close_code.value_or(999999);
        EXPECT_EQ(o.status, static_cast<int>(c.value)) << c.name;
        break;
      case Expect::stream_reset:
        EXPECT_FALSE(o.closed) << c.name << " code " << o.close_code.value_or(999999);
        EXPECT_EQ(o.reset, c.value) << c.name;
        break;
      case Expect::stop_sending:
        EXPECT_FALSE(o.closed) << c.name << " code " << o.close_code.value_or(999999);
        EXPECT_TRUE(o.stopped) << c.name;
        break;
    }
  }
  // A well-behaved client still gets the whole exchange.
  const std::string outcome = run([](asio::io_context& io, ClientConfig cfg) -> Task<std::string> {
    auto session = co_await connect(io, cfg);
    if (!session) co_return "connect: " + session.message();
    co_return co_await testing::client_exchange(*session);
  }(io_, client()));
  EXPECT_EQ(outcome, "");
}

}  // namespace
}  // namespace quelt::wt
