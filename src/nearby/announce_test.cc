#include "nearby/announce.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <list>

#include "base/task_group.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::nearby {
namespace {

// Whether the announcing task was started: it leaves work on the context.
// The contexts outlive the test, the process's exit included: a started task
// waits on a blocking job that answers to its context, maybe after main ends.
bool spawned(bool signin_host, bool support = false) {
  static auto* const contexts = new std::list<boost::asio::io_context>;
  static auto* const groups = new std::list<TaskGroup>;
  auto& io = contexts->emplace_back();
  nearby_spawn_announce(groups->emplace_back(io.get_executor()),
                        AnnounceOptions{8080, std::nullopt, [] { return std::string("Desk"); }}, signin_host, support);
  return io.poll_one() > 0;
}

TEST(NearbySpawnAnnounce, NotForTestSignInOrQuickSupportHosts) {
  testing::ConfigEnv env;
  // No daemon to reach: the one case that starts goes no further than that.
  testing::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
  EXPECT_FALSE(spawned(false, true)) << "a quick-support host";
  EXPECT_FALSE(spawned(true)) << "the sign-in host";
  EXPECT_TRUE(spawned(false)) << "an ordinary host";
  const quelt::testing::ScopedTestMode test_mode;
  EXPECT_FALSE(spawned(false)) << "a test host";
}

}  // namespace
}  // namespace quelt::nearby

namespace quelt::nearby {
namespace {

TEST(NearbyBind, OnlyLoopbackOrTailnetBindsAreNotAnnounced) {
  using Bind = std::optional<std::vector<std::string>>;
  const struct {
    Bind bind;
    bool reachable;
  } cases[] = {
      {std::nullopt, true},
      {std::vector<std::string>{}, false},
      {std::vector<std::string>{"127.0.0.1", "::1"}, false},
      {std::vector<std::string>{"127.0.0.2", "100.101.1.2", "fd7a:115c:a1e0::5"}, false},
      {std::vector<std::string>{"::ffff:127.0.0.1", "::ffff:100.64.0.1"}, false},
      {std::vector<std::string>{"127.0.0.1", "192.168.1.20"}, true},
      {std::vector<std::string>{"0.0.0.0"}, true},
      {std::vector<std::string>{"100.128.0.1"}, true},  // just outside the tailnet range
  };
  for (const auto& c : cases) {
    std::string what = "no list";
    if (c.bind) {
      what.clear();
      for (const auto& a : *c.bind) what += a + " ";
    }
    EXPECT_EQ(nearby_bind_reachable(c.bind), c.reachable) << what;
  }
}

}  // namespace
}  // namespace quelt::nearby
