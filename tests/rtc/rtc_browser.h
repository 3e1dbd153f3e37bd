// The fixture of the WebRTC tests with a real browser: this process enters
// a network namespace of its own (testing/netns.h), starts headless
// Chromium on rtc_page.html with DevTools, and answers the page's offers
// with our own stack through remote_answer_offer, as the introducer would.
// The bridge starter keeps each answered peer for the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/runtime.h"
#include "rtc/remote_answer.h"
#include "testing/chromium.h"
#include "testing/devtools.h"
#include "testing/netns.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"

namespace quelt::rtc::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RtcBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { netns_fault() = quelt::testing::enter_test_netns(); }
  static std::optional<std::string>& netns_fault() {
    static std::optional<std::string> f;
    return f;
  }

  void SetUp() override {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    if (netns_fault()) GTEST_SKIP() << "no network namespace for the browser: " << *netns_fault();
    auto rt = Runtime::build(4);
    ASSERT_TRUE(rt.ok()) << rt.message();
    runtime_ = std::move(*rt);
    auto key = HostKey::generate();
    ASSERT_TRUE(key.ok());
    key_ = std::make_unique<HostKey>(std::move(*key));
    auto [tx, rx] = AsyncQueue<messages::ToIntroducer>::make(runtime_->context().get_executor());
    outbox_ = std::move(tx);
    inbox_ = std::move(rx);
    start_browser();
  }

  void start_browser() {
    const char* src = std::getenv("QUELT_SOURCE_DIR");
    page_ = fs::path(src ? src : ".") / "tests" / "rtc" / "rtc_page.html";
    ASSERT_TRUE(fs::exists(page_)) << page_;
    fs::create_directories(dir_.path() / "browser");
    chromium_ = std::make_unique<quelt::testing::Chromium>(
        dir_.path() / "browser", "file://" + page_.string(),
        std::vector<std::string>{"--remote-debugging-port=0", "--disable-features=WebRtcHideLocalIpsWithMdns",
                                 "--autoplay-policy=no-user-gesture-required"});
    ASSERT_TRUE(chromium_->started());
    auto page = quelt::testing::devtools_open_page(chromium_->profile_dir(), "file://");
    ASSERT_TRUE(page) << page.message() << chromium_->log_tail();
    devtools_ = std::move(page->devtools);
    session_ = page->session;
  }

  void TearDown() override {
    {
      std::lock_guard lock(mu_);
      for (auto& l : links_) l.peer.close();
      links_.clear();
    }
    inbox_ = {};
    outbox_ = {};
    // Peers go on "quelt-rtc"; the runtime outlives their last hand-offs.
    wait_until_nothing_left(10s);
    devtools_.reset();
    chromium_.reset();
    runtime_.reset();
  }

  static bool wait_until_nothing_left(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (rtc_live_counts() == LiveCounts{}) return true;
      std::this_thread::sleep_for(20ms);
    }
    return rtc_live_counts() == LiveCounts{};
  }

  json eval(const std::string& expr, std::chrono::milliseconds limit = 30s) {
    auto r = devtools_->evaluate(session_, expr, limit);
    EXPECT_TRUE(r) << expr << ": " << r.message() << "\n" << chromium_->log_tail();
    return r ? *r : json();
  }

  // The page's offer, made once its gathering completed.
  json offer(const json& opts) { return eval("makeOffer(" + opts.dump() + ")"); }

  // Our answer to it, as the introducer would run it; the message that went
  // to the service.
  messages::ToIntroducer answer(const std::string& sdp, std::vector<messages::rendezvous::IceServer> servers = {},
                                std::string session = "s1") {
    messages::rendezvous::Offer o{std::move(session), sdp, "10.77.0.1", std::move(servers)};
    const bool done = quelt::testing::run_to_end(*runtime_,
                                                 remote_answer_offer(o, *key_, outbox_, {"127.0.0.1", 4433},
                                                                     [this](RemotePeerLink link) {
                                                                       std::lock_guard lock(mu_);
                                                                       links_.push_back(std::move(link));
                                                                       cv_.notify_all();
                                                                     }),
                                                 20s);
    EXPECT_TRUE(done);
    auto msg = inbox_.try_next();
    EXPECT_TRUE(msg.has_value());
    return msg ? *msg : messages::ToIntroducer{};
  }

  // The page's offer answered and taken, both sides connected and the
  // page's channels open: the link the bridge would get.
  RemotePeerLink connect(const json& opts, int* page_id) {
    const json o = offer(opts);
    *page_id = o.value("id", 0);
    auto msg = answer(o.value("sdp", ""));
    auto* a = std::get_if<messages::rendezvous::Answer>(&msg);
    EXPECT_TRUE(a) << "no answer";
    if (!a) return {};
    const json accepted = eval("acceptAnswer(" + std::to_string(*page_id) + "," + json(a->sdp).dump() + "," +
                               json(a->sig).dump() + "," + json(key_->public_b64url()).dump() + ")");
    EXPECT_TRUE(accepted.value("verified", false)) << accepted.dump();
    EXPECT_FALSE(accepted.value("tamperedVerifies", true)) << accepted.dump();
    RemotePeerLink link = take_link();
    auto ok = quelt::testing::run_awaitable(*runtime_, remote_wait_connected(link.state), 20s);
    EXPECT_TRUE(ok && ok->ok()) << (ok ? ok->message() : "timed out") << "\n" << chromium_->log_tail();
    EXPECT_EQ(eval("waitConnected(" + std::to_string(*page_id) + ")"), "connected");
    EXPECT_EQ(eval("channelsOpen(" + std::to_string(*page_id) + ")"), true);
    return link;
  }

  RemotePeerLink take_link() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return !links_.empty(); });
    if (links_.empty()) {
      ADD_FAILURE() << "no peer reached the bridge";
      return {};
    }
    RemotePeerLink l = std::move(links_.front());
    links_.pop_front();
    return l;
  }

  // The task's value; nothing (and a failure) when it ran out of time.
  template <class T>
  std::optional<T> run(boost::asio::awaitable<T> task, std::chrono::milliseconds limit = 20s) {
    auto wrapped = [](boost::asio::awaitable<T> t) -> boost::asio::awaitable<std::optional<T>> {
      co_return co_await std::move(t);
    };
    auto r = quelt::testing::run_awaitable(*runtime_, wrapped(std::move(task)), limit);
    if (!r) {
      ADD_FAILURE() << "timed out";
      return std::nullopt;
    }
    return std::move(*r);
  }

  quelt::testing::TempDir dir_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<HostKey> key_;
  IntroducerOutbox outbox_;
  AsyncQueue<messages::ToIntroducer>::Receiver inbox_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<RemotePeerLink> links_;
  fs::path page_;
  std::unique_ptr<quelt::testing::Chromium> chromium_;
  std::unique_ptr<quelt::testing::DevTools> devtools_;
  std::string session_;
};

}  // namespace quelt::rtc::testing
