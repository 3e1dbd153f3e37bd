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

  // The same span of time without loss, then with three datagrams in a
  // hundred dropped each way: nearly every keyframe of this size (over a
  // hundred datagrams) loses some. Counted against each other, so that a busy
  // machine, which decodes fewer pictures in both, tells as much.
  auto pictures_in = [&](std::chrono::seconds span) {
    const uint64_t before = viewer.shared()->stats.get().frames_total;
    std::this_thread::sleep_for(span);
    return viewer.shared()->stats.get().frames_total - before;
  };
  const uint64_t clean = pictures_in(std::chrono::seconds(3));
  ASSERT_GE(clean, 20u) << "too few pictures to compare, even without loss\n" << host.log();
  link.set_loss(0.03);
  const uint64_t dropped = link.dropped();
  const uint64_t keyframes = viewer.shared()->stats.get().keyframes_total;
  const uint64_t lossy = pictures_in(std::chrono::seconds(3));
  EXPECT_GE(link.dropped(), dropped + 5) << "the relay dropped too little to tell";
  // Resends keep nearly all of them. Before the viewer asked for resends in
  // its hello, the host left every request unanswered: the picture stopped
  // at each loss until a keyframe came whole, and a tenth to a half came through.
  EXPECT_GE(double(lossy), 0.5 * double(clean))
      << lossy << " pictures with loss, " << clean << " without; "
      << viewer.shared()->stats.get().keyframes_total - keyframes << " keyframes\n"
      << host.log();
}

}  // namespace
}  // namespace quelt::viewer
