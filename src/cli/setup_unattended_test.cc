// `quelt setup --yes` over scripted Tailscale answers, launchers and status
// records, with a clock its sleeps move: the items, the waits and both forms
// of the report.
#include "cli/setup_unattended.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/version.h"

namespace quelt::cli {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kWall = 1'800'000'000;

struct Script {
  TailscaleFound tailscale;
  bool cert = true;
  bool enable_fails = false;
  std::optional<Status> status;  // the same record every read
  std::chrono::steady_clock::time_point clock{};
  int reads = 0, enables = 0;
  std::vector<std::string> certs;

  SetupOps ops() {
    SetupOps o;
    o.tailscale = [this] { return tailscale; };
    o.fetch_cert = [this](const std::string& name) {
      certs.push_back(name);
      return cert;
    };
    o.system_remaining = [] { return std::vector<RemainingStep>{}; };
    o.enable = [this]() -> Result<void> {
      ++enables;
      if (enable_fails) return make_error("systemctl --user enable --now quelt.service failed");
      return {};
    };
    o.read_status = [this] {
      ++reads;
      return status;
    };
    o.wall_now = [] { return kWall; };
    o.now = [this] { return clock; };
    o.sleep = [this](std::chrono::milliseconds d) { clock += d; };
    return o;
  }
  std::chrono::milliseconds waited() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.time_since_epoch());
  }
};

Status host(bool capturing, std::string url = "https://127.0.0.1:8443/") {
  Status s;
  s.version = kVersion;
  s.updated = kWall - 1;
  s.capturing = capturing;
  s.accessibility = true;
  s.url = std::move(url);
  return s;
}

TEST(SetupUnattended, ACapturingHostWithoutTailscaleIsReady) {
  Script s;
  s.status = host(true);
  auto report = setup_unattended(s.ops());
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(s.waited(), 0ms);
  EXPECT_EQ(setup_report_text(report, false),
            "Quelt " + std::string(kVersion) + " is ready\nOpen: https://127.0.0.1:8443/\n");
  auto json = nlohmann::ordered_json::parse(setup_report_text(report, true));
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "version", "os", "url", "tailnet_name", "running", "capturing",
                                            "input", "needs"}));
  EXPECT_TRUE(json["tailnet_name"].is_null());
  EXPECT_EQ(json["running"], true);
  EXPECT_EQ(json["input"], true);
  EXPECT_TRUE(setup_report_text(report, true).starts_with("{\n  \"ok\": true,\n  \"version\": "));
}

TEST(SetupUnattended, TailscaleOutcomes) {
  struct Case {
    TailscaleReadiness readiness;
    bool cert;
    const char* step;  // "" for none
    const char* action_part;
  };
  const Case cases[] = {
      {TailscaleReadiness::kNotRunning, true, "tailscale-start", "or run:   sudo systemctl start tailscaled"},
      {TailscaleReadiness::kSignedOut, true, "tailscale-login", "Sign in with: tailscale up"},
      {TailscaleReadiness::kNoHttps, true, "tailscale-https", "HTTPS Certificates for the tailnet at https://"},
      {TailscaleReadiness::kReady, false, "tailscale-cert", "sudo tailscale set --operator=$USER"},
      {TailscaleReadiness::kReady, true, "", ""},
  };
  for (const auto& c : cases) {
    Script s;
    s.tailscale = {c.readiness, "desk.tail1.ts.net"};
    s.cert = c.cert;
    s.status = host(true);
    auto report = setup_unattended(s.ops());
    if (!*c.step) {
      EXPECT_TRUE(report.needs.empty());
      EXPECT_EQ(report.tailnet_name, "desk.tail1.ts.net");
      // The tailnet address, though the host's own names another.
      EXPECT_EQ(report.url, "https://desk.tail1.ts.net:8080/");
      continue;
    }
    ASSERT_EQ(report.needs.size(), 1u) << c.step;
    EXPECT_EQ(report.needs[0].step, c.step);
    EXPECT_FALSE(report.needs[0].on_screen);
    EXPECT_NE(report.needs[0].action.find(c.action_part), std::string::npos) << report.needs[0].action;
    EXPECT_FALSE(report.tailnet_name);
    EXPECT_NE(setup_report_text(report, false).find(" is installed; still needed:\n  - [" + std::string(c.step) + "] "),
              std::string::npos);
  }
}

TEST(SetupUnattended, AHostNeverCapturingTakesTheFullWait) {
  Script s;
  s.status = host(false);
  auto report = setup_unattended(s.ops());
  EXPECT_GE(s.waited(), 20s);
  EXPECT_LT(s.waited(), 20s + 500ms);
  EXPECT_TRUE(report.running);
  EXPECT_FALSE(report.capturing);
  ASSERT_EQ(report.needs.size(), 1u);
  EXPECT_EQ(report.needs[0].step, "screen");
  EXPECT_NE(setup_report_text(report, false).find("  - [screen, on this machine's screen] Sign in at the computer"),
            std::string::npos);
}

TEST(SetupUnattended, NoHostOrNoLauncherGiveOneServiceItem) {
  Script silent;
  auto report = setup_unattended(silent.ops());
  EXPECT_GE(silent.waited(), 20s);
  ASSERT_EQ(report.needs.size(), 1u);
  EXPECT_EQ(report.needs[0].step, "service");
  EXPECT_TRUE(report.needs[0].action.starts_with("Quelt didn't start; Check ")) << report.needs[0].action;
  EXPECT_FALSE(report.running);
  EXPECT_FALSE(report.url);

  Script stale;
  stale.status = host(true);
  stale.status->updated = kWall - 6;
  EXPECT_FALSE(setup_unattended(stale.ops()).running);

  Script broken;
  broken.enable_fails = true;
  broken.status = host(true);
  report = setup_unattended(broken.ops());
  EXPECT_EQ(broken.reads, 0);
  EXPECT_EQ(broken.waited(), 0ms);
  ASSERT_EQ(report.needs.size(), 1u);
  EXPECT_EQ(report.needs[0].action,
            "Couldn't install the background service: systemctl --user enable --now quelt.service failed");
  EXPECT_FALSE(report.running);
  EXPECT_FALSE(report.ok);
}

TEST(RemainingDedupe, FirstOfEachStepInOrder) {
  auto kept =
      remaining_dedupe({{"a", "service"}, {"b", "screen", true}, {"c", "service"}, {"d", "firewall"}, {"e", "screen"}});
  std::vector<std::string> texts;
  for (const auto& k : kept) texts.push_back(k.step + ":" + k.action);
  EXPECT_EQ(texts, (std::vector<std::string>{"service:a", "screen:b", "firewall:d"}));
  EXPECT_TRUE(kept[1].on_screen);
  EXPECT_TRUE(remaining_dedupe({}).empty());
}

// Only what a person must do remains: the command succeeds.
TEST(SetupFailedSteps, WhatIsLeftForAPersonIsNoFailure) {
  SetupReport report;
  report.needs = {{"Sign in at the computer", "screen", true}, {"run: tailscale up", "tailscale-login"}};
  EXPECT_TRUE(setup_failed_steps(report).empty());
  report.needs.push_back({"Quelt didn't start", "service"});
  EXPECT_EQ(setup_failed_steps(report), std::vector<std::string>{"service"});
}

}  // namespace
}  // namespace quelt::cli
