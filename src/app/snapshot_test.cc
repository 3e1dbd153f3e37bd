// The snapshot against a configuration folder of its own and a control socket
// that answers like a host and records what it was asked.
#include "app/snapshot.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/ip.h"
#include "nearby/local_ip.h"
#include "platform/local_socket.h"
#include "settings/side_files.h"
#include "state/connlog.h"
#include "state/host_key.h"
#include "state/remote_switch.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"

namespace quelt::app {
namespace {

namespace fs = std::filesystem;

// Answers one request line per connection as a host would, recording each.
class FakeHost {
 public:
  explicit FakeHost(fs::path socket) {
    auto listener = local_listen(socket);
    EXPECT_TRUE(listener) << listener.message();
    if (!listener) return;
    listener_.emplace(std::move(*listener));
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static std::string answer(std::string_view line) {
    if (line.find("\"viewers\"") != std::string_view::npos)
      return R"({"viewers":[{"id":3,"describe":"Ann on Firefox"}]})";
    if (line.find("\"pending\"") != std::string_view::npos) return R"({"pending":[{"id":9,"who":"Bob"}]})";
    if (line.find("\"chatLog\"") != std::string_view::npos)
      return R"({"messages":[{"at":5,"from":"Ann","mine":false,"text":"hi"}]})";
    // An agent reply in a shape of its own: this part alone empties.
    return R"({"status":"odd","asks":{"id":1},"privacy":true})";
  }
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener_->fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      UniqueFd conn(::accept(listener_->fd.get(), nullptr, nullptr));
      if (conn.get() < 0) continue;
      std::string line;
      char c = 0;
      while (::read(conn.get(), &c, 1) == 1 && c != '\n') line += c;
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
      const std::string reply = answer(line) + "\n";
      EXPECT_EQ(::write(conn.get(), reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    }
  }

  std::optional<LocalListener> listener_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::jthread thread_;
};

class SnapshotTest : public ::testing::Test {
 protected:
  void status(uint64_t age, std::string url, uint32_t pid = 1) {
    Status s;
    s.version = "0.21.0";
    s.pid = pid;
    s.url = std::move(url);
    s.updated = unix_time_s() - age;
    env_.write_config("status.json", status_file_text(s));
  }
  SnapshotOptions options() const {
    SnapshotOptions o;
    o.socket = socket_;
    return o;
  }

  testing::ConfigEnv env_;
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (env_.root() / "run").string()};
  fs::path socket_ = env_.root() / "sock" / "quelt-test";
  FakeHost host_{socket_};
};

TEST_F(SnapshotTest, AFreshStatusAsksTheHostAndAStaleOneDoesNot) {
  env_.write_config("settings.json", R"({"name":"Studio"})");
  ConnectionEntry a, b;
  a.device = "A";
  a.start = 1;
  b.device = "B";
  b.start = 2;
  connlog_append(a);
  connlog_append(b);

  // Fresh well inside the window: at its edge (5 s), a second ticking over
  // before the read made it stale. The edge itself is the status test's.
  status(1, "https://192.168.1.20:8443/");
  const auto fresh = app_snapshot_load(options());
  ASSERT_TRUE(fresh.status);
  EXPECT_EQ(host_.lines(), (std::vector<std::string>{R"({"cmd":"viewers"})", R"({"cmd":"pending"})",
                                                     R"({"cmd":"chatLog"})", R"({"cmd":"agent","op":null})"}));
  EXPECT_EQ(fresh.viewers, (std::vector<ViewerRow>{{3, "Ann on Firefox"}}));
  EXPECT_EQ(fresh.pending, (std::vector<PendingRow>{{9, "Bob"}}));
  EXPECT_EQ(fresh.messages, (std::vector<ChatLine>{{5, "Ann", false, "hi"}}));
  EXPECT_TRUE(fresh.privacy_on);
  EXPECT_FALSE(fresh.agents_paused);
  EXPECT_TRUE(fresh.questions.empty());
  if (auto ip = nearby::local_ip_probe()) {
    EXPECT_EQ(fresh.local_address, ip_text(*ip) + ":8443");
  } else {
    EXPECT_FALSE(fresh.local_address);
  }

  // A host killed outright leaves a current record: its process is gone,
  // or not yet reaped by its parent.
  const pid_t zombie = testing::run_child([] { return 0; });
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(zombie) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  status(1, "https://192.168.1.20:8443/", static_cast<uint32_t>(zombie));
  EXPECT_FALSE(app_snapshot_load(options()).status) << "not yet reaped";
  ASSERT_EQ(testing::wait_child(zombie), 0);
  EXPECT_FALSE(app_snapshot_load(options()).status) << "gone";
  EXPECT_EQ(host_.lines().size(), 4u);

  status(6, "https://192.168.1.20:8443/");
  const auto stale = app_snapshot_load(options());
  EXPECT_EQ(host_.lines().size(), 4u);  // nothing more asked
  EXPECT_FALSE(stale.status);
  EXPECT_TRUE(stale.viewers.empty());
  EXPECT_TRUE(stale.pending.empty());
  EXPECT_TRUE(stale.messages.empty());
  EXPECT_FALSE(stale.privacy_on);
  EXPECT_FALSE(stale.local_address);
  EXPECT_EQ(stale.settings.name, fresh.settings.name);
  EXPECT_EQ(stale.settings.name, "Studio");
  ASSERT_EQ(stale.history.size(), 2u);
  EXPECT_EQ(stale.history[0].device, "B");
  EXPECT_FALSE(snapshots_equal(fresh, stale));
}

TEST_F(SnapshotTest, ASilentHostEmptiesThePipePartsOnly) {
  status(0, "http://127.0.0.1:8080");
  SnapshotOptions o;
  o.socket = env_.root() / "nobody-listens";
  const auto s = app_snapshot_load(o);
  EXPECT_TRUE(s.status);
  EXPECT_TRUE(s.viewers.empty());
  EXPECT_TRUE(s.messages.empty());
  if (auto ip = nearby::local_ip_probe()) {
    EXPECT_EQ(s.local_address, ip_text(*ip));
  }
}

TEST(SnapshotEquality, TheHeartbeatAndTheSecondsAloneChangeNothing) {
  HostSnapshot a;
  a.status = Status{};
  a.status->updated = 120;
  a.now = 120;
  HostSnapshot b = a;
  b.status->updated = 121;
  b.now = 179;
  EXPECT_TRUE(snapshots_equal(a, b));
  // A new minute redraws the ages ("5 min ago") though nothing else changed.
  b.now = 180;
  EXPECT_FALSE(snapshots_equal(a, b));
  b.now = 121;
  b.status->capturing = true;
  EXPECT_FALSE(snapshots_equal(a, b));
  b = a;
  b.status.reset();
  EXPECT_FALSE(snapshots_equal(a, b));
  b = a;
  b.questions = {{1, true, false, "Stuck", {}}};
  EXPECT_FALSE(store_state_equal(a, b));
  EXPECT_FALSE(snapshots_equal(a, b));
}

TEST(LocalAddress, ThePortRule) {
  struct Case {
    const char* url;
    const char* address;
  };
  const Case cases[] = {
      {"http://10.0.0.5:8080", "10.0.0.5"},         {"http://10.0.0.5:8080/", "10.0.0.5"},
      {"https://10.0.0.5:8080//", "10.0.0.5"},      {"https://10.0.0.5:8443", "10.0.0.5:8443"},
      {"https://10.0.0.5:+443", "10.0.0.5:443"},    {"https://10.0.0.5:70000", "10.0.0.5"},
      {"https://10.0.0.5:123456", "10.0.0.5"},      {"https://10.0.0.5:", "10.0.0.5"},
      {"https://10.0.0.5:80a", "10.0.0.5"},         {"https://example.net", "10.0.0.5"},
      {"https://10.0.0.5:65535", "10.0.0.5:65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_address_text("10.0.0.5", c.url), c.address) << c.url;
}

TEST_F(SnapshotTest, RulesFromSettingsLabelsAndSecretsByPresence) {
  env_.write_config("settings.json", R"({"oidc_allow":["ann@example.com","@corp.example"]})");
  env_.write_config("acl.json", R"({"rules":[]})");
  push::PushStore push;
  push.subscriptions.resize(2);
  push.subscriptions[0].id = "g";
  push.subscriptions[0].endpoint = "https://push.example/1";
  push.subscriptions[0].kinds = {true, true, true};
  push.subscriptions[1].id = "o";
  push.subscriptions[1].endpoint = "https://push.example/2";
  push.subscriptions[1].owner = true;
  push.subscriptions[1].kinds = {false, false, false};
  ASSERT_TRUE(push::push_store_save(push));
  ASSERT_TRUE(side_file_write(kOidcSecretFile, "s3cret-value"));
  const auto s = app_snapshot_load(options());
  EXPECT_TRUE(s.rules_from_settings);
  ASSERT_EQ(s.access_rules.size(), 2u);
  EXPECT_EQ(s.access_rules[0].match, "ann@example.com");
  EXPECT_EQ(s.access_rules[1].match, "@corp.example");
  ASSERT_EQ(s.push_devices.size(), 2u);
  EXPECT_EQ(s.push_devices[0].label, "Messages \xC2\xB7 guest");
  EXPECT_EQ(s.push_devices[1].label, "Nothing");
  EXPECT_TRUE(s.has_oidc_secret);
  EXPECT_FALSE(s.has_ldap_bind_password);
  EXPECT_FALSE(s.has_scim_token);
  EXPECT_TRUE(host_.lines().empty());  // no status file, no host

  env_.write_config("acl.json", R"({"rules":[{"match":"*","scope":{}}]})");
  const auto stored = app_snapshot_load(options());
  EXPECT_FALSE(stored.rules_from_settings);
  ASSERT_EQ(stored.access_rules.size(), 1u);
  EXPECT_EQ(stored.access_rules[0].match, "*");
}

TEST_F(SnapshotTest, TheRemoteLinkReadsTheKeyAndNeverMakesIt) {
  ASSERT_TRUE(remote_set_enabled(true));
  const auto without = app_snapshot_load(options());
  EXPECT_TRUE(without.remote_on);
  EXPECT_FALSE(without.remote_link);
  EXPECT_FALSE(fs::exists(host_key_path("host-key.pk8")));

  auto key = host_key_load_or_create("host-key.pk8");  // as the host makes it
  ASSERT_TRUE(key) << key.message();
  const auto with = app_snapshot_load(options());
  ASSERT_TRUE(with.remote_link);
  EXPECT_EQ(with.remote_link->substr(with.remote_link->size() - 87), key->public_b64url());
  EXPECT_NE(with.remote_link->find("/app/#r="), std::string::npos);
  EXPECT_EQ(host_public_key_read(), key->public_b64url());
}

}  // namespace
}  // namespace quelt::app
