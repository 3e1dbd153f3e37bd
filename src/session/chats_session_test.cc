// The owner's agent chats over whole sessions on loopback, with the stand-in
// agent program of tests/fakes/claude: providers, a start answered with its
// "req", streamed text, a question answered, the result; a second owner
// viewer sees the same list and history; closing leaves no process; guests
// and a policy that turns chats off start nothing.
#include "session/chats_session.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chats/fake_claude_testing.h"
#include "session/admission.h"
#include "session/loop_testing.h"

// What the tests' coroutines hand back through the harness's `got`: named
// with linkage, as the frame its template makes of each needs wherever
// this file is compiled (GCC warns of one of a type without, once the
// file is part of a unity unit).
namespace quelt::session::chats_session_results {

struct OwnersSeen {
  std::vector<nlohmann::ordered_json> first, second;
};

}  // namespace quelt::session::chats_session_results

namespace quelt::session {
namespace {

using chats::testing::FakeClaude;
using Json = nlohmann::ordered_json;

// Control messages as JSON until one satisfies `done` (included).
wt::Task<Result<std::vector<Json>>> read_until(wt::BidiStream& c, std::function<bool(const Json&)> done) {
  std::vector<Json> got;
  for (;;) {
    auto m = co_await next_msg(c);
    if (!m) co_return m.error();
    got.push_back(Json::parse(messages::server_msg_json(*m)));
    if (done(got.back())) co_return got;
  }
}

auto chats_op(std::string op) {
  return [op](const Json& m) { return m["t"] == "chats" && m["op"] == op; };
}
auto chat_event(std::string kind) {
  return [kind](const Json& m) { return m["t"] == "chats" && m["op"] == "event" && m["event"]["kind"] == kind; };
}

const Json kAsk = {{"type", "control_request"},
                   {"request_id", "ask-7"},
                   {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}, {"input", {{"command", "make"}}}}}};

TEST(SessionChats, OwnersDriveAChatThatOutlivesTheirViewers) {
  FakeClaude fake;
  fake.script(
      {{"turns", {{{{"echo", true}}, {{"out", kAsk}}, {{"waitFor", "control_response"}}, {{"result", true}}}}}});
  std::filesystem::create_directories(fake.dir() / "project");
  SessionHarness h;
  using Seen = chats_session_results::OwnersSeen;
  auto seen = h.run(got([](SessionHarness& h) -> wt::Task<Result<Seen>> {
    Seen out;
    auto v = co_await join(h);
    if (!v) co_return v.error();
    // The welcome, then the chat list of the subscription.
    auto listed = co_await read_until(v->control, chats_op("list"));
    if (!listed) co_return listed.error();
    out.first = *listed;
    for (const char* m :
         {R"({"t":"chats","op":"providers"})",
          R"({"t":"chats","op":"start","provider":"claude","text":"hello","cwd":"~/project","req":7})"}) {
      if (auto sent = co_await send(v->control, m); !sent) co_return sent.error();
    }
    auto asked = co_await read_until(v->control, chat_event("ask"));
    if (!asked) co_return asked.error();
    out.first.insert(out.first.end(), asked->begin(), asked->end());
    const uint64_t id = out.first.back()["id"];
    const std::string answer =
        R"({"t":"chats","op":"answer","id":)" + std::to_string(id) + R"(,"request":"ask-7","allow":true})";
    if (auto sent = co_await send(v->control, answer); !sent) co_return sent.error();
    auto done = co_await read_until(v->control, chat_event("result"));
    if (!done) co_return done.error();
    out.first.insert(out.first.end(), done->begin(), done->end());
    // The providers' probe runs beside the chat and may answer after it.
    if (std::find_if(out.first.begin(), out.first.end(), chats_op("providers")) == out.first.end()) {
      auto providers = co_await read_until(v->control, chats_op("providers"));
      if (!providers) co_return providers.error();
      out.first.insert(out.first.end(), providers->begin(), providers->end());
    }
    v->session.close(0, "done");

    // A second owner viewer, after the first has gone.
    auto w = co_await join(h);
    if (!w) co_return w.error();
    auto list = co_await read_until(w->control, chats_op("list"));
    if (!list) co_return list.error();
    out.second = *list;
    for (const std::string& m : {R"({"t":"chats","op":"history","id":)" + std::to_string(id) + "}",
                                 R"({"t":"chats","op":"close","id":)" + std::to_string(id) + "}"}) {
      if (auto sent = co_await send(w->control, m); !sent) co_return sent.error();
    }
    auto closed = co_await read_until(
        w->control, [](const Json& m) { return m["t"] == "chats" && m["op"] == "list" && m["chats"].empty(); });
    if (!closed) co_return closed.error();
    out.second.insert(out.second.end(), closed->begin(), closed->end());
    w->session.close(0, "done");
    co_return out;
  }(h)));
  ASSERT_TRUE(seen) << seen.message();

  std::vector<Json> chats;
  for (const auto& m : seen->first) {
    if (m["t"] == "chats") chats.push_back(m);
  }
  ASSERT_GE(chats.size(), 5u);
  EXPECT_EQ(chats[0]["chats"].dump(), "[]");
  auto find = [&](auto pred) { return std::find_if(chats.begin(), chats.end(), pred); };
  const auto providers = find(chats_op("providers"));
  ASSERT_NE(providers, chats.end());
  EXPECT_EQ((*providers)["providers"][0]["account"], "owner@example.org");
  const auto started = find(chats_op("started"));
  ASSERT_NE(started, chats.end());
  EXPECT_EQ((*started)["req"], 7);
  const uint64_t id = (*started)["id"];
  // The requester's "started" comes before the list that shows the chat.
  const auto listed = find([&](const Json& m) { return m["op"] == "list" && !m["chats"].empty(); });
  ASSERT_NE(listed, chats.end());
  EXPECT_LT(started, listed);
  EXPECT_EQ((*listed)["chats"][0]["cwd"], "~/project");
  EXPECT_EQ((*listed)["chats"][0]["title"], "hello");
  std::string streamed;
  for (const auto& m : chats) {
    if (m["op"] == "event" && m["event"]["kind"] == "delta") streamed += m["event"]["text"].get<std::string>();
  }
  EXPECT_EQ(streamed, "You said: hello");
  const auto asking = find(
      [](const Json& m) { return m["op"] == "list" && !m["chats"].empty() && m["chats"][0]["state"] == "asking"; });
  EXPECT_NE(asking, chats.end());
  const auto result = find(chat_event("result"));
  ASSERT_NE(result, chats.end());
  EXPECT_EQ((*result)["event"].dump(), R"({"kind":"result","ok":true,"error":null,"ms":5,"n":)" +
                                           std::to_string((*result)["event"]["n"].get<int>()) + "}");

  // The second viewer: the same chat in its first list, its history, then the close.
  const auto second_list = std::find_if(seen->second.begin(), seen->second.end(), chats_op("list"));
  ASSERT_NE(second_list, seen->second.end());
  ASSERT_EQ((*second_list)["chats"].size(), 1u);
  EXPECT_EQ((*second_list)["chats"][0]["id"], id);
  EXPECT_EQ((*second_list)["chats"][0]["state"], "idle");
  const auto history = std::find_if(seen->second.begin(), seen->second.end(), chats_op("history"));
  ASSERT_NE(history, seen->second.end());
  std::vector<std::string> kinds;
  for (const auto& e : (*history)["events"]) kinds.push_back(e["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"user", "init", "text", "ask", "answered", "result"}));

  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);  // the probe and the chat's child, started in either order
  auto probed = [&](const Json& call) {
    const auto lines = fake.inputs_of(call["pid"]);
    return !lines.empty() && lines[0].find(R"("request_id":"quelt-probe")") != std::string::npos;
  };
  const Json& child = probed(calls[0]) ? calls[1] : calls[0];
  EXPECT_NE(probed(calls[0]), probed(calls[1]));
  const auto in = fake.inputs_of(child["pid"]);
  const auto answered = std::find_if(in.begin(), in.end(), [](const std::string& l) {
    return l.find(R"("behavior":"allow","updatedInput":{"command":"make"})") != std::string::npos;
  });
  std::string all_in;
  for (const auto& l : in) all_in += l + "\n";
  EXPECT_NE(answered, in.end()) << all_in;
  EXPECT_TRUE(FakeClaude::eventually([&] { return !FakeClaude::group_alive(child["pgid"]); }));
}

// Each owner session forwards the chats' broadcast while it lasts: sessions
// opened and closed, and a host that goes with one still open, under the
// sanitizers. (The ring during the runtime's shutdown itself is
// base/context_wake_test.cc's.)
TEST(SessionChats, SessionsComeAndGoAndTheHostGoesWithChatsOn) {
  {
    SessionHarness h;
    for (int i = 0; i < 100; ++i) {
      auto listed = h.run(got([](SessionHarness& h) -> wt::Task<Result<bool>> {
        auto v = co_await join(h);
        if (!v) co_return v.error();
        auto got = co_await read_until(v->control, chats_op("list"));
        if (!got) co_return got.error();
        v->session.close(0, "done");
        co_return true;
      }(h)));
      ASSERT_TRUE(listed) << i << ": " << listed.message();
    }
  }
  for (int round = 0; round < 10; ++round) {
    SessionHarness h;
    // The harness's hold on the services goes first: an open session's is the last.
    auto listed = h.run(got([](SessionHarness& h) -> wt::Task<Result<bool>> {
      auto v = co_await join(h);
      if (!v) co_return v.error();
      auto got = co_await read_until(v->control, chats_op("list"));
      if (!got) co_return got.error();
      co_return true;  // left open
    }(h)));
    ASSERT_TRUE(listed) << round << ": " << listed.message();
  }
}

TEST(SessionChats, GuestsAndPoliciesStartNothing) {
  FakeClaude fake;
  struct Row {
    Adjust adjust;
    std::string text;
  };
  const Row rows[] = {
      {view_only_guest(), "Only this computer's owner can do that."},
      {[](SessionServices& s) { s.admitted_adjust = [](Admitted& a) { a.terminal_allowed = false; }; },
       "Agent chats are turned off on this computer by its organization."},
  };
  for (const auto& row : rows) {
    SessionHarness h({}, 4, {}, row.adjust);
    auto got = h.run(session::got(exchange(
        h, {R"({"t":"chats","op":"start","provider":"claude","text":"hi"})", R"({"t":"chats","op":"providers"})"},
        false)));
    ASSERT_TRUE(got) << got.message();
    const std::string all = texts(*got);
    EXPECT_NE(all.find(row.text), std::string::npos) << all;
    EXPECT_EQ(all.find(R"("t":"chats")"), std::string::npos) << all;  // not even the list
  }
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace quelt::session
