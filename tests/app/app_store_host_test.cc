// The app's snapshot of a real `quelt-host --test`: a viewer waiting, then
// let in over the control socket, shows at the next snapshot, and so do the
// agents paused; after the host stops, what came from it is gone within the
// status's six seconds while the settings and the connection history stay.
#include <gtest/gtest.h>

#include "app/snapshot.h"
#include "base/runtime.h"
#include "ipc/client.h"
#include "ipc/names.h"
#include "platform/local_socket.h"
#include "state/connlog.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app {
namespace {

using viewer::wait_until;

TEST(AppStoreHost, AViewerWaitingThenLetInShowsInTheSnapshot) {
  ::quelt::testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  viewer::Host host;
  ::quelt::testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "settings.json") << R"({"ask_everyone": true})";
  host.start();
  SnapshotOptions options;
  options.socket = local_socket_dir() / ipc::ipc_pipe_name(host.config());

  auto runtime = std::move(Runtime::build(2).value());
  auto target = viewer::parse_target(host.address() + "#t=" + viewer::kToken);
  ASSERT_TRUE(target);
  std::optional<viewer::Viewer> v(viewer::viewer_spawn(*runtime, *target));
  HostSnapshot seen;
  ASSERT_TRUE(wait_until([&] {
    seen = app_snapshot_load(options);
    return seen.pending.size() == 1;
  })) << host.log();
  EXPECT_TRUE(seen.viewers.empty());
  EXPECT_NE(seen.pending[0].id, 0u);

  ipc::IpcClientOptions client;
  client.socket = options.socket;
  auto allowed = ipc::ipc_request(messages::pipe::Decide{seen.pending[0].id, true}, client);
  ASSERT_TRUE(allowed) << allowed.message();
  ASSERT_TRUE(wait_until([&] {
    seen = app_snapshot_load(options);
    return seen.viewers.size() == 1;
  })) << host.log();
  EXPECT_TRUE(seen.pending.empty());
  EXPECT_FALSE(seen.viewers[0].describe.empty());
  v.reset();
  host.stop();
}

TEST(AppStoreHost, TheSnapshotFollowsTheHostAndForgetsItWhenItStops) {
  ::quelt::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  viewer::Host host;
  ::quelt::testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "settings.json") << R"({"name":"Studio"})";
  ConnectionEntry entry;
  entry.start = 1'700'000'000;
  entry.device = "Ann's laptop";
  entry.how = "token";
  connlog_append(entry);
  host.start();

  SnapshotOptions options;
  options.socket = local_socket_dir() / ipc::ipc_pipe_name(host.config());
  ipc::IpcClientOptions client;
  client.socket = options.socket;
  auto sent = ipc::ipc_request(messages::pipe::Agent{"pause"}, client);
  ASSERT_TRUE(sent) << sent.message();

  HostSnapshot seen;
  const auto sent_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until(
      [&] {
        seen = app_snapshot_load(options);
        return seen.agents_paused;
      },
      std::chrono::seconds(10)))
      << host.log();
  // One snapshot is enough once the host has the line: no waiting for a
  // later second.
  EXPECT_LT(std::chrono::steady_clock::now() - sent_at, std::chrono::seconds(5));
  ASSERT_TRUE(seen.status);
  EXPECT_TRUE(seen.viewers.empty());
  EXPECT_EQ(seen.settings.name, "Studio");

  host.stop();
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until(
      [&] {
        seen = app_snapshot_load(options);
        return !seen.status;
      },
      std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(12));
  EXPECT_FALSE(seen.agents_paused);
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_FALSE(seen.local_address);
  EXPECT_EQ(seen.settings.name, "Studio");
  ASSERT_EQ(seen.history.size(), 1u);
  EXPECT_EQ(seen.history[0].device, "Ann's laptop");
}

}  // namespace
}  // namespace quelt::app
