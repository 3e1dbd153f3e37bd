// The pipe actions against a control socket of this test that answers with
// canned replies and keeps the request lines it got.
#include "app/host_actions_pipe.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "base/runtime.h"
#include "ipc/server.h"
#include "testing/temp_dir.h"

namespace quelt::app {
namespace {

class PipeActions : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = std::move(Runtime::build(2).value());
    ipc::IpcServerOptions o;
    o.socket = dir_ / "run" / "quelt-test";
    o.answer = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      return reply_ + "\n";
    };
    auto served = ipc::ipc_serve(rt_->context(), std::move(o));
    ASSERT_TRUE(served) << served.message();
    options_.socket = dir_ / "run" / "quelt-test";
  }
  void reply(std::string text) {
    std::lock_guard lock(mu_);
    reply_ = std::move(text);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  testing::TempDir dir_;
  std::unique_ptr<Runtime> rt_;
  ipc::IpcClientOptions options_;
  std::mutex mu_;
  std::string reply_ = "{}";
  std::vector<std::string> lines_;
};

TEST_F(PipeActions, DisconnectTellsOneFromMoreAndNobody) {
  struct Case {
    std::string reply;
    const char* text;
  };
  const Case cases[] = {
      {R"({"disconnected":1})", "Disconnected."},
      {R"({"disconnected":2})", "Disconnected 2 viewers."},
      {R"({"disconnected":12})", "Disconnected 12 viewers."},
      {R"({"disconnected":0})", "Nobody to disconnect."},
  };
  for (const auto& c : cases) {
    reply(c.reply);
    auto r = ipc_disconnect(std::nullopt, options_);
    ASSERT_TRUE(r) << c.reply << ": " << r.message();
    EXPECT_EQ(*r, c.text) << c.reply;
  }
  reply(R"({"disconnected":1})");
  ASSERT_TRUE(ipc_disconnect(7, options_));
  const auto sent = lines();
  EXPECT_EQ(sent.front(), R"({"cmd":"disconnect","id":null})");
  EXPECT_EQ(sent.back(), R"({"cmd":"disconnect","id":7})");
}

TEST_F(PipeActions, DecideNeedsOkTrueWhateverWasDecided) {
  struct Case {
    std::string reply;
    bool allow;
    const char* text;  // null: refused
  };
  const Case cases[] = {
      {R"({"ok":true})", true, "Let in."},
      {R"({"ok":true})", false, "Turned away."},
      {R"({"ok":false})", true, nullptr},
      {R"({"ok":false})", false, nullptr},
  };
  for (const auto& c : cases) {
    reply(c.reply);
    auto r = ipc_decide_request(41, c.allow, options_);
    if (c.text) {
      ASSERT_TRUE(r) << c.reply << ": " << r.message();
      EXPECT_EQ(*r, c.text) << c.reply;
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.message(), "that request has already gone") << c.reply;
    }
  }
  EXPECT_EQ(lines().front(), R"({"cmd":"decide","id":41,"allow":true})");
}

TEST_F(PipeActions, ChatIsTrimmedAndABlankOneSendsNothing) {
  for (const char* blank : {"", "   ", "\t\n", "\u3000 "}) {
    auto r = ipc_send_chat(blank, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "type a message first");
  }
  EXPECT_TRUE(lines().empty());

  struct Case {
    std::string reply;
    const char* text;
  };
  const Case cases[] = {
      {R"({"sent":3})", "Sent to 3 viewer(s)."},
      {R"({"sent":0})", "Sent to 0 viewer(s)."},
  };
  for (const auto& c : cases) {
    reply(c.reply);
    auto r = ipc_send_chat("  back in five \n", options_);
    ASSERT_TRUE(r) << c.reply << ": " << r.message();
    EXPECT_EQ(*r, c.text) << c.reply;
  }
  EXPECT_EQ(lines().front(), R"({"cmd":"chat","text":"back in five"})");
}

// A reply that doesn't fit what was asked is an error naming the request,
// not a count read as nobody or a message taken as sent. Text that isn't
// JSON, and no text at all, are refused by the line codec first.
TEST_F(PipeActions, AReplyThatDoesNotFitIsAnErrorNamingTheRequest) {
  using Run = std::function<Result<std::string>()>;
  const Run chat = [this] { return ipc_send_chat("hello", options_); };
  const Run disconnect = [this] { return ipc_disconnect(std::nullopt, options_); };
  const Run decide = [this] { return ipc_decide_request(41, true, options_); };
  struct Case {
    const Run& run;
    std::string reply;
    std::string error;
  };
  const Case cases[] = {
      {chat, R"({})", "the host's answer to `chat` can't be read: missing field `sent` at line 1 column 2"},
      {chat, R"({"sent":null})",
       "the host's answer to `chat` can't be read: invalid type: null, expected u64 at line 1 column 12"},
      {chat, R"("fine")", "the host's answer to `chat` can't be read: expected a JSON object"},
      {chat, "sent 3", "no reply from Quelt"},
      {chat, "", "no reply from Quelt"},
      {disconnect, R"({})",
       "the host's answer to `disconnect` can't be read: missing field `disconnected` at line 1 column 2"},
      {disconnect, R"({"disconnected":-1})",
       "the host's answer to `disconnect` can't be read: invalid value: integer `-1`, expected u64 at line 1 column "
       "18"},
      {disconnect, R"({"disconnected":1.5})",
       "the host's answer to `disconnect` can't be read: invalid type: floating point `1.5`, expected u64 at line 1 "
       "column 19"},
      {disconnect, R"({"disconnected":"2"})",
       "the host's answer to `disconnect` can't be read: invalid type: string \"2\", expected u64 at line 1 column 19"},
      {disconnect, R"([1,2])", "the host's answer to `disconnect` can't be read: expected a JSON object"},
      {disconnect, R"(3)", "the host's answer to `disconnect` can't be read: expected a JSON object"},
      {disconnect, "{\"disconnected\":", "no reply from Quelt"},
      {disconnect, "", "no reply from Quelt"},
      {decide, R"({})", "the host's answer to `decide` can't be read: missing field `ok` at line 1 column 2"},
      {decide, R"({"ok":"true"})",
       "the host's answer to `decide` can't be read: invalid type: string \"true\", expected a boolean at line 1 "
       "column 12"},
      {decide, R"({"ok":1})",
       "the host's answer to `decide` can't be read: invalid type: integer `1`, expected a boolean at line 1 column 7"},
      {decide, R"(true)", "the host's answer to `decide` can't be read: expected a JSON object"},
      {decide, "ok", "no reply from Quelt"},
      {decide, "", "no reply from Quelt"},
  };
  for (const auto& c : cases) {
    reply(c.reply);
    auto r = c.run();
    ASSERT_FALSE(r) << c.reply << ": " << *r;
    EXPECT_EQ(r.message(), c.error) << c.reply;
  }
}

TEST_F(PipeActions, PrivacyAndAgentTextsFollowTheInput) {
  reply(R"({"whatever":1})");
  EXPECT_EQ(*ipc_privacy_screen(true, options_), "This screen is blanked while you're viewed.");
  EXPECT_EQ(*ipc_privacy_screen(false, options_), "Privacy screen off.");
  const std::pair<const char*, const char*> ops[] = {
      {"stop", "Agent stopped. It can't act until you allow it again."},
      {"resume", "Agent resumed."},
      {"pause", "Agent paused. Its next step waits for you."},
      {"allow", "Agents may act again."},
  };
  for (const auto& [op, text] : ops) EXPECT_EQ(*ipc_agent_control(op, options_), text) << op;
  const auto sent = lines();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0], R"({"cmd":"privacy","on":true})");
  EXPECT_EQ(sent[2], R"({"cmd":"agent","op":"stop"})");
}

TEST_F(PipeActions, AgentAnswerSendsABlankNoteAsNull) {
  reply("{}");
  auto r = ipc_agent_answer(5, false, "   ", options_);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "");
  ASSERT_TRUE(ipc_agent_answer(6, true, " go ahead ", options_));
  const auto sent = lines();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"cmd":"agentAnswer","id":5,"ok":false,"note":null})");
  EXPECT_EQ(sent[1], R"({"cmd":"agentAnswer","id":6,"ok":true,"note":"go ahead"})");
}

TEST_F(PipeActions, TheHostsErrorsComeBackUnchanged) {
  reply(R"({"error":"no such viewer"})");
  auto refused = ipc_disconnect(9, options_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "no such viewer");

  ipc::IpcClientOptions nobody;
  nobody.socket = dir_ / "run" / "nobody-here";
  const std::function<Result<std::string>()> actions[] = {
      [&] { return ipc_send_chat("hello", nobody); },      [&] { return ipc_disconnect(std::nullopt, nobody); },
      [&] { return ipc_decide_request(1, true, nobody); }, [&] { return ipc_privacy_screen(true, nobody); },
      [&] { return ipc_agent_control("pause", nobody); },  [&] { return ipc_agent_answer(1, true, "", nobody); },
  };
  for (const auto& action : actions) {
    auto r = action();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "Quelt isn't running here. Start it (quelt setup), then try again.");
  }
}

}  // namespace
}  // namespace quelt::app
