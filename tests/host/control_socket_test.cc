// The command line against a real `quelt-host --test` through its control
// socket, every command a child process of its own: our own viewer waits
// for approval, is listed, let in, listed as a viewer, chatted to, given
// privacy and kicked; the older of two waiting viewers is turned away;
// then with the host stopped every command fails with nothing on standard
// output. Also: a second host on the same folder, a host killed with
// SIGKILL and its successor, and `status --json` fresh and stale.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "ipc/client.h"
#include "ipc/names.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

using Json = nlohmann::json;
using testing::run_to_exit;

// What the build tree's program says with no host: start one with the checkout's script.
bool not_running(const std::string& err) {
  return err.starts_with("Error: Quelt isn't running here. Start it (`/") &&
         err.ends_with("/scripts/run.sh`), then try again.\n");
}

// `quelt <args>` with the host's configuration folder.
testing::Outcome quelt(const Host& host, std::vector<std::string> args) {
  return run_to_exit(args, {"QUELT_CONFIG_DIR=" + host.config().string()}, std::chrono::seconds(60));
}

// One request from this process, for the waits between commands.
Json ask(const Host& host, const messages::pipe::Request& request) {
  ipc::IpcClientOptions o;
  o.socket = local_socket_dir() / ipc::ipc_pipe_name(host.config());
  auto reply = ipc::ipc_request(request, o);
  return reply ? Json::parse(reply->text()) : Json();
}

Json pending(const Host& host) { return ask(host, messages::pipe::Pending{})["pending"]; }
Json viewers_now(const Host& host) { return ask(host, messages::pipe::Viewers{})["viewers"]; }

std::string curl(const std::string& url) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS", url};
  c.timeout = std::chrono::seconds(10);
  auto out = process_run(c);
  return out && out->success() ? out->out : std::string();
}

bool viewer_heard_chat(Viewer& v, const std::string& text) {
  for (const auto& e : v.shared()->events.drain_json()) {
    if (e.value("t", "") == "chat" && e.value("text", "") == text && e.value("from", "") == "This computer")
      return true;
  }
  return false;
}

class ControlSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    // As a command from cron or su: no runtime folder named.
    env_.emplace("XDG_RUNTIME_DIR", std::nullopt);
    viewer_env_.emplace("QUELT_CONFIG_DIR", viewer_dir_.path().string());
    runtime_ = std::move(Runtime::build(2).value());
  }
  Viewer spawn_viewer(const Host& host) {
    auto target = parse_target(host.address() + "#t=" + kToken);
    EXPECT_TRUE(target);
    return viewer_spawn(*runtime_, *target);
  }

  std::optional<testing::ScopedEnv> env_, viewer_env_;
  testing::TempDir viewer_dir_;
  std::unique_ptr<Runtime> runtime_;
};

TEST_F(ControlSocket, TheCommandsDriveARunningHost) {
  Host host;
  std::ofstream(host.config() / "settings.json") << R"({"ask_everyone": true})";
  host.start();

  // Nobody yet.
  auto none = quelt(host, {"requests"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "Nobody is waiting to connect.\n");

  std::optional<Viewer> viewer(spawn_viewer(host));
  ASSERT_TRUE(wait_until([&] { return pending(host).size() == 1; })) << host.log();
  const uint64_t id = pending(host)[0]["id"].get<uint64_t>();
  auto listed = quelt(host, {"requests"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind(std::to_string(id) + "  ", 0), 0u) << listed.out;
  EXPECT_TRUE(listed.out.ends_with("\n\nquelt allow <id> · quelt deny <id>\n")) << listed.out;

  auto allowed = quelt(host, {"allow"});
  EXPECT_EQ(allowed.code, 0) << allowed.err;
  EXPECT_EQ(allowed.out, "Allowed.\n");
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer->shared()->link_state.get()); }))
      << link_text(viewer->shared()->link_state.get()) << host.log();

  auto viewers = quelt(host, {"viewers"});
  EXPECT_EQ(viewers.code, 0) << viewers.err;
  EXPECT_NE(viewers.out.find(" · token · just now\n"), std::string::npos) << viewers.out;
  auto as_json = quelt(host, {"viewers", "--json"});
  auto json = Json::parse(as_json.out);
  ASSERT_EQ(json["viewers"].size(), 1u) << json;
  const uint64_t viewer_id = json["viewers"][0]["id"].get<uint64_t>();
  EXPECT_EQ(viewers.out, std::to_string(viewer_id) + "  " + json["viewers"][0]["describe"].get<std::string>() + "\n");

  auto chat = quelt(host, {"chat", "hello", "there"});
  EXPECT_EQ(chat.code, 0) << chat.err;
  EXPECT_EQ(chat.out, "Sent to 1 viewer(s).\n");
  EXPECT_TRUE(wait_until([&] { return viewer_heard_chat(*viewer, "hello there"); })) << host.log();

  auto privacy = quelt(host, {"privacy", "on"});
  EXPECT_EQ(privacy.code, 0) << privacy.err;
  EXPECT_EQ(privacy.out, "Privacy mode on (until everyone disconnects).\n");
  EXPECT_EQ(curl(host.address() + "/test/records?kind=privacy"), R"({"records":[true]})");

  auto kicked = quelt(host, {"kick"});
  EXPECT_EQ(kicked.code, 0) << kicked.err;
  EXPECT_EQ(kicked.out, "Disconnected 1.\n");
  viewer.reset();
  ASSERT_TRUE(wait_until([&] { return viewers_now(host).empty(); }));
  ASSERT_TRUE(wait_until([&] { return pending(host).empty(); }));

  // Two waiting: `deny` turns the older away.
  Viewer first = spawn_viewer(host);
  ASSERT_TRUE(wait_until([&] { return pending(host).size() == 1; })) << host.log();
  const uint64_t first_id = pending(host)[0]["id"].get<uint64_t>();
  Viewer second = spawn_viewer(host);
  ASSERT_TRUE(wait_until([&] { return pending(host).size() == 2; })) << host.log();
  auto denied = quelt(host, {"deny"});
  EXPECT_EQ(denied.code, 0) << denied.err;
  EXPECT_EQ(denied.out, "Denied.\n");
  EXPECT_TRUE(wait_until([&] { return std::holds_alternative<LinkRefused>(first.shared()->link_state.get()); }))
      << link_text(first.shared()->link_state.get());
  auto left = pending(host);
  ASSERT_EQ(left.size(), 1u) << left;
  EXPECT_NE(left[0]["id"].get<uint64_t>(), first_id);
  EXPECT_FALSE(std::holds_alternative<LinkRefused>(second.shared()->link_state.get()));
  auto again = quelt(host, {"deny", std::to_string(first_id)});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "Error: no waiting connection " + std::to_string(first_id) + "\n");
  EXPECT_EQ(again.out, "");

  auto fresh = quelt(host, {"status", "--json"});
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  auto status = Json::parse(fresh.out);
  EXPECT_EQ(status["running"], true) << fresh.out;
  EXPECT_EQ(status["status"]["pid"], host.child().pid());
  EXPECT_EQ(fresh.out.rfind("{\"running\":true,\"remote_ready\":", 0), 0u) << fresh.out;

  host.stop();
  for (std::vector<std::string> args : {std::vector<std::string>{"viewers", "--json"}, {"allow"}, {"chat", "hi"}}) {
    auto r = quelt(host, args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_TRUE(not_running(r.err)) << r.err << args[0];
  }

  // The status file left behind, 7 seconds old.
  auto file = Json::parse(slurp(host.config() / "status.json"));
  file["updated"] = file["updated"].get<uint64_t>() - 7;
  std::ofstream(host.config() / "status.json") << file.dump(2);
  auto stale = quelt(host, {"status", "--json"});
  EXPECT_EQ(stale.code, 0) << stale.err;
  EXPECT_EQ(
      stale.out,
      "{\"running\":false,\"remote_ready\":false,\"remote_problems\":[\"Quelt isn't running\"],\"status\":null}\n");
}

// A host that can't write status.json (here a folder is in its place, as a
// full disk or a read-only folder would stop it) still answers on its
// socket: status and link say it runs and why they can't tell more.
TEST_F(ControlSocket, AHostThatCantWriteItsStatusIsToldAsRunning) {
  Host host;
  host.start();
  const auto status = host.config() / "status.json";
  ASSERT_TRUE(std::filesystem::remove(status));
  std::filesystem::create_directory(status);
  const std::string said = "Quelt is running, but it can't write its status in " + host.config().string();
  auto report = quelt(host, {"status"});
  EXPECT_EQ(report.out.rfind(said, 0), 0u) << report.out << report.err;
  auto link = quelt(host, {"link"});
  EXPECT_NE(link.code, 0);
  EXPECT_NE(link.err.find(said), std::string::npos) << link.err;
  EXPECT_TRUE(host.child().wait_for([&] { return host.log().find("status: can't write") != std::string::npos; },
                                    std::chrono::seconds(10)))
      << host.log();
  host.stop();
  auto stopped = quelt(host, {"link"});
  EXPECT_TRUE(not_running(stopped.err)) << stopped.err;
}

TEST_F(ControlSocket, OneHostPerFolderAndAKilledHostsSuccessorTakesOver) {
  // The first as the desktop's service starts it, with a runtime folder; the
  // rest, and every command, without one (cron, su, SSH): the same socket.
  testing::TempDir runtime;
  Host first({"XDG_RUNTIME_DIR=" + runtime.path().string()});
  first.start();
  // A second host on the same folder is refused at its start, naming the
  // first's socket; the first keeps answering.
  {
    testing::Child second(
        {"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(testing::free_port(SOCK_STREAM)), "--wt-port",
         std::to_string(testing::free_port(SOCK_DGRAM)), "--log-dir", (runtime.path() / "second-logs").string()},
        {"QUELT_CONFIG_DIR=" + first.config().string(), "HOME=" + runtime.path().string()});
    EXPECT_NE(second.wait(std::chrono::seconds(60)), 0);
    EXPECT_NE(second.err().find("another Quelt host serves this configuration folder"), std::string::npos)
        << second.err();
  }
  auto answered = quelt(first, {"viewers"});
  EXPECT_EQ(answered.code, 0) << answered.err;
  EXPECT_EQ(answered.out, "Nobody is connected.\n");
  EXPECT_NE(first.log().find("control socket "), std::string::npos);

  // A host that dies leaves its socket; the next one replaces it.
  ASSERT_EQ(::kill(first.child().pid(), SIGKILL), 0);
  EXPECT_EQ(first.child().wait(std::chrono::seconds(15)), 128 + SIGKILL);
  auto gone = quelt(first, {"viewers"});
  EXPECT_TRUE(not_running(gone.err)) << gone.err;
  Host successor({}, first.config());
  successor.start();
  EXPECT_EQ(successor.log().find("CLI socket"), std::string::npos) << successor.log();
  auto back = quelt(successor, {"viewers"});
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(back.out, "Nobody is connected.\n");
  // A clean stop takes its socket and lock with it.
  const auto socket = local_socket_dir() / ipc::ipc_pipe_name(successor.config());
  EXPECT_TRUE(std::filesystem::exists(socket));
  successor.stop();
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(std::filesystem::exists(socket.string() + ".lock"));
}

}  // namespace
}  // namespace quelt::viewer
