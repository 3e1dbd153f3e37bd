// `quelt-host support` as a person at a desktop meets it: under Xvfb it
// opens its window (found by its class), and Ctrl+Q or closing the window
// ends everything the session granted. In a network namespace of the
// test's own, with the tests' support service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "access/records.h"
#include "platform/process.h"
#include "support/test_service.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "tests/host/proc_children.h"
#include "tests/host/run_program.h"
#include "tests/host/test_host.h"
#include "tests/remote/rendezvous_fixture.h"

namespace quelt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

class SupportWindowProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = enter_test_netns()) GTEST_SKIP() << "no network namespace: " << *why;
    x_.emplace();
    if (!x_->ok()) GTEST_SKIP() << x_->reason();
    client_.emplace(x_->display());
    ASSERT_TRUE(client_->ok());
    service_.emplace();
  }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + x_->display(),
            "QT_QPA_PLATFORM=xcb",
            "SSH_CONNECTION=",
            "XDG_RUNTIME_DIR=" + runtime_.path().string(),
            "HOME=" + home_.path().string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "QUELT_BASE=" + service_->base()};
  }

  // The support window, found by its class as a person's tools find it.
  xcb_window_t window_of(Child& support) {
    xcb_window_t found = 0;
    eventually([&] {
      support.pump(0);
      ProcessCommand c{.program = "xdotool", .args = {"search", "--onlyvisible", "--class", "quelt-support"}};
      c.env = {{"DISPLAY", x_->display()}};
      c.timeout = 10s;
      auto ran = process_run(c);
      if (ran && ran->success() && !ran->out.empty()) found = static_cast<xcb_window_t>(std::stoul(ran->out));
      return found != 0 || support.exited();
    });
    return found;
  }

  void press(const char* keys) {
    ASSERT_EQ(std::system(("DISPLAY=" + x_->display() + " xdotool key " + keys).c_str()), 0);
  }

  // Everything the session had is gone: its child host, its folder, and the
  // service was told its code is void.
  void expect_all_withdrawn(pid_t host, const fs::path& dir) {
    EXPECT_TRUE(eventually([&] { return gone(host); }, 10s));
    EXPECT_FALSE(fs::exists(dir));
    std::vector<std::string> seen;
    for (const auto& c : service_->calls()) seen.push_back(c["method"].get<std::string>() + " " + c["cancel"].dump());
    EXPECT_EQ(seen, (std::vector<std::string>{"POST null", "DELETE \"c1\""}));
  }

  struct Started {
    xcb_window_t window = 0;
    pid_t host = 0;
    fs::path dir;
  };
  Started open(Child& support) {
    Started s;
    s.window = window_of(support);
    if (s.window == 0) return s;
    const auto hosts = children_of(support.pid());
    if (hosts.size() != 1) return s;
    s.host = hosts[0];
    s.dir = fs::path(arg_after(cmdline_of(s.host), "--log-dir")).parent_path();
    return s;
  }

  std::optional<Xvfb> x_;
  std::optional<XClient> client_;
  std::optional<SupportService> service_;
  TempDir runtime_, home_;
};

TEST_F(SupportWindowProcess, CtrlQEndsTheSessionAndLeavesNothing) {
  Child support({"support", "--test"}, env());
  const Started s = open(support);
  ASSERT_NE(s.window, 0u) << support.err();
  ASSERT_NE(s.host, 0) << "the session runs its own host";
  EXPECT_TRUE(s.dir.filename().string().starts_with("quelt-support-")) << s.dir;
  EXPECT_TRUE(fs::exists(s.dir / "access.json"));
  const auto g = client_->geometry(s.window);
  EXPECT_EQ(g.width, 480);
  EXPECT_EQ(g.height, 640);
  EXPECT_EQ(support.out(), "") << "the link and the code are shown in the window only";

  client_->focus(s.window);
  press("ctrl+q");
  EXPECT_EQ(support.wait(30s), 0) << support.err();
  expect_all_withdrawn(s.host, s.dir);
}

TEST_F(SupportWindowProcess, ClosingTheWindowEndsTheSessionAndLeavesNothing) {
  Child support({"support", "--test"}, env());
  const Started s = open(support);
  ASSERT_NE(s.window, 0u) << support.err();
  ASSERT_NE(s.host, 0);
  client_->close(s.window);
  EXPECT_EQ(support.wait(30s), 0) << support.err();
  expect_all_withdrawn(s.host, s.dir);
}

TEST_F(SupportWindowProcess, TerminatedFromOutsideItEndsTheSessionToo) {
  Child support({"support", "--test"}, env());
  const Started s = open(support);
  ASSERT_NE(s.window, 0u) << support.err();
  ASSERT_NE(s.host, 0);
  ASSERT_EQ(::kill(support.pid(), SIGTERM), 0);
  EXPECT_EQ(support.wait(30s), 0) << support.err();
  expect_all_withdrawn(s.host, s.dir);
}

// A display that can't be reached: the session is ended first, then the
// start fails with the window's error.
TEST_F(SupportWindowProcess, AWindowThatCantOpenEndsTheSessionFirst) {
  TempDir temp;  // where the session's folder is made, and must be gone from
  auto e = env();
  e.push_back("DISPLAY=:9999");
  e.push_back("TMPDIR=" + temp.path().string());
  Child support({"support", "--test"}, e);
  EXPECT_EQ(support.wait(60s), 1) << support.err();
  EXPECT_NE(support.err().find("Error: open the support window: "), std::string::npos) << support.err();
  std::vector<std::string> seen;
  for (const auto& c : service_->calls()) seen.push_back(c["method"].get<std::string>() + " " + c["cancel"].dump());
  EXPECT_EQ(seen, (std::vector<std::string>{"POST null", "DELETE \"c1\""}));
  for (const auto& entry : fs::directory_iterator(temp.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("quelt-support-")) << entry.path();
}

// Beside a running `--test` host of the same folder the session is the
// host's own: closing the window takes the helper's link out of access.json
// and turns remote access, switched on for the session, back off.
TEST_F(SupportWindowProcess, BesideARunningHostClosingRevokesTheLinkAndRemoteGoesOff) {
  RendezvousFixture rendezvous;
  AdminHost host({"QUELT_BASE=" + rendezvous.base_url(), "HOME=" + home_.path().string()});
  host.start();
  if (::testing::Test::HasFatalFailure()) return;
  const fs::path config = host.config();
  // The host's own runtime folder, where the session finds it live.
  auto e = env();
  std::erase_if(e, [](const std::string& v) { return v.starts_with("XDG_RUNTIME_DIR="); });
  e.push_back("QUELT_CONFIG_DIR=" + config.string());
  e.push_back("QUELT_POLICY_MACHINE_FILE=" + (host.root() / "machine-policies.json").string());
  e.push_back("QUELT_POLICY_USER_FILE=" + (host.root() / "user-policies.json").string());
  Child support({"support"}, e);
  const xcb_window_t w = window_of(support);
  ASSERT_NE(w, 0u) << support.err() << host.log();
  EXPECT_TRUE(children_of(support.pid()).empty()) << "the running host serves it";
  ASSERT_TRUE(eventually([&] { return access_read_store(config / "access.json").links.size() == 1; }));
  EXPECT_TRUE(fs::exists(config / "remote" / "enabled"));
  EXPECT_TRUE(fs::exists(config / "support-remote-on"));

  client_->close(w);
  EXPECT_EQ(support.wait(30s), 0) << support.err();
  EXPECT_TRUE(access_read_store(config / "access.json").links.empty());
  EXPECT_FALSE(fs::exists(config / "remote" / "enabled"));
  EXPECT_FALSE(fs::exists(config / "support-remote-on"));
  std::vector<std::string> seen;
  for (const auto& c : service_->calls()) seen.push_back(c["method"].get<std::string>() + " " + c["cancel"].dump());
  EXPECT_EQ(seen, (std::vector<std::string>{"POST null", "DELETE \"c1\""}));
}

}  // namespace
}  // namespace quelt::testing
