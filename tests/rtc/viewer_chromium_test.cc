// Our viewer's offer against an independent stack: headless Chromium in the
// test's network namespace answers through the tests' rendezvous service as
// the host would, signing with a WebCrypto key whose public point is in the
// link, echoes "bi" and opens "uni".
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/runtime.h"
#include "rendezvous_fixture.h"
#include "rtc/peer.h"
#include "rtc/rtc_testdata.h"
#include "testing/chromium.h"
#include "testing/devtools.h"
#include "testing/netns.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "viewer/rtc_link.h"

namespace quelt::viewer::net {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;

std::span<const uint8_t> u8(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

class ViewerChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    if (auto fault = quelt::testing::enter_test_netns()) GTEST_SKIP() << "no network namespace: " << *fault;
    runtime_ = Runtime::build(2).value();
    const char* src = std::getenv("QUELT_SOURCE_DIR");
    const fs::path page = fs::path(src ? src : ".") / "tests" / "rtc" / "answerer_page.html";
    ASSERT_TRUE(fs::exists(page)) << page;
    fs::create_directories(dir_.path() / "browser");
    chromium_ = std::make_unique<quelt::testing::Chromium>(
        dir_.path() / "browser", "file://" + page.string(),
        std::vector<std::string>{"--remote-debugging-port=0", "--disable-features=WebRtcHideLocalIpsWithMdns"});
    ASSERT_TRUE(chromium_->started());
    auto opened = quelt::testing::devtools_open_page(chromium_->profile_dir(), "file://");
    ASSERT_TRUE(opened) << opened.message() << chromium_->log_tail();
    devtools_ = std::move(opened->devtools);
    session_ = opened->session;
  }
  void TearDown() override {
    for (int i = 0; i < 300 && rtc::rtc_live_counts() != rtc::LiveCounts{}; ++i) std::this_thread::sleep_for(10ms);
    devtools_.reset();
    chromium_.reset();
    runtime_.reset();
  }
  json eval(const std::string& expr) {
    std::lock_guard lock(mu_);
    auto r = devtools_->evaluate(session_, expr, 30s);
    EXPECT_TRUE(r) << expr << ": " << r.message();
    return r ? *r : json();
  }

  quelt::testing::TempDir dir_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<quelt::testing::Chromium> chromium_;
  std::unique_ptr<quelt::testing::DevTools> devtools_;
  std::string session_;
  std::mutex mu_;
};

struct Flow {
  std::string error;
  std::vector<uint8_t> echoed;
  size_t after_end = 99;
  std::string uni_label, uni_text;
  size_t uni_after = 99;
  std::string datagram;
  uint16_t d_stream = 0;
};

asio::awaitable<Flow> exchange(RendezvousLink& link, std::vector<uint8_t> sent) {
  Flow f;
  f.d_stream = link.datagrams_in->channel.stream();
  auto bi = co_await link.open_stream("bi");
  if (!bi.ok()) {
    f.error = bi.message();
    co_return f;
  }
  if (auto w = co_await bi->write(sent); !w.ok()) f.error = w.message();
  if (auto w = co_await bi->finish(); !w.ok()) f.error = w.message();
  std::vector<uint8_t> buf(4096);
  for (;;) {
    auto n = co_await bi->read(buf);
    if (!n.ok() || *n == 0) break;
    f.echoed.insert(f.echoed.end(), buf.begin(), buf.begin() + long(*n));
  }
  // The page sent "late" after its "end": still nothing to read.
  asio::steady_timer pause(co_await asio::this_coro::executor, 300ms);
  co_await pause.async_wait(asio::use_awaitable);
  auto again = co_await bi->read(buf);
  f.after_end = again.ok() ? *again : 99;
  // The page's own channel.
  auto uni = co_await link.incoming_channels.next();
  if (uni) {
    f.uni_label = uni->label();
    ChannelStream s(co_await rtc_channel_reader(*uni, *link.tasks));
    for (;;) {
      auto n = co_await s.read(buf);
      if (!n.ok() || *n == 0) break;
      f.uni_text.append(buf.begin(), buf.begin() + long(*n));
    }
    auto after = co_await s.read(buf);
    f.uni_after = after.ok() ? *after : 99;
  }
  link.send_datagram(u8("a datagram"));
  auto item = co_await link.datagrams_in->queue.next();
  if (item && !item->end) f.datagram.assign(item->bytes.begin(), item->bytes.end());
  co_return f;
}

TEST_F(ViewerChromium, OurOfferMeetsChromiumAsTheAnsweringHost) {
  // The page's signed text is the one every signer and checker shares.
  const json vector = json::parse(rtc::testing::testdata("signed_text.json"));
  const json check = eval("checkVector(" + vector.dump() + ")");
  EXPECT_TRUE(check.value("same", false)) << check.dump();
  EXPECT_TRUE(check.value("verified", false)) << check.dump();

  const std::string key = eval("makeKey()").get<std::string>();
  ASSERT_EQ(key.size(), 87u);
  quelt::testing::RendezvousFixture service;
  service.set_connect_hello(R"({"t":"hello","online":true,"iceServers":[]})");
  service.set_connect_reply([&](const std::string& offer) -> std::optional<std::string> {
    const json a = eval("answer(" + json(offer).dump() + ")");
    return json{{"t", "answer"}, {"sdp", a.value("sdp", "")}, {"sig", a.value("sig", "")}}.dump();
  });
  auto boxed = [](asio::awaitable<Result<RendezvousLink>> t) -> asio::awaitable<std::optional<Result<RendezvousLink>>> {
    co_return co_await std::move(t);
  };
  auto link =
      quelt::testing::run_or_abort(runtime_->context(), boxed(viewer_rtc_connect(service.base_url(), key)), 30s);
  ASSERT_TRUE(link->ok()) << link->message() << chromium_->log_tail();

  std::vector<uint8_t> sent(40'000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 13 + 1);
  auto f = quelt::testing::run_or_abort(runtime_->context(), exchange(**link, sent), 20s);
  EXPECT_EQ(f.error, "");
  EXPECT_TRUE(f.echoed == sent) << f.echoed.size();
  EXPECT_EQ(f.after_end, 0u);
  EXPECT_EQ(f.uni_label, "uni");
  EXPECT_EQ(f.uni_text, "from the page");
  EXPECT_EQ(f.uni_after, 0u);
  EXPECT_EQ(f.datagram, "a datagram");
  // Chromium leads DTLS: our ids are odd.
  EXPECT_EQ(f.d_stream % 2, 1);

  const json seen = eval("report()");
  EXPECT_EQ(seen["bi"], json::array({16'384, 16'384, 7'232})) << seen.dump();
  EXPECT_EQ(seen["biTexts"], json::array({"end"})) << seen.dump();
  EXPECT_EQ(seen.value("roles", ""), "active");
  EXPECT_EQ(seen.value("state", ""), "connected");
  bool d_as_asked = false;
  for (const auto& c : seen["channels"]) {
    if (c.value("label", "") == "d") d_as_asked = !c.value("ordered", true) && c.value("maxRetransmits", -1) == 0;
  }
  EXPECT_TRUE(d_as_asked) << seen.dump();
  quelt::testing::run_to_end(*runtime_, (*link)->close_and_wait(5s), 10s);
}

}  // namespace
}  // namespace quelt::viewer::net
