// The request and viewer rows of the app over a real `quelt-host --test`
// asking before everyone: rows drawn from the snapshot, their buttons run
// by the real operations through the one job runner. A guest link's pass
// shows its row and is revoked from access.json. A request let in goes
// live, one turned away is refused, a viewer ended twice reads "Nobody to
// disconnect.", and a request answered over the command line meanwhile
// reads that it has gone.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <iterator>

#include "access/links.h"
#include "app/fake_executor.h"
#include "app/item_clicks_testing.h"
#include "app/item_rows.h"
#include "app/snapshot.h"
#include "base/runtime.h"
#include "ipc/client.h"
#include "ipc/names.h"
#include "platform/local_socket.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app {
namespace {

using viewer::wait_until;

bool live(const viewer::Viewer& v) { return std::holds_alternative<viewer::LinkLive>(v.shared()->link_state.get()); }
bool refused(const viewer::Viewer& v) {
  return std::holds_alternative<viewer::LinkRefused>(v.shared()->link_state.get());
}

TEST(ItemRowsHost, AllowDenyEndAndAnAnsweredRequest) {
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
  ItemClicks clicks;

  // The rows of the snapshot once `ready` holds.
  struct Drawn {
    HostSnapshot snapshot;
    std::vector<Row> rows;
    ItemActions actions;
  };
  auto draw_when = [&](const std::function<bool(const HostSnapshot&)>& ready) {
    auto drawn = std::make_unique<Drawn>();
    EXPECT_TRUE(wait_until([&] {
      drawn->snapshot = app_snapshot_load(options);
      return ready(drawn->snapshot);
    })) << host.log();
    render_waiting_requests(drawn->snapshot.pending, drawn->rows, drawn->actions);
    render_list_rows(drawn->snapshot.viewers, drawn->rows, drawn->actions);
    return drawn;
  };

  // A guest link let in leaves a pass: its row, revoked, leaves access.json.
  // First, before a viewer keeps the owner's token for this address.
  auto link = access_create_link(host.config() / "access.json", 900, std::chrono::hours(1), Scope{}, std::nullopt);
  ASSERT_TRUE(link) << link.message();
  auto guest_target = viewer::parse_target(host.address() + "#l=" + link->token);
  ASSERT_TRUE(guest_target);
  std::optional<viewer::Viewer> guest(viewer::viewer_spawn(*runtime, *guest_target));
  auto asking = draw_when([](const HostSnapshot& s) { return s.pending.size() == 1; });
  EXPECT_EQ(clicks.click(asking->actions, "allow-" + std::to_string(asking->snapshot.pending[0].id)),
            (Notice{Notice::Kind::success, "Let in."}));
  HostSnapshot with_pass;
  ASSERT_TRUE(wait_until([&] {
    with_pass = app_snapshot_load(options);
    return with_pass.devices.size() == 1;
  })) << host.log();
  std::vector<Row> pass_rows;
  ItemActions pass_actions;
  render_revocable_rows(with_pass.devices, with_pass.now, pass_rows, pass_actions);
  ASSERT_EQ(pass_rows.size(), 1u);
  const std::string pass_id = with_pass.devices[0].id;
  EXPECT_EQ(pass_rows[0].id, "pass-" + pass_id);
  EXPECT_EQ(clicks.click(pass_actions, "revoke-" + pass_id),
            (Notice{Notice::Kind::success, "Revoked. That device lost access."}));
  EXPECT_TRUE(app_snapshot_load(options).devices.empty());
  std::ifstream in(host.config() / "access.json");
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored.find(pass_id), std::string::npos) << stored;

  guest.reset();

  std::optional<viewer::Viewer> first(viewer::viewer_spawn(*runtime, *target));
  auto waiting = draw_when([](const HostSnapshot& s) { return s.pending.size() == 1; });
  ASSERT_EQ(waiting->rows.size(), 1u);
  const uint64_t first_id = waiting->snapshot.pending[0].id;
  EXPECT_EQ(waiting->rows[0].id, "request-" + std::to_string(first_id));
  EXPECT_EQ(clicks.click(waiting->actions, "allow-" + std::to_string(first_id)),
            (Notice{Notice::Kind::success, "Let in."}));
  EXPECT_TRUE(wait_until([&] { return live(*first); })) << host.log();

  std::optional<viewer::Viewer> second(viewer::viewer_spawn(*runtime, *target));
  auto both = draw_when([](const HostSnapshot& s) { return s.pending.size() == 1 && s.viewers.size() == 1; });
  const uint64_t second_id = both->snapshot.pending[0].id;
  EXPECT_NE(second_id, first_id);
  EXPECT_EQ(clicks.click(both->actions, "deny-" + std::to_string(second_id)),
            (Notice{Notice::Kind::success, "Turned away."}));
  EXPECT_TRUE(wait_until([&] { return refused(*second); })) << host.log();

  const std::string end = "end-" + std::to_string(both->snapshot.viewers[0].id);
  EXPECT_EQ(clicks.click(both->actions, end), (Notice{Notice::Kind::success, "Disconnected."}));
  EXPECT_TRUE(wait_until([&] { return app_snapshot_load(options).viewers.empty(); })) << host.log();
  EXPECT_EQ(clicks.click(both->actions, end), (Notice{Notice::Kind::success, "Nobody to disconnect."}));

  // A third request, answered over the control socket after its row was drawn.
  std::optional<viewer::Viewer> third(viewer::viewer_spawn(*runtime, *target));
  auto later = draw_when([](const HostSnapshot& s) { return s.pending.size() == 1; });
  const uint64_t third_id = later->snapshot.pending[0].id;
  ipc::IpcClientOptions client;
  client.socket = options.socket;
  ASSERT_TRUE(ipc::ipc_request(messages::pipe::Decide{third_id, false}, client));
  EXPECT_EQ(clicks.click(later->actions, "allow-" + std::to_string(third_id)),
            (Notice{Notice::Kind::error, "that request has already gone"}));

  first.reset();
  second.reset();
  third.reset();
  host.stop();
}

}  // namespace
}  // namespace quelt::app
