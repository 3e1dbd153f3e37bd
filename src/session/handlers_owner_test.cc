// The owner's rows of the control loop over whole sessions on loopback: in
// test mode the test records prove each effect; outside it the fakes that
// stand in for the computer (a logind mock on a private bus, a recording
// injector).
#include "session/handlers_owner.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <algorithm>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "computer/questions.h"
#include "session/host_input.h"
#include "session/host_viewers.h"
#include "session/loop_testing.h"
#include "session/session_task.h"
#include "testing/dbus_mock.h"
#include "testing/desktop_bus.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testmode/input.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "update/install.h"

namespace quelt::session {
namespace {

using json = nlohmann::ordered_json;

// What the session answered before the probe's own answer, without the
// owner's agent-chats list that follows every welcome.
std::vector<std::string> answers_of(const std::vector<ServerMsg>& got) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    if (!std::holds_alternative<messages::ServerChat>(got[i])) out.push_back(messages::server_msg_json(got[i]));
  }
  return out;
}

// The records of `kind` added since `before` of them existed.
std::vector<json> records_since(const std::string& kind, size_t before) {
  auto all = testmode_records(kind);
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
}

std::string notice_json(std::string_view text) { return R"({"t":"notice","msg":")" + std::string(text) + R"("})"; }

TEST(OwnerRows, InTestModeEachRowLeavesItsRecordAndItsAnswer) {
  const quelt::testing::ScopedTestMode test_mode;
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  std::ofstream(dir.path() / "peers.json")
      << R"({"laptop.example-tailnet.":["02:00:00:00:00:0A","broken","02-00-00-00-00-0b"]})";
  struct Row {
    const char* msg;
    const char* kind;
    std::vector<json> records;
    std::vector<std::string> answer;
  };
  const std::vector<Row> rows = {
      {R"({"t":"restart","quelt":true})", "restart", {"quelt"}, {}},
      {R"({"t":"restart","quelt":false})", "restart", {"computer"}, {}},
      {R"({"t":"wake","dns":"AA-BB-CC-DD-EE-0F"})",
       "wake",
       {"aa:bb:cc:dd:ee:0f"},
       {notice_json("Sent a wake-up to AA-BB-CC-DD-EE-0F. It can take a minute to come online.")}},
      {R"({"t":"wake","dns":"Laptop."})",
       "wake",
       {"02:00:00:00:00:0a", "02:00:00:00:00:0b"},
       {notice_json("Sent a wake-up to Laptop.. It can take a minute to come online.")}},
      {R"({"t":"wake","dns":"laptop.example"})",
       "wake",
       {},
       {error_json("Couldn't wake laptop.example: no MAC address known for laptop.example; pass one like "
                   "aa:bb:cc:dd:ee:ff")}},
      {R"({"t":"media","action":"seek","position":12.3456})", "media", {"seek 12.346"}, {}},
      {R"({"t":"media","action":"play"})", "media", {"play"}, {}},
      {R"({"t":"media","action":"stop"})", "media", {}, {}},
      {R"({"t":"media","action":"seek","position":-1})", "media", {}, {}},
      {R"({"t":"media","action":"seek"})", "media", {}, {}},
      {R"({"t":"agent","op":"bogus"})", "agent", {}, {}},
      {R"({"t":"agentAnswer","id":9,"ok":true})", "agent", {}, {}},
  };
  SessionHarness h;
  for (const auto& row : rows) {
    const size_t before = testmode_records(row.kind).size();
    auto got = h.run(session::got(exchange(h, {row.msg}, false)));
    ASSERT_TRUE(got) << row.msg << ": " << got.message();
    EXPECT_EQ(answers_of(*got), row.answer) << row.msg;
    EXPECT_EQ(records_since(row.kind, before), row.records) << row.msg;
  }
  // The host was asked, and the host goes on: an update only counts.
  const uint32_t updates = testmode_update_requests().load();
  auto got = h.run(session::got(exchange(h, {R"({"t":"update"})", R"({"t":"update"})"}, false)));
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ(answers_of(*got), std::vector<std::string>{});
  EXPECT_EQ(testmode_update_requests().load(), updates + 2);
}

TEST(OwnerRows, AgentsArePausedAndStoppedForEveryViewerAndTheChoiceIsKept) {
  const quelt::testing::ScopedTestMode test_mode;
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  SessionHarness h({}, 4, {}, [](SessionServices& s) { s.host_messages = Broadcast<ServerMsg>::make(16); });
  auto got = h.run(session::got([](SessionHarness& h) -> wt::Task<Result<std::vector<ServerMsg>>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    if (auto w = co_await until<messages::server::Welcome>(v->control); !w) co_return w.error();
    std::vector<ServerMsg> seen;
    for (const char* op : {"pause", "nonsense", "stop", "resume"}) {
      if (auto sent = co_await send(v->control, std::string(R"({"t":"agent","op":")") + op + R"("})"); !sent) {
        co_return sent.error();
      }
    }
    for (int i = 0; i < 3; ++i) {
      auto m = co_await until<messages::server::AgentStatus>(v->control);
      if (!m) co_return m.error();
      seen.push_back(m->back());
    }
    v->session.close(0, "done");
    co_return seen;
  }(h)));
  ASSERT_TRUE(got) << got.message();
  std::vector<std::string> statuses;
  for (const auto& m : *got) statuses.push_back(messages::server_msg_json(m));
  EXPECT_EQ(statuses, (std::vector<std::string>{R"({"t":"agentStatus","status":{"paused":true,"stopped":false}})",
                                                R"({"t":"agentStatus","status":{"paused":false,"stopped":true}})",
                                                R"({"t":"agentStatus","status":{"paused":false,"stopped":true}})"}));
  EXPECT_EQ(testmode_records("agent"),
            (std::vector<json>{json{{"op", "pause"}}, json{{"op", "stop"}}, json{{"op", "resume"}}}));
  std::ifstream file(dir.path() / "agent-status.json");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(json::parse(text.str()), (json{{"paused", false}, {"stopped", true}}));
}

// A host's viewers of the test's own, with their privacy state.
struct PrivacyRig {
  explicit PrivacyRig(bool test_mode, ManagedPolicies policies = {}, bool setting = false)
      : viewers(std::make_shared<HostViewers>([=] {
          PrivacyHooks hooks;
          hooks.test_mode = [test_mode] { return test_mode; };
          hooks.missing = [] { return std::optional<std::string>("the X server can't set its displays' brightness"); };
          hooks.policies = [policies] { return policies; };
          hooks.setting = [setting] { return setting; };
          return hooks;
        }())),
        state(viewers->privacy) {}
  Adjust adjust() {
    return [this](SessionServices& s) {
      s.host_messages = Broadcast<ServerMsg>::make(16);
      state.announce_to([sender = s.host_messages](ServerMsg m) mutable { sender.send(std::move(m)); });
      s.viewers = viewers;
    };
  }
  std::shared_ptr<HostViewers> viewers;
  PrivacyState& state;
};

TEST(OwnerRows, PrivacyFollowsTheOwnerWhileConnectedAndEndsWithTheVisit) {
  const quelt::testing::ScopedTestMode test_mode;
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  PrivacyRig rig(true);
  SessionHarness h({}, 4, {}, rig.adjust());
  const size_t before = testmode_records("privacy").size();
  auto got = h.run(session::got([](SessionHarness& h) -> wt::Task<Result<std::vector<ServerMsg>>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    if (auto w = co_await until<messages::server::Welcome>(v->control); !w) co_return w.error();
    std::vector<ServerMsg> seen;
    for (bool on : {true, false, true}) {
      if (auto sent = co_await send(v->control, std::string(R"({"t":"privacy","on":)") + (on ? "true" : "false") + "}");
          !sent) {
        co_return sent.error();
      }
      auto m = co_await until<messages::server::Privacy>(v->control);
      if (!m) co_return m.error();
      seen.push_back(m->back());
    }
    v->session.close(0, "done");
    co_return seen;
  }(h)));
  ASSERT_TRUE(got) << got.message();
  std::vector<std::string> told;
  for (const auto& m : *got) told.push_back(messages::server_msg_json(m));
  EXPECT_EQ(told, (std::vector<std::string>{R"({"t":"privacy","on":true})", R"({"t":"privacy","on":false})",
                                            R"({"t":"privacy","on":true})"}));
  // The last viewer gone: off, and the choice forgotten.
  ASSERT_TRUE(SessionHarness::wait_until([&] { return !rig.state.active(); }));
  EXPECT_EQ(records_since("privacy", before), (std::vector<json>{true, false, true, false}));
  EXPECT_FALSE(rig.state.set(true).ok());
}

TEST(OwnerRows, PrivacyRefusalsReachTheOwnerAsTheirOwnText) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  const ManagedPolicies pinned_on{{"privacy", "on"}};
  struct Row {
    bool test_mode;
    ManagedPolicies policies;
    bool on;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {false,
       {},
       true,
       "privacy mode isn't available on this computer: the X server can't set its displays' brightness"},
      {true, pinned_on, false, policy_check_setting(pinned_on, "privacy", "off").message()},
  };
  for (const auto& row : rows) {
    PrivacyRig rig(row.test_mode, row.policies);
    SessionHarness h({}, 4, {}, rig.adjust());
    const std::string msg = std::string(R"({"t":"privacy","on":)") + (row.on ? "true" : "false") + "}";
    auto got = h.run(session::got(exchange(h, {msg}, false)));
    ASSERT_TRUE(got) << msg << ": " << got.message();
    auto seen = answers_of(*got);
    EXPECT_NE(std::find(seen.begin(), seen.end(), error_json(row.refusal)), seen.end())
        << row.refusal << " in " << ::testing::PrintToString(seen);
    // Once the viewer has gone the screen is off, whatever the policy.
    EXPECT_TRUE(SessionHarness::wait_until([&] { return !rig.state.active(); }));
  }
  PrivacyRig nobody(true);
  auto refused = nobody.state.set(true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "nobody is connected; to have it on for every session: quelt config privacy on");
}

// Records media keys pressed: none are, commands go to the players.
class MediaKeys : public InputInjector {
 public:
  void handle_event(const InputEvent&) override {}
  void paste() override {}
  void release_all() override {}
  void set_stream_displays(std::vector<uint32_t>) override {}
  void set_pointer_region(std::optional<ScreenRect>) override {}
  void move_to_display(uint32_t, float, float) override {}
  bool type_text(const std::string&) override { return true; }
  bool media_key(MediaKey key) override {
    std::lock_guard lock(mu);
    pressed.push_back(key);
    return true;
  }
  std::vector<MediaKey> keys() {
    std::lock_guard lock(mu);
    return pressed;
  }
  std::mutex mu;
  std::vector<MediaKey> pressed;
};

TEST(OwnerRows, OnARealComputerMediaGoesToThePlayersAndRestartsAskLogind) {
  // Media commands look for players on a session bus of the test's own, which has none.
  quelt::testing::PrivateBus session_bus(quelt::testing::PrivateBus::Stands::kSession);
  ASSERT_TRUE(session_bus.running());
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  quelt::testing::LogCapture log;
  spdlog::default_logger()->set_level(spdlog::level::debug);
  // The computer's restart goes to a logind stand-in on a private bus.
  quelt::testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  quelt::testing::ScopedEnv unsupervised("QUELT_SUPERVISED", std::nullopt);
  quelt::testing::ScopedEnv update_base("QUELT_BASE", "http://127.0.0.1:9");
  quelt::testing::ScopedEnv logs("XDG_STATE_HOME", (dir.path() / "state").string());
  auto keys = std::make_shared<MediaKeys>();
  SessionHarness h({}, 4, {}, [keys](SessionServices& s) { s.input = std::make_shared<InputService>(keys); });
  struct Row {
    bool refuse;
    const char* msg;
    std::vector<std::string> answer;
  };
  const std::vector<Row> rows = {
      {false, R"({"t":"restart","quelt":false})", {}},
      {true,
       R"({"t":"restart","quelt":false})",
       {error_json("Couldn't restart: the system didn't accept the restart: Interactive authentication required.")}},
      // Without the supervisor the host would end for good.
      {false,
       R"({"t":"restart","quelt":true})",
       {error_json("Couldn't restart: Quelt isn't running under its background launcher")}},
      // The update starts in the background; its download fails on loopback, into the test's log folder.
      {false, R"({"t":"update"})", {}},
  };
  for (const auto& row : rows) {
    if (row.refuse) {
      ASSERT_TRUE(bus.busctl({"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                              "AddMethod", "sssss", "org.freedesktop.login1.Manager", "Reboot", "b", "",
                              // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement in two pieces
                              "raise dbus.exceptions.DBusException('Interactive authentication required.', "
                              "name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')"})
                      .success());
    }
    auto got = h.run(session::got(exchange(h, {row.msg}, false)));
    ASSERT_TRUE(got) << row.msg << ": " << got.message();
    EXPECT_EQ(answers_of(*got), row.answer) << row.msg;
    // The session's end reads the environment (the connection log's folder):
    // it is over before the next row changes the logind stand-in.
    ASSERT_TRUE(SessionHarness::wait_until([] { return web_sessions_running() == 0; }));
  }
  // The update's download reads the environment: it ends before the test's goes.
  ASSERT_TRUE(SessionHarness::wait_until([] { return !update::update_running(); }));
  std::ifstream in(bus.call_log("logind"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Reboot False"), std::string::npos) << text.str();

  auto got =
      h.run(session::got(exchange(h,
                                  {R"({"t":"media","action":"next"})", R"({"t":"media","action":"seek","position":5})",
                                   R"({"t":"media","action":"toggle"})", R"({"t":"media","action":"stop"})"},
                                  false)));
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ(answers_of(*got), std::vector<std::string>{});
  // Commands go to the players on the session bus, one at a time: this bus
  // has none, so each is tried and logged; no key is pressed.
  for (const char* line : {"now playing: next: nothing is playing on this computer",
                           "now playing: seek 5.000: nothing is playing on this computer",
                           "now playing: toggle: nothing is playing on this computer"}) {
    ASSERT_TRUE(SessionHarness::wait_until([&] { return log.text().find(line) != std::string::npos; })) << line << "\n"
                                                                                                        << log.text();
  }
  EXPECT_EQ(log.text().find("now playing: stop"), std::string::npos);
  EXPECT_TRUE(keys->keys().empty());
  EXPECT_TRUE(SessionHarness::wait_until([] { return web_sessions_running() == 0; }));
}

// An approval of an agent's sign-in from this computer's own screen right
// after an agent acted is refused; a bridged session is not this screen.
TEST(OwnerRows, OnlyADirectLoopbackSessionAnswersAgentsFromThisComputer) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  for (bool bridged : {false, true}) {
    // Its own status file: agents running, whatever ran before.
    auto board = std::make_shared<computer::QuestionBoard>(dir.path() / "agent-status.json");
    SessionHarness h({}, 4, {}, [bridged, board](SessionServices& s) {
      s.admitted_adjust = [bridged](Admitted& a) { a.remote = bridged; };
      s.questions = board;
    });
    board->acted();
    computer::Asked q = computer::agent_ask(*board, "consent", "May Helper sign in?", std::nullopt);
    const std::string answer = R"({"t":"agentAnswer","id":)" + std::to_string(q.id) + R"(,"ok":true,"note":"go"})";
    auto got = h.run(session::got(exchange(h, {answer}, false)));
    ASSERT_TRUE(got) << got.message();
    // A viewer that joins while the question waits is told of it.
    EXPECT_EQ(answers_of(*got), std::vector<std::string>{R"({"t":"agentAsk","id":)" + std::to_string(q.id) +
                                                         R"(,"kind":"consent","text":"May Helper sign in?"})"});
    auto outcome = computer::agent_question_wait(*board, std::chrono::seconds(5), q.id, q.slot);
    ASSERT_TRUE(outcome) << bridged;
    EXPECT_EQ(outcome->yes, bridged);
    EXPECT_EQ(outcome->note, bridged ? std::optional<std::string>("go") : std::nullopt);
  }
}

// A viewer that joins while agents are paused hears so before the questions.
TEST(OwnerRows, AJoiningViewerHearsThatAgentsArePaused) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  auto board = std::make_shared<computer::QuestionBoard>(dir.path() / "agent-status.json");
  ASSERT_TRUE(computer::agent_status_op(*board, "pause"));
  SessionHarness h({}, 4, {}, [board](SessionServices& s) { s.questions = board; });
  computer::Asked q = computer::agent_ask(*board, "help", "Sign in, please", std::nullopt);
  auto got = h.run(session::got(exchange(h, {}, false)));
  computer::agent_questions_drop_text(*board, "Sign in, please");
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ(answers_of(*got),
            (std::vector<std::string>{
                R"({"t":"agentStatus","status":{"paused":true,"stopped":false}})",
                R"({"t":"agentAsk","id":)" + std::to_string(q.id) + R"(,"kind":"help","text":"Sign in, please"})"}));
}

TEST(OwnerRows, PeerIsLocal) {
  const std::vector<std::pair<const char*, bool>> rows = {
      {"127.0.0.1", true},
      {"127.255.3.4:9", true},
      {"::1", true},
      {"[::1]:443", true},
      {"::ffff:127.0.0.2", true},
      {"[::ffff:127.0.0.2]:80", true},
      {"128.0.0.1", false},
      {"10.0.0.1:80", false},
      {"::2", false},
      {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},
      {"localhost", false},
      {"", false},
      {"127.0.0.1:99999", false},
  };
  for (const auto& [text, local] : rows) EXPECT_EQ(peer_is_local(text), local) << text;
}

}  // namespace
}  // namespace quelt::session
