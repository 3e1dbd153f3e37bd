// The jobs on the real operations over a configuration folder of the test's
// own: devices' passes, agents' grants and push subscriptions that are
// already gone, feedback against a loopback server that counts requests,
// and the sign-out's step at the click.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "access/passes.h"
#include "access/test_env.h"
#include "agents/test_env.h"
#include "app/job_table.h"
#include "app/store_fakes_test.h"
#include "base/unique_fd.h"
#include "push/store.h"
#include "service/feedback.h"
#include "testing/free_port.h"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

class RealOps {
 public:
  Result<std::string> run(const AppJob& job) const { return job_run(job, ops_); }
  JobOps& ops() { return ops_; }

 private:
  boost::asio::io_context io_;  // only the certificate's job runs on it
  JobOps ops_ = job_ops_default(io_);
};

TEST(RealJobs, DevicesRevokedNoneOneTwoAndOneAlreadyGone) {
  testing::AccessEnv env;
  RealOps real;
  EXPECT_EQ(*real.run(RevokeAllDevices{}), "Revoked 0 devices and every unused link.");
  auto a = access_issue_pass(env.store(), 1h, Scope{}, "laptop");
  ASSERT_TRUE(a);
  EXPECT_EQ(*real.run(RevokeAllDevices{}), "Revoked 1 device and every unused link.");
  ASSERT_TRUE(access_issue_pass(env.store(), 1h, Scope{}, "laptop"));
  ASSERT_TRUE(access_issue_pass(env.store(), 1h, Scope{}, "phone"));
  EXPECT_EQ(*real.run(RevokeAllDevices{}), "Revoked 2 devices and every unused link.");

  // The row was taken before the device went: its own "already" error.
  auto c = access_issue_pass(env.store(), 1h, Scope{}, "tablet");
  ASSERT_TRUE(c);
  const RevokeDevice row{access_token_hash(c->token).substr(0, 8)};
  EXPECT_EQ(*real.run(row), "Revoked. That device lost access.");
  auto again = real.run(row);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.message(), "that device's access has already ended");
}

TEST(RealJobs, AGrantRevokedTwice) {
  testing::AgentsEnv env;
  const auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  oauth::Store store;
  store.grants = {testing::make_grant("grant_job", "qtc_job", "user", now)};
  env.write_store(store);
  RealOps real;
  auto first = real.run(RevokeAgentGrant{"grant_job"});
  ASSERT_TRUE(first) << first.message();
  EXPECT_EQ(*first, "Revoked. It can't use this computer unless you approve it again.");
  EXPECT_TRUE(env.stored().grants.at(0).revoked);
  auto second = real.run(RevokeAgentGrant{"grant_job"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.message(), "it was already revoked");
  // An uninstall of a client that was never installed.
  auto uninstall = real.run(UninstallAgentClient{"qtc_job"});
  ASSERT_FALSE(uninstall);
  EXPECT_EQ(uninstall.message(), "it isn't installed any more");
}

TEST(RealJobs, AGoneDevicesNotificationsAreOffAndItsTestSaysWhy) {
  testing::ConfigEnv env;
  RealOps real;
  auto none = real.run(StopNotifications{"no-such-id"});
  ASSERT_TRUE(none) << none.message();
  EXPECT_EQ(*none, "Notifications off for that device.");
  EXPECT_EQ(env.read("push.json"), "<missing>") << "nothing to remove writes nothing";

  push::PushStore stored;
  push::Subscription s;
  s.id = "sub-1";
  s.endpoint = "https://fcm.googleapis.com/fcm/send/abc";
  s.p256dh = "p";
  s.auth = "a";
  s.key = "k1";
  s.device = "Phone";
  stored.subscriptions = {s};
  ASSERT_TRUE(push::push_store_save(stored));
  auto off = real.run(StopNotifications{"sub-1"});
  ASSERT_TRUE(off) << off.message();
  EXPECT_EQ(*off, "Notifications off for that device.");
  EXPECT_TRUE(push::push_store_load().subscriptions.empty());
  auto again = real.run(StopNotifications{"sub-1"});
  ASSERT_TRUE(again) << again.message();
  EXPECT_EQ(*again, "Notifications off for that device.");

  // The device went and none is left: the test notification says so.
  auto test = real.run(TestNotification{"sub-1"});
  ASSERT_FALSE(test);
  EXPECT_EQ(test.message(), "no devices have notifications on");

  // With another device still there, the gone one is named as gone.
  s.id = "sub-2";
  s.endpoint = "https://fcm.googleapis.com/fcm/send/def";
  stored.subscriptions = {s};
  ASSERT_TRUE(push::push_store_save(stored));
  auto other = real.run(TestNotification{"sub-1"});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.message(), "no such device");
}

// Answers every HTTP request with 200 and counts them.
class CountingServer {
 public:
  CountingServer() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    testing::sys_ok(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind");
    testing::sys_ok(::listen(fd_.get(), 8), "listen");
    testing::sys_ok(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len), "getsockname");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        UniqueFd peer(::accept(fd_.get(), nullptr, nullptr));
        if (!peer.valid() || stopping_) return;
        ++requests_;
        std::string got;
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(peer.get(), buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(peer.get(), reply.data(), reply.size());
      }
    });
  }
  ~CountingServer() {
    stopping_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/feedback"; }
  int requests() const { return requests_; }

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(RealJobs, FeedbackOfSpacesMakesNoRequest) {
  CountingServer server;
  RealOps real;
  real.ops().feedback_send = [&](std::string_view message, std::string_view source) {
    return feedback_send(message, source, server.url());
  };
  auto blank = real.run(SendFeedback{"  \t\n "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.message(), "write something first");
  EXPECT_EQ(server.requests(), 0);
  auto sent = real.run(SendFeedback{"  the app works \n"});
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_EQ(*sent, "Thanks! Feedback sent.");
  EXPECT_EQ(server.requests(), 1);
}

TEST(RealJobs, SignOutForgetsTheAccountAtTheClick) {
  store_fakes::FakeWorld world;
  world.account_file = true;
  auto store = world.make();
  store->sign_in_start();
  ASSERT_TRUE(store->account_computers().has_value());
  size_t changes = 0;
  store_fakes::count_notices(*store, changes);
  const SignOut job = sign_out_at_click(*store);
  EXPECT_FALSE(store->account_computers().has_value());
  EXPECT_FALSE(store->sign_in_attempt().has_value());
  EXPECT_EQ(changes, 1u);
  int signed_out = 0;
  JobOps ops;
  ops.fleet_sign_out = [&] { ++signed_out; };
  EXPECT_EQ(*job.run(ops), "Signed out. This app no longer lists your account's computers.");
  EXPECT_EQ(signed_out, 1);
}

}  // namespace
}  // namespace quelt::app
