#include "mcp/stdio.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

#include "mcp/fixture_host_test.h"
#include "messages/action.h"
#include "state/status.h"
#include "testing/config_env.h"

namespace quelt::mcp {
namespace {

using testing::Answer;
using testing::Asked;
using testing::FixtureHost;

// The action a body posted to the host stands for.
messages::Action action_of(const std::string& body) {
  auto action = messages::action_from_text(body);
  EXPECT_TRUE(action.ok()) << body;
  return action ? *action : messages::Action{};
}

TEST(McpTarget, ChoiceOfTargetAndToken) {
  using O = std::optional<std::string>;
  struct Case {
    O url, machine;
    bool token_file;
    O local;
    std::string target;  // or the error
    bool token;
  };
  const std::string kFull = "give the machine's full name, e.g. my-laptop.tail1234.ts.net";
  const std::string kNotRunning = "Quelt isn't running on this computer (quelt status), or has no address yet";
  const O ts = "https://box.tail1.ts.net:8443/";
  const Case cases[] = {
      {"http://127.0.0.1:8080/", {}, false, {}, "http://127.0.0.1:8080", true},
      {"http://localhost", {}, false, {}, "http://localhost", true},
      {"http://127.0.0.1.example", {}, false, {}, "http://127.0.0.1.example", false},
      {"https://localhost.evil:1", {}, false, {}, "https://localhost.evil:1", false},
      {"https://box.tail1.ts.net:8443//", {}, false, ts, "https://box.tail1.ts.net:8443", true},
      {"https://other.tail1.ts.net", {}, false, ts, "https://other.tail1.ts.net", false},
      {"https://other.tail1.ts.net", {}, true, ts, "https://other.tail1.ts.net", true},
      {"https://other.tail1.ts.net", "box", false, ts, "https://other.tail1.ts.net", false},
      {{}, {}, false, ts, "https://box.tail1.ts.net:8443", true},
      {{}, {}, false, {}, kNotRunning, false},
      {{}, "laptop", false, ts, "https://laptop.tail1.ts.net:8443", false},
      {{}, "laptop", false, "http://100.64.0.1:8080", "https://laptop.64.0.1:8080", false},
      {{}, "laptop", false, {}, kFull, false},
      {{}, "laptop", false, "http://localhost:8080", kFull, false},
      {{}, "laptop", false, "box.tail1.ts.net", kFull, false},
      {{}, "https://box.tail1.ts.net:8443", true, ts, "https://box.tail1.ts.net:8443", true},
      {{}, "box.tail1.ts.net", true, ts, "https://box.tail1.ts.net", false},
      {{}, "box.tail1.ts.net", false, {}, "https://box.tail1.ts.net", false},
  };
  for (const auto& c : cases) {
    auto r = mcp_choose_target(c.url, c.machine, c.token_file, c.local);
    const std::string label = c.url.value_or("-") + " " + c.machine.value_or("-") + " " + c.local.value_or("-");
    EXPECT_EQ(r ? r->target : r.message(), c.target) << label;
    if (r) {
      EXPECT_EQ(r->token, c.token) << label;
    }
  }
}

std::shared_ptr<McpContext> context_at(const std::string& base) {
  auto ctx = std::make_shared<McpContext>();
  ctx->self = HostTarget{std::string(kThisComputer), base, "t"};
  return ctx;
}

std::string reply_text(McpContext& ctx, const char* message) {
  auto r = mcp_stdio_dispatch(ctx, Json::parse(message));
  return r ? r->dump() : "(none)";
}

TEST(McpDispatch, Envelopes) {
  auto ctx = context_at("http://127.0.0.1:1");
  const std::pair<const char*, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "(none)"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "(none)"},
      {R"("ping")", "(none)"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":{"a":[1]},"method":"ping"})", R"({"jsonrpc":"2.0","id":{"a":[1]},"result":{}})"},
      {R"({"id":"s"})", R"({"jsonrpc":"2.0","id":"s","error":{"code":-32601,"message":"unknown method "}})"},
      {R"({"id":1,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"unknown method resources/list"}})"},
  };
  for (const auto& [message, reply] : cases) EXPECT_EQ(reply_text(*ctx, message), reply) << message;
}

TEST(McpDispatch, Initialize) {
  auto ctx = context_at("http://127.0.0.1:1");
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})", "1999-01-01"},
      {R"({"id":1,"method":"initialize"})", "2025-06-18"},
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":3}})", "2025-06-18"},
  };
  for (const auto& [message, version] : cases) {
    auto r = mcp_stdio_dispatch(*ctx, Json::parse(message));
    ASSERT_TRUE(r);
    const Json& result = (*r)["result"];
    EXPECT_EQ(result["protocolVersion"], version);
    EXPECT_EQ(result["serverInfo"].dump(), R"({"name":"quelt","version":"0.21.0"})");
    EXPECT_EQ(result["capabilities"].dump(), R"({"tools":{}})");
    const std::string text = result["instructions"];
    // Told only what holds on this computer.
    EXPECT_NE(text.find("- Clicks, keys and typing answer with where the keyboard is now"), std::string::npos);
    EXPECT_NE(text.find("accessibility bus"), std::string::npos);
    EXPECT_NE(text.find("`open` isn't available on this computer yet"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
    EXPECT_NE(text.back(), '\n');
  }
}

TEST(McpDispatch, ToolCallsAgainstAHost) {
  std::atomic<int> acts{0};
  FixtureHost host([&](const Asked& a) {
    if (a.path == "/machines.json") return Answer{200, R"({"machines":[{"name":"me","self":true}]})"};
    if (a.path == "/agent/v1/displays") return Answer{200, R"({"displays":[{"id":0}]})"};
    const Json action = Json::parse(a.body);
    const std::string name = action["action"];
    acts++;
    if (name == "screenshot") {
      if (action["display"] == 9) return Answer{409, R"({"error":"no display 9"})"};
      return Answer{200, R"({"png":"P","display":0,"width":4,"height":2,"seq":3})"};
    }
    if (name == "wait_for_change") return Answer{409, R"({"error":"not yet"})"};
    if (name == "type" && action["text"] == "fail") return Answer{409, R"({"error":"typing refused"})"};
    return Answer{200, R"({"seq":2,"now":"Notes"})"};
  });
  auto ctx = context_at(host.base());
  auto call = [&](const std::string& params) {
    auto r = mcp_stdio_dispatch(*ctx, Json::parse(R"({"id":1,"method":"tools/call","params":)" + params + "}"));
    return (*r)["result"];
  };
  EXPECT_EQ(call(R"({"name":"list_displays","arguments":{"machine":"  "}})").dump(),
            R"({"content":[{"type":"text","text":"[\n  {\n    \"id\": 0\n  }\n]"}]})");
  EXPECT_EQ(call(R"({"name":"nope","arguments":{"machine":"ghost"}})").dump(),
            R"j({"content":[{"type":"text","text":"no machine called ghost (known: me)"}],"isError":true})j");
  EXPECT_EQ(call(R"({"name":"nope","arguments":{"machine":"me"}})")["content"][0]["text"], "unknown tool nope");
  EXPECT_EQ(call(R"({"name":"list_machines","arguments":{"machine":"ghost"}})")["content"][0]["text"],
            "[\n  {\n    \"name\": \"me\",\n    \"os\": null,\n    \"quelt\": null,\n    \"online\": null,\n    "
            "\"this_computer\": true\n  }\n]");

  // The follow-up: the settle wait (refused, and ignored), then the picture.
  Json clicked = call(R"({"name":"click","arguments":{"x":1,"y":1,"display":0,"screenshot_after":true}})");
  ASSERT_EQ(clicked["content"].size(), 3u) << clicked;
  EXPECT_EQ(clicked["content"][0]["text"], "Done. Now: Notes");
  EXPECT_EQ(clicked["content"][1]["type"], "image");
  EXPECT_EQ(clicked["content"][2]["text"],
            "Display 0: screenshot 4\u00d72 pixels (coordinates for actions are in these pixels), seq 3.");
  auto bodies = host.asked();
  EXPECT_EQ(
      action_of(bodies[bodies.size() - 2].body),
      action_of(R"({"action":"wait_for_change","display":0,"change":true,"idle_ms":500,"since":2,"timeout_ms":1500})"));
  EXPECT_EQ(call(R"({"name":"click","arguments":{"x":1,"y":1,"display":9,"screenshot_after":true}})").dump(),
            R"({"content":[{"type":"text","text":"no display 9"}],"isError":true})");

  // A batch stops at its first failure: the later steps are never posted.
  const int before = acts;
  Json batch = call(R"({"name":"batch","arguments":{"screenshot_after":true,"steps":[{"tool":"click","x":1,"y":1},
      {"tool":"pause","ms":1},{"tool":"type_text","text":"fail"},{"tool":"click","x":2,"y":2},{"tool":"press_keys","keys":"a"}]}})");
  EXPECT_EQ(
      batch.dump(),
      R"({"content":[{"type":"text","text":"1. click: done\n2. pause: 1 ms\n3. failed: typing refused\nStopped there: steps 4–5 weren't run."}],"isError":true})");
  EXPECT_EQ(acts - before, 2);
  Json pauses = call(R"({"name":"batch","arguments":{"steps":[{"tool":"pause","ms":0}]}})");
  EXPECT_EQ(pauses["content"][0]["text"], "1. pause: 0 ms");
  // A batch naming no display takes its follow-up of the main one.
  Json shot =
      call(R"({"name":"batch","arguments":{"screenshot_after":true,"steps":[{"tool":"press_keys","keys":"a"}]}})");
  EXPECT_EQ(shot["content"][0]["text"], "1. press_keys: done\nNow: Notes");
  EXPECT_EQ(action_of(host.asked().back().body), action_of(R"({"action":"screenshot","display":null})"));
}

// A call for another computer goes there without this computer's token.
TEST(McpDispatch, AnotherMachineGetsNoToken) {
  FixtureHost peer([](const Asked&) { return Answer{200, "{}"}; });
  FixtureHost own([&](const Asked& a) {
    if (a.path == "/machines.json") {
      return Answer{200, R"({"machines":[{"name":"box","quelt":true,"url":")" + peer.base() + R"("}]})"};
    }
    return Answer{200, "{}"};
  });
  auto ctx = context_at(own.base());
  auto r = mcp_stdio_dispatch(
      *ctx,
      Json::parse(
          R"({"id":1,"method":"tools/call","params":{"name":"press_keys","arguments":{"keys":"a","machine":" box "}}})"));
  EXPECT_EQ((*r)["result"]["content"][0]["text"], "Done.");
  const auto asked = peer.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].path, "/config.json");
  EXPECT_EQ(asked[1].path, "/agent/v1/act");
  for (const auto& a : asked) EXPECT_EQ(a.authorization, "");
  EXPECT_EQ(own.count("/agent/v1/act"), 0u);
  EXPECT_EQ(own.asked()[0].authorization, "Bearer t");
}

TEST(McpRun, LinesRepliesAndTheAnnouncement) {
  FixtureHost host([](const Asked&) { return Answer{200, "{}"}; });
  std::istringstream in(
      "\r\n   \nnot json\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"id\":1,\"method\":\"ping\"}\r\n");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  McpRunOptions o;
  o.url = host.base() + "/";
  ASSERT_TRUE(mcp_run(o, in, out, err, std::optional<std::string>()).ok());
  auto read_all = [](std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
  };
  std::string written;
  for (int i = 0; i < 200 && written.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    written = read_all(out);
  }
  EXPECT_EQ(written, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_EQ(read_all(err), "quelt mcp: using " + host.base() + "\n");
  std::istringstream broken("{\"id\":1,\"method\":\"ping\"}\n\xff\n");
  EXPECT_EQ(mcp_run(o, broken, out, err, std::optional<std::string>()).message(), "standard input isn't UTF-8 text");
  std::istringstream none("");
  EXPECT_EQ(mcp_run({}, none, out, err, std::optional<std::string>()).message(),
            "Quelt isn't running on this computer (quelt status), or has no address yet");
}

std::string file_text(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// This computer's address from status.json, and its token file, as the
// command finds them without options.
TEST(McpRun, StatusFileAndTokenFile) {
  FixtureHost host([](const Asked&) { return Answer{200, R"({"displays":[]})"}; });
  quelt::testing::ConfigEnv env;
  Status status;
  status.url = host.base() + "/";
  env.write_config("status.json", status_file_text(status));
  env.write_config("token", "  own-token-0123456789\n");
  const std::string line = R"({"id":1,"method":"tools/call","params":{"name":"list_displays"}})"
                           "\n";
  struct Run {
    McpRunOptions options;
    std::string authorization;
  };
  McpRunOptions by_url;
  by_url.url = host.base();
  McpRunOptions elsewhere;
  elsewhere.url = "http://127.1:" + host.base().substr(host.base().rfind(':') + 1);
  McpRunOptions with_file = elsewhere;
  with_file.token_file = env.config() / "other-token";
  env.write_config("other-token", "given-token-0123\n");
  const Run runs[] = {{{}, "Bearer own-token-0123456789"},
                      {by_url, "Bearer own-token-0123456789"},
                      {elsewhere, ""},
                      {with_file, "Bearer given-token-0123"}};
  for (const auto& r : runs) {
    const size_t before = host.asked().size();
    std::istringstream in(line);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(mcp_run(r.options, in, out, err).ok());
    for (int i = 0; i < 300 && host.asked().size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(host.asked().size(), before + 1) << r.options.url.value_or("-");
    EXPECT_EQ(host.asked().back().authorization, r.authorization) << r.options.url.value_or("-");
    EXPECT_EQ(file_text(err).find("own-token-0123456789"), std::string::npos);
    EXPECT_EQ(file_text(err).find("given-token-0123"), std::string::npos);
  }
}

// Piped input ends right after its requests: each one is still answered,
// slow ones too, before the command returns.
TEST(McpRun, EveryRequestReadIsAnsweredBeforeTheEnd) {
  FixtureHost host([](const Asked&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return Answer{200, R"({"displays":[]})"};
  });
  std::string lines;
  for (int id = 1; id <= 3; ++id) {
    lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
             R"(,"method":"tools/call","params":{"name":"list_displays"}})" + "\n";
  }
  lines += R"({"jsonrpc":"2.0","id":4,"method":"ping"})";  // the last line without its line feed
  std::istringstream in(lines);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  McpRunOptions o;
  o.url = host.base();
  ASSERT_TRUE(mcp_run(o, in, out, err, std::optional<std::string>()).ok());
  // Read at once: nothing is waited for after the return.
  const std::string written = file_text(out);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 4) << written;
  for (int id = 1; id <= 4; ++id) {
    EXPECT_NE(written.find(R"("id":)" + std::to_string(id) + ","), std::string::npos) << id << " in " << written;
  }
}

}  // namespace
}  // namespace quelt::mcp
