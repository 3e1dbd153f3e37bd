#include "mcp/http_endpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "agents/test_env.h"
#include "computer/services.h"
#include "computer/test_fakes.h"
#include "secrets/digest.h"

namespace quelt::mcp {
namespace {

constexpr uint64_t kNow = 1'800'000'000;

struct Sent {
  int status = 0;
  std::string body;
  std::string www_authenticate;
  std::string content_type;
};

class McpHttp : public ::testing::Test {
 protected:
  McpHttp() {
    store_.grants.push_back(grant("grant_view", {"computer:view"}, "view-token"));
    store_.grants.push_back(grant("grant_use", {"computer:use"}, "use-token"));
  }

  static oauth::Grant grant(std::string id, std::vector<std::string> scopes, const std::string& token) {
    auto g = quelt::testing::make_grant(std::move(id), "qtc_x", "user", kNow - 100);
    g.scopes = std::move(scopes);
    g.access.push_back({sha256_b64url(token), kNow + 600});
    return g;
  }

  Sent send(std::string body, std::vector<web::Header> headers = {{"authorization", "Bearer use-token"}}) {
    McpHttpOptions o;
    o.base_url = [this](const web::Request&) { return base_; };
    o.load_store = [this] { return store_; };
    o.now_s = [] { return kNow; };
    o.agents = agents_;
    o.support = support_;
    web::Request req;
    req.method = "POST";
    req.path = req.target = "/mcp";
    req.headers = std::move(headers);
    req.body = std::move(body);
    std::promise<web::Response> answered;
    mcp_http_handler(o)(std::move(req), [&answered](web::Response r) { answered.set_value(std::move(r)); });
    auto r = answered.get_future().get();
    return {r.status, r.body, std::string(r.header("www-authenticate").value_or("")),
            std::string(r.header("content-type").value_or(""))};
  }

  quelt::testing::AgentsEnv env_;
  // No displays nor input: what tools act on isn't there.
  std::shared_ptr<computer::AgentServices> agents_ = std::make_shared<computer::AgentServices>();
  oauth::Store store_;
  std::optional<std::string> base_ = "https://box.tail1.ts.net";
  bool support_ = false;
};

TEST_F(McpHttp, Envelopes) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"", 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {"{\"id\":1,", 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {std::string(129, '[') + std::string(129, ']'), 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})"},
      {"[]", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"send one JSON-RPC message per request"}})"},
      {"5", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"send one JSON-RPC message per request"}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {R"({"method":5})", 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request"}})"},
      {R"({"id":1})", 200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"unknown method "}})"},
      {R"({"id":1,"result":{}})", 202, ""},
      {R"({"id":1,"error":{}})", 202, ""},
      {R"({"id":null,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":"a","method":"resources/list"})", 200,
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"unknown method resources/list"}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"run_command"}})", 200,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown tool: run_command"}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"list_machines"}})", 200,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown tool: list_machines"}})"},
      {R"({"id":2,"method":"tools/call"})", 200,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Unknown tool: "}})"},
      {R"({"id":2,"method":"tools/call","params":{"name":"confirm","arguments":[1]}})", 200,
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"arguments: give an object"}],"isError":true}})"},
  };
  for (const auto& c : cases) {
    auto r = send(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.content_type, "application/json") << c.body;
    }
  }
}

TEST_F(McpHttp, WhoGetsIn) {
  const std::string challenge =
      R"(Bearer resource_metadata="https://box.tail1.ts.net/.well-known/oauth-protected-resource/mcp")";
  const std::string ping = R"({"id":1,"method":"ping"})";
  auto none = send(ping, {});
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.body, R"({"error":"unauthorized"})");
  EXPECT_EQ(none.www_authenticate, challenge);
  EXPECT_EQ(send(ping, {{"authorization", "bearer use-token"}}).www_authenticate, challenge);
  auto wrong = send(ping, {{"authorization", "Bearer nope"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.www_authenticate, challenge + R"(, error="invalid_token")");
  EXPECT_EQ(send(ping, {{"authorization", "Bearer  use-token "}}).status, 200);

  struct Origin {
    std::string value;
    int status;
  };
  const Origin origins[] = {{"https://box.tail1.ts.net", 200},
                            {"http://localhost:3000", 200},
                            {"http://[::1]:9", 200},
                            {"http://127.0.0.1", 200},
                            {"https://evil.example", 403},
                            {"null", 403},
                            {"https://box.tail1.ts.net:444", 403},
                            {"https://\xc3\xa9vil", 200}};
  for (const auto& o : origins) {
    auto r = send(ping, {{"authorization", "Bearer use-token"}, {"origin", o.value}});
    EXPECT_EQ(r.status, o.status) << o.value;
    if (o.status == 403) {
      EXPECT_EQ(r.body, "") << o.value;
    }
  }

  support_ = true;
  auto support = send(ping);
  support_ = false;
  EXPECT_EQ(support.status, 404);
  base_ = std::nullopt;
  auto unknown = send(ping);
  EXPECT_EQ(unknown.status, 421);
  EXPECT_EQ(unknown.body, "unknown host name");
}

TEST_F(McpHttp, TokenChecks) {
  struct Case {
    const char* what;
    std::function<void(oauth::Store&)> change;
    bool admitted;
  };
  const Case cases[] = {
      {"live", [](oauth::Store&) {}, true},
      {"agents off", [](oauth::Store& s) { s.enabled = false; }, false},
      {"entry expired", [](oauth::Store& s) { s.grants[1].access[0].expires = kNow; }, false},
      {"revoked", [](oauth::Store& s) { s.grants[1].revoked = true; }, false},
      {"180 days old", [](oauth::Store& s) { s.grants[1].created = s.grants[1].last_used = kNow - 15552000; }, false},
      {"30 days idle", [](oauth::Store& s) { s.grants[1].last_used = s.grants[1].created = kNow - 2592000; }, false},
      {"used lately",
       [](oauth::Store& s) {
         s.grants[1].created = kNow - 2592000 - 5;
         s.grants[1].last_used = kNow - 10;
       },
       true},
  };
  const oauth::Store original = store_;
  for (const auto& c : cases) {
    store_ = original;
    c.change(store_);
    EXPECT_EQ(send(R"({"id":1,"method":"ping"})").status, c.admitted ? 200 : 401) << c.what;
  }
}

TEST_F(McpHttp, InitializeAndToolsByScope) {
  const std::pair<const char*, const char*> versions[] = {{R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
                                                          {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
                                                          {R"({"protocolVersion":"2024-11-05"})", "2025-11-25"},
                                                          {R"({"protocolVersion":7})", "2025-11-25"},
                                                          {R"({})", "2025-11-25"}};
  for (const auto& [params, version] : versions) {
    auto r = send(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") + params + "}");
    ASSERT_EQ(r.status, 200);
    const Json result = Json::parse(r.body)["result"];
    EXPECT_EQ(result["protocolVersion"], version) << params;
    EXPECT_EQ(result["serverInfo"]["name"], "quelt");
    EXPECT_EQ(result["serverInfo"]["version"], "0.21.0");
    EXPECT_EQ(result["serverInfo"]["title"].get<std::string>().rfind("Quelt on ", 0), 0u);
    const std::string text = result["instructions"];
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_NE(text.find("- For apps on the desktop's accessibility bus"), std::string::npos);
  }
  auto names = [&](const char* token) {
    auto r = send(R"({"id":1,"method":"tools/list"})", {{"authorization", std::string("Bearer ") + token}});
    std::vector<std::string> out;
    const Json answer = Json::parse(r.body);
    for (const auto& t : answer["result"]["tools"]) {
      EXPECT_FALSE(t["inputSchema"]["properties"].contains("machine")) << t["name"];
      out.push_back(t["name"]);
    }
    return out;
  };
  EXPECT_EQ(names("view-token"), (std::vector<std::string>{"list_displays", "screenshot", "list_apps", "snapshot",
                                                           "wait_for_change", "record"}));
  EXPECT_EQ(names("use-token").size(), 20u);

  auto refused = send(R"({"id":4,"method":"tools/call","params":{"name":"batch","arguments":{"steps":[]}}})",
                      {{"authorization", "Bearer view-token"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(
      refused.www_authenticate,
      R"(Bearer error="insufficient_scope", scope="computer:view computer:use", resource_metadata="https://box.tail1.ts.net/.well-known/oauth-protected-resource/mcp")");
  EXPECT_EQ(
      refused.body,
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32001,"message":"this agent's grant doesn't include computer:use"}})");
  // A planning error of a permitted tool is a result, not a failed request.
  auto empty = send(R"({"id":5,"method":"tools/call","params":{"name":"batch","arguments":{"steps":[]}}})");
  EXPECT_EQ(
      empty.body,
      R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"steps: give a list of steps"}],"isError":true}})");
}

// A tool call of POST /mcp reaches the host's injector as the action it
// plans, through the services the handler was given; its follow-up
// screenshot comes from the same host's displays.
TEST_F(McpHttp, AToolCallActsThroughTheHostsAgentServices) {
  env_.write_store(store_);  // the gate checks the grant in the agents store
  auto displays = std::make_shared<computer::FakeDisplays>();
  displays->list = {computer::display(1, 2560, 1600, 0, true)};
  auto injector = std::make_shared<computer::Recorder>();
  agents_->context.displays = displays;
  agents_->context.with_input = [injector](const std::function<void(InputInjector&)>& fn) { fn(*injector); };
  auto r = send(
      R"({"id":6,"method":"tools/call","params":{"name":"click","arguments":{"x":640,"y":400,"screenshot_after":true}}})");
  ASSERT_EQ(r.status, 200);
  const Json result = Json::parse(r.body)["result"];
  ASSERT_FALSE(result.contains("isError")) << r.body;
  ASSERT_GE(result["content"].size(), 2u) << r.body;
  EXPECT_EQ(result["content"][1]["type"], "image");
  std::lock_guard lock(injector->mu);
  ASSERT_EQ(injector->moves.size(), 1u);
  EXPECT_EQ(injector->moves[0], std::make_tuple(1u, 0.5f, 0.5f));
  EXPECT_EQ(injector->events, (std::vector<InputEvent>{MouseDown{0}, MouseUp{0}}));
}

TEST(McpHttpCaps, BlockingArguments) {
  struct Case {
    const char* tool;
    const char* args;
    const char* capped;
  };
  const Case cases[] = {
      {"confirm", R"({"wait_seconds":120})", R"({"wait_seconds":50})"},
      {"confirm", R"({"wait_seconds":7})", R"({"wait_seconds":7})"},
      {"request_help", R"({"wait_seconds":-5})", R"({"wait_seconds":20})"},
      {"check_answer", R"({"id":1,"wait_seconds":2.5})", R"({"id":1,"wait_seconds":20})"},
      {"confirm", R"({"wait_seconds":"10"})", R"({"wait_seconds":20})"},
      {"confirm", R"({})", R"({"wait_seconds":20})"},
      {"record", R"({"seconds":90.5})", R"({"seconds":50})"},
      {"record", R"({"seconds":30})", R"({"seconds":30})"},
      {"record", R"({"seconds":"90"})", R"({"seconds":"90"})"},
      {"click", R"({"wait_seconds":120})", R"({"wait_seconds":120})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mcp_http_capped_arguments(c.tool, Json::parse(c.args)).dump(), c.capped) << c.tool << " " << c.args;
  }
}

}  // namespace
}  // namespace quelt::mcp
