#include "agents/funnel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agents/store.h"
#include "agents/test_env.h"
#include "testing/config_env.h"

namespace quelt {
namespace {

using testing::AgentsEnv;
using testing::ScopedEnv;

// The fake tailscale program of tests/fakes first on PATH, driven by files
// in a folder of its own.
class FakeTailscale {
 public:
  explicit FakeTailscale(const std::filesystem::path& root)
      : dir_(root / "tailscale"),
        path_("PATH", (root / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")),
        fake_("FAKE_TAILSCALE_DIR", (root / "tailscale").string()) {
    std::filesystem::create_directories(dir_);
    std::filesystem::create_directories(root / "bin");
    const char* src = std::getenv("QUELT_SOURCE_DIR");
    std::filesystem::copy_file(std::filesystem::path(src ? src : ".") / "tests/fakes/tailscale",
                               root / "bin/tailscale");
  }
  void set(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  std::string calls() const {
    auto r = read_file(dir_ / "calls");
    return r.bytes ? *r.bytes : "";
  }

 private:
  std::filesystem::path dir_;
  ScopedEnv path_, fake_;
};

TEST(FunnelAllowed, ReadsAllowFunnelOfTheStatus) {
  AgentsEnv env;
  FakeTailscale ts(env.root());
  struct Case {
    std::string status;
    std::string code;
    FunnelAllowed want;
  };
  const Case cases[] = {
      {R"({"AllowFunnel":{"host.ts.net:8443":true}})", "0", FunnelAllowed::Allowed},
      {R"({"AllowFunnel":{"host.ts.net:443":true,"other:443":true}})", "0", FunnelAllowed::NotAllowed},
      {R"({"AllowFunnel":{"host.ts.net:8443":false}})", "0", FunnelAllowed::NotAllowed},
      {R"({"AllowFunnel":{}})", "0", FunnelAllowed::NotAllowed},
      {R"({"Web":{}})", "0", FunnelAllowed::NotAllowed},
      {R"({"AllowFunnel":{"host.ts.net:8443":true}})", "1", FunnelAllowed::Undetermined},
      {"not json", "0", FunnelAllowed::Undetermined},
  };
  for (const auto& c : cases) {
    ts.set("status.json", c.status);
    ts.set("status.code", c.code);
    EXPECT_EQ(tailscale_funnel_allowed(), c.want) << c.status << " exit " << c.code;
  }
  ScopedEnv no_path("PATH", (env.root() / "nothing").string());
  EXPECT_EQ(tailscale_funnel_allowed(), FunnelAllowed::Undetermined);
}

TEST(FunnelAllowed, AHungToolIsEndedAtTheCap) {
  AgentsEnv env;
  FakeTailscale ts(env.root());
  ts.set("status.hang", "");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(tailscale_funnel_allowed(), FunnelAllowed::Undetermined);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, kTailscaleFunnelLimit);
  EXPECT_LT(took, kTailscaleFunnelLimit + std::chrono::seconds(15));
}

TEST(FunnelPublish, AllowedRecordsPublicAndGivesTheAddress) {
  AgentsEnv env;
  FakeTailscale ts(env.root());
  ts.set("status.json", R"({"AllowFunnel":{}})");
  auto address = agents_set_public(true, std::string("https://host.tailnet.ts.net:8080/"));
  ASSERT_TRUE(address.ok()) << address.message();
  EXPECT_EQ(*address, std::optional<std::string>("https://host.tailnet.ts.net:8443/mcp"));
  EXPECT_TRUE(env.stored().is_public);
  EXPECT_EQ(ts.calls(), "funnel --bg --https=8443 http://127.0.0.1:18443\nfunnel status --json\n");

  // Turning agents off withdraws the publication.
  ASSERT_TRUE(agents_set_enabled(false).ok());
  EXPECT_FALSE(env.stored().is_public);
  EXPECT_FALSE(env.stored().enabled);
  EXPECT_NE(ts.calls().find("funnel --https=8443 off\n"), std::string::npos);
}

TEST(FunnelPublish, RefusedKeepsPublicFalseAndNamesTheConsole) {
  AgentsEnv env;
  FakeTailscale ts(env.root());
  ts.set("mode", "refuse");
  ts.set("status.json", R"({"AllowFunnel":{}})");
  auto address = agents_set_public(true, std::string("https://host.tailnet.ts.net"));
  ASSERT_FALSE(address.ok());
  EXPECT_EQ(address.message(),
            "Funnel isn't allowed for this machine yet. Allow it here, then run this again:\n  "
            "https://login.tailscale.com/f/funnel?node=nTEST");
  EXPECT_FALSE(env.stored().is_public);
}

TEST(FunnelPublish, RefusedBeforeTailscaleRunsWhenOffOrWithoutAnAddress) {
  AgentsEnv env;
  FakeTailscale ts(env.root());
  EXPECT_EQ(agents_set_public(true, std::nullopt).message(), "Quelt isn't running, or has no address yet");
  EXPECT_EQ(agents_set_public(true, std::string("no-scheme")).message(), "Quelt isn't running, or has no address yet");
  oauth::Store off;
  off.enabled = false;
  env.write_store(off);
  EXPECT_EQ(agents_set_public(true, std::string("https://h.ts.net")).message(),
            "Agents from other devices are off. Turn them on first: quelt agents on");
  EXPECT_EQ(ts.calls(), "");
}

TEST(FunnelCleanup, FollowsWhatTailscaleReports) {
  AgentsEnv env;
  FakeTailscale ts(env.root());
  oauth::Store published;
  published.is_public = true;

  // Not allowed any more (only :443 names): public is cleared.
  env.write_store(published);
  ts.set("status.json", R"({"AllowFunnel":{"host.ts.net:443":true}})");
  agents_funnel_cleanup();
  EXPECT_FALSE(env.stored().is_public);

  // Undetermined: nothing changes.
  env.write_store(published);
  ts.set("status.code", "1");
  agents_funnel_cleanup();
  EXPECT_TRUE(env.stored().is_public);

  // Allowed while agents are on: stays.
  ts.set("status.code", "0");
  ts.set("status.json", R"({"AllowFunnel":{"host.ts.net:8443":true}})");
  agents_funnel_cleanup();
  EXPECT_TRUE(env.stored().is_public);
  EXPECT_EQ(ts.calls().find("off"), std::string::npos);

  // Allowed while agents are off: withdrawn.
  published.enabled = false;
  env.write_store(published);
  agents_funnel_cleanup();
  EXPECT_NE(ts.calls().find("funnel --https=8443 off\n"), std::string::npos);
  EXPECT_FALSE(env.stored().is_public);
}

TEST(UrlHost, TakesTheHostOfTheStatusUrl) {
  EXPECT_EQ(url_host("https://host.ts.net:8080/x"), "host.ts.net");
  EXPECT_EQ(url_host("https://host.ts.net"), "host.ts.net");
  EXPECT_EQ(url_host("http://[fd7a::1]:80/"), "[fd7a::1]");
  EXPECT_EQ(url_host("https://"), std::nullopt);
  EXPECT_EQ(url_host("host"), std::nullopt);
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(AgentsSwitch, APolicyThatPinsThemOnRefusesOffAndWritesNothing) {
  testing::ConfigEnv env;
  env.machine_policy(R"({"Agents": "on"})");
  auto off = agents_set_enabled(false);
  ASSERT_FALSE(off);
  EXPECT_EQ(off.message(), "agents is managed by your organization (it's on); ask your IT administrator");
  EXPECT_EQ(env.read("agents.json"), "<missing>");
  EXPECT_TRUE(agents_set_enabled(true));

  env.machine_policy(R"({"Agents": 0})");
  EXPECT_FALSE(agents_set_enabled(true)) << "pinned off refuses on";
  EXPECT_TRUE(agents_set_enabled(false));
}

}  // namespace
}  // namespace quelt
