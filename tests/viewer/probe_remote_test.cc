// `quelt-host viewer-probe` reaching a test-mode host through the tests'
// rendezvous service, as a person with the host's remote link would: inside
// the test's network namespace (both peers offer its dummy address, never
// the machine's), the host's signed answer checked, the session over data
// channels, and a host that goes away and comes back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "rendezvous_fixture.h"
#include "testing/netns.h"
#include "tests/viewer/probe_run.h"
#include "tests/viewer/test_host.h"

namespace quelt::viewer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ProbeThroughRendezvous : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto fault = testing::enter_test_netns()) GTEST_SKIP() << "no network namespace: " << *fault;
  }

  // The host's public key from its `auth`, as its remote link carries it.
  static std::string host_key(const testing::RendezvousFixture& service) {
    for (const auto& c : service.connections()) {
      for (const auto& t : c.texts) {
        auto m = nlohmann::json::parse(t, nullptr, false);
        if (m.is_object() && m.value("t", "") == "auth") return m.value("key", "");
      }
    }
    return "";
  }
};

TEST_F(ProbeThroughRendezvous, FramesInputAndAnUploadOverDataChannels) {
  testing::RendezvousFixture service;
  testing::TempDir home;  // the upload lands in its Downloads
  Host host({"QUELT_BASE=" + service.base_url(), "HOME=" + home.path().string()});
  fs::create_directories(host.config() / "remote");
  std::ofstream(host.config() / "remote" / "enabled") << "1";
  host.start();
  ASSERT_TRUE(service.wait_for([](const auto& c) { return !c.empty() && c.back().auth_ok; }, 20s)) << host.log();
  const std::string key = host_key(service);
  ASSERT_EQ(key.size(), 87u);
  const std::string link = service.base_url() + "/app/#r=" + key + "&t=" + kToken;

  Probe probe = run_probe({link, "--seconds", "8", "--input"});
  ASSERT_EQ(probe.code, 0) << probe.out << probe.err << host.log();
  const std::string logged = probe.out + probe.err;
  EXPECT_NE(logged.find("viewer: remote connection up"), std::string::npos) << logged;
  auto status = read_status(probe.out);
  ASSERT_TRUE(status) << probe.out;
  EXPECT_GT(status->frames, 0u) << probe.out;
  EXPECT_GT(status->delay_ms, 0.0) << probe.out;
  EXPECT_NE(host.log().find("(remote, over WebRTC"), std::string::npos) << host.log();
  // The batch's input and its upload went over the data channels.
  const auto events = recorded(host);
  EXPECT_TRUE(in_order(events, {R"({"t":"move","x":0.5,"y":0.25,"stream":0})"})) << events.size();
  EXPECT_TRUE(wait_until([&] { return host.log().find("received file ") != std::string::npos; }, 5s)) << host.log();
  EXPECT_EQ(slurp(home.path() / "Downloads" / "quelt-probe.txt"), "probe file");
}

TEST_F(ProbeThroughRendezvous, WhenTheHostDropsThePeerTheViewerComesBackWithPictures) {
  testing::RendezvousFixture service;
  testing::TempDir home, viewer_dir;
  const std::vector<std::string> env{"QUELT_BASE=" + service.base_url(), "HOME=" + home.path().string()};
  auto first = std::make_unique<Host>(env);
  fs::create_directories(first->config() / "remote");
  std::ofstream(first->config() / "remote" / "enabled") << "1";
  first->start();
  ASSERT_TRUE(service.wait_for([](const auto& c) { return !c.empty() && c.back().auth_ok; }, 20s));
  const std::string link = service.base_url() + "/app/#r=" + host_key(service) + "&t=" + kToken;

  Child probe({"viewer-probe", link, "--seconds", "25"},
              {"QUELT_CONFIG_DIR=" + (viewer_dir.path() / "config").string()});
  ASSERT_TRUE(wait_until(
      [&] {
        probe.pump(0);
        return first->log().find("first keyframe of stream 0") != std::string::npos;
      },
      30s))
      << first->log() << probe.err();
  // The host goes, taking its peer with it; the same computer comes back.
  const fs::path config = first->config();
  first->stop();
  Host second(env, config);
  second.start();
  EXPECT_TRUE(wait_until(
      [&] {
        probe.pump(0);
        return second.log().find("first keyframe of stream 0") != std::string::npos;
      },
      30s))
      << second.log() << probe.err();
  ASSERT_EQ(probe.wait(60s), 0) << probe.out() << probe.err();
  const std::string logged = probe.out() + probe.err();
  // Two connections, the first one ended, and a live one with pictures at the end.
  size_t ups = 0;
  for (size_t at = logged.find("viewer: remote connection up"); at != std::string::npos;
       at = logged.find("viewer: remote connection up", at + 1)) {
    ++ups;
  }
  EXPECT_GE(ups, 2u) << logged;
  auto status = read_status(probe.out());
  ASSERT_TRUE(status) << probe.out();
  EXPECT_GT(status->frames, 0u);
}

}  // namespace
}  // namespace quelt::viewer
