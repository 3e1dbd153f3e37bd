// The viewer engine against a real test-mode host over a lossy road of the
// test's own (a UDP relay dropping a share of the packets each way): lost
// video fragments are asked for again and the pictures keep coming.
#include <stdio.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/runtime.h"
#include "testing/lossy_link.h"
#include "testing/temp_dir.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

// The host's /config.json, read with curl.
std::string config_of(const Host& host) {
  std::string body;
  FILE* p = ::popen(("curl -s -m 10 " + host.address() + "/config.json").c_str(), "r");
  if (!p) return body;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) body.append(buf, n);
  ::pclose(p);
  return body;
}

TEST(ViewerOverLoss, LostFragmentsAreAskedForAgainAndThePicturesGoOn) {
  // The animated page: every frame differs, so a frame lost for good stops the picture.
  Host host({"QUELT_TEST_SIZE=1280x720", "QUELT_TEST_BENCH=anim"});
  host.start();
  quelt::testing::LossyLink link(host.wt_port(), std::chrono::milliseconds(5));
  quelt::testing::ConfigFront front(config_of(host), link.port());
  ASSERT_TRUE(link.ok());
  ASSERT_TRUE(front.ok()) << host.log();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target("http://127.0.0.1:" + std::to_string(front.port()) + "#t=" + kToken);
  ASSERT_TRUE(target);
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }))
      << link_text(viewer.shared()->link_state.get()) << host.log();
  viewer.send_viewport({{1280, 720}});
  ASSERT_TRUE(wait_until([&] { return viewer.shared()->stats.get().frames_total >= 10; })) << host.log();

  // One datagram in fifty each way: nearly every keyframe of this size (over
  // a hundred datagrams) loses some. Before the viewer asked for resends in its hello,
  // the host left every request unanswered and the picture stopped at the
  // first loss, keyframes included, for good.
  link.set_loss(0.02);
  const uint64_t dropped = link.dropped();
  const ViewerStats before = viewer.shared()->stats.get();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const ViewerStats after = viewer.shared()->stats.get();
  const uint64_t during = after.frames_total - before.frames_total;
  EXPECT_GT(link.dropped(), dropped + 10) << "the relay dropped too little to tell";
  // 240 frames drawn in the time, and as many decoded here when resends
  // repair the losses; a busy machine decodes fewer. Without them a few
  // dozen came through, between keyframes asked for again and again.
  EXPECT_GE(during, 120u) << (after.keyframes_total - before.keyframes_total) << " keyframes\n" << host.log();
}

}  // namespace
}  // namespace quelt::viewer
