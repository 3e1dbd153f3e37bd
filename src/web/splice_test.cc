#include "web/splice.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <thread>

namespace quelt::web {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

// A connected pair on loopback: bytes written to `near` arrive at `far`.
struct Link {
  explicit Link(net::io_context& io) : near(io), far(io) {
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    near.connect(acceptor.local_endpoint());
    far = acceptor.accept();
  }
  tcp::socket near;
  tcp::socket far;
};

void send_all(tcp::socket& s, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(s.native_handle(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

class SpliceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    runner_.join();
  }
  Result<void> copy(tcp::socket& from, tcp::socket& to, uint64_t count, std::chrono::seconds stall) {
    return net::co_spawn(io_, splice_copy(from, to, count, stall), net::use_future).get();
  }

  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(io_);
  std::thread runner_;
};

// The count is met exactly, however much more the source holds and however
// the bytes come; an early end says how many bytes were missing.
TEST_F(SpliceTest, MovesTheCountAndNoMore) {
  struct Case {
    const char* name;
    size_t sent;
    bool source_ends;
    uint64_t count;
    bool whole;
  };
  const Case cases[] = {
      {"several pipes' worth, more behind", (5 << 20) + 1000, false, 5 << 20, true},
      {"one byte", 10, false, 1, true},
      {"the source ends short", 100000, true, 200000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link source(io_);
    Link receiver(io_);
    const std::string sent = pattern(c.sent);
    std::thread writer([&] {
      send_all(source.near, sent);
      if (c.source_ends) source.near.shutdown(tcp::socket::shutdown_send);
    });
    std::string got;
    std::thread reader([&] {
      boost::system::error_code ec;
      std::vector<char> buf(1 << 16);
      for (;;) {
        const size_t n = receiver.far.read_some(net::buffer(buf), ec);
        if (ec) return;
        got.append(buf.data(), n);
      }
    });
    auto copied = copy(source.far, receiver.near, c.count, std::chrono::seconds(30));
    receiver.near.shutdown(tcp::socket::shutdown_send);
    reader.join();
    writer.join();
    EXPECT_EQ(copied.ok(), c.whole) << (copied ? "" : copied.message());
    const size_t expected = c.whole ? c.count : c.sent;
    EXPECT_EQ(got.size(), expected);
    EXPECT_TRUE(got == sent.substr(0, expected));
    if (!c.whole) {
      EXPECT_EQ(copied.message(), "the source ended 100000 bytes short");
    }
    if (c.whole && c.sent > c.count) {
      // What lies past the count is still the source's.
      std::string rest(c.sent - c.count, '\0');
      net::read(source.far, net::buffer(rest));
      EXPECT_TRUE(rest == sent.substr(c.count));
    }
  }
}

// A side that neither sends nor takes ends the copy after the stall time.
TEST_F(SpliceTest, AStalledSideEndsIt) {
  {
    Link source(io_);
    Link receiver(io_);
    auto copied = copy(source.far, receiver.near, 10, std::chrono::seconds(1));
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.message(), "the source stalled");
  }
  Link source(io_);
  Link receiver(io_);
  const std::string sent = pattern(64 << 20);
  std::thread writer([&] { send_all(source.near, sent); });
  auto copied = copy(source.far, receiver.near, sent.size(), std::chrono::seconds(1));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.message(), "the receiver stalled");
  source.far.close();  // the writer's send fails and it ends
  writer.join();
}

}  // namespace
}  // namespace quelt::web
