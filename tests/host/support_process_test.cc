// `quelt-host support` as a person or a script runs it: a child host of its
// own on a temporary folder, the code from the support service, and nothing
// left behind once it stops or is killed. Inside a network namespace of the
// test's own: the child host listens on every address of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "run_program.h"
#include "support/test_service.h"
#include "testing/config_env.h"
#include "testing/netns.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 || !fs::exists("/proc/" + std::to_string(pid) + "/exe"); }

class SupportProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::enter_test_netns()) GTEST_SKIP() << "no network namespace: " << *why;
    service_.emplace();
    env_ = {"QUELT_BASE=" + service_->base(), "HOME=" + home_.path().string(),
            "XDG_STATE_HOME=" + (home_ / "state").string()};
  }

  // Starts `support --json --test` and reads its line.
  nlohmann::ordered_json start(std::unique_ptr<testing::Child>& child, std::vector<std::string> extra_env = {}) {
    auto env = env_;
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    child = std::make_unique<testing::Child>(std::vector<std::string>{"support", "--json", "--test"}, env);
    EXPECT_TRUE(child->wait_for([&] { return child->out().find('\n') != std::string::npos; }, 60s))
        << child->failure_report();
    return nlohmann::ordered_json::parse(child->out().substr(0, child->out().find('\n')), nullptr, false);
  }

  testing::ConfigEnv config_;
  testing::TempDir home_;
  std::optional<testing::SupportService> service_;
  std::vector<std::string> env_;
};

TEST_F(SupportProcess, JsonLineThenCtrlCLeavesNothingBehind) {
  std::unique_ptr<testing::Child> support;
  const auto line = start(support);
  ASSERT_TRUE(line.is_object()) << support->out();
  std::vector<std::string> keys;
  for (const auto& [k, v] : line.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "code_error", "url", "http_port", "dir"}));
  EXPECT_EQ(line["code"], "123 456");
  EXPECT_TRUE(line["code_error"].is_null());
  const std::string url = line["url"];
  EXPECT_TRUE(url.starts_with(service_->base() + "/app/#r=")) << url;
  EXPECT_NE(url.find("&l="), std::string::npos);
  EXPECT_GT(line["http_port"].get<int>(), 0);
  const fs::path dir = line["dir"].get<std::string>();
  EXPECT_TRUE(dir.filename().string().starts_with("quelt-support-"));
  EXPECT_TRUE(fs::exists(dir / "access.json"));
  const auto hosts = children_of(support->pid());
  ASSERT_EQ(hosts.size(), 1u);

  auto calls = service_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "POST");
  EXPECT_EQ(nlohmann::json::parse(calls[0]["body"].get<std::string>())["url"], url);

  ::kill(support->pid(), SIGINT);
  EXPECT_EQ(support->wait(30s), 0) << support->failure_report();
  EXPECT_NE(support->out().find("\nStopping. Nothing from this session stays on this computer.\n"), std::string::npos);
  EXPECT_TRUE(gone(hosts[0]));
  EXPECT_FALSE(fs::exists(dir));
  calls = service_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["method"], "DELETE");
  EXPECT_EQ(calls[1]["cancel"], "c1");
  EXPECT_EQ(support->out().find(url, support->out().find('\n')), std::string::npos);  // the link is printed once
}

TEST_F(SupportProcess, AKilledSupportProcessTakesItsChildHostAlong) {
  service_->answer(500, "");
  std::unique_ptr<testing::Child> support;
  const auto line = start(support);
  ASSERT_TRUE(line.is_object()) << support->out();
  EXPECT_TRUE(line["code"].is_null());
  EXPECT_EQ(line["code_error"], "reach the support server: the server answered 500");
  const fs::path dir = line["dir"].get<std::string>();
  const auto hosts = children_of(support->pid());
  ASSERT_EQ(hosts.size(), 1u);

  ::kill(support->pid(), SIGKILL);
  support->wait(10s);
  const auto killed = std::chrono::steady_clock::now();
  while (!gone(hosts[0]) && std::chrono::steady_clock::now() - killed < 10s) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(gone(hosts[0]));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 4s);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace quelt
