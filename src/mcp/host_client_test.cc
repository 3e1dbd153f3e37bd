#include "mcp/host_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "mcp/fixture_host_test.h"
#include "platform/process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt::mcp {
namespace {

using testing::Answer;
using testing::Asked;
using testing::FixtureHost;

HostTarget target_at(const std::string& base, std::optional<std::string> token = std::nullopt) {
  return HostTarget{std::string(kThisComputer), base, std::move(token)};
}

TEST(McpHostRequest, StatusesBecomeMessages) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string outcome;  // "ok:<json>" or the error
  };
  const Case cases[] = {
      {201, R"({"a":1})", "application/json", R"(ok:{"a":1})"},
      {204, "", "application/json", "bad reply from Quelt on this computer: an empty body"},
      {200, "<html>", "text/html", "bad reply from Quelt on this computer: not JSON"},
      {200, std::string(kReplyBodyMax + 1, ' '), "application/json",
       "bad reply from Quelt on this computer: the reply is over 10 MiB"},
      {403, R"({"error":"owner only"})", "application/json",
       "this computer only lets its owner's devices use it: sign this computer into Tailscale as the same user as "
       "this computer's owner"},
      {404, "", "text/plain", "Quelt on this computer is too old for agents; update it there (quelt update)"},
      {409, R"({"error":"The user stopped the agent."})", "application/json", "The user stopped the agent."},
      {500, R"({"error":"disk full"})", "application/json", "disk full"},
      {500, "<html><body>oops</body></html>", "text/html", "failed"},
      {500, R"({"error":5})", "application/json", "failed"},
  };
  for (const auto& c : cases) {
    FixtureHost host([&](const Asked&) { return Answer{c.status, c.body, c.content_type}; });
    auto r = mcp_post_act(target_at(host.base(), "tok"), Json{{"action", "key"}});
    EXPECT_EQ(r ? "ok:" + r->dump() : r.message(), c.outcome) << c.status;
    ASSERT_EQ(host.asked().size(), 1u);
    EXPECT_EQ(host.asked()[0].path, "/agent/v1/act");
    EXPECT_EQ(host.asked()[0].authorization, "Bearer tok");
    EXPECT_EQ(host.asked()[0].body, R"({"action":"key"})");
  }
}

TEST(McpHostRequest, UnreachableAndReuse) {
  auto closed = mcp_host_request(target_at("http://127.0.0.1:1"), "GET", "/x", std::nullopt);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.message().rfind("can't reach Quelt on this computer: ", 0), 0u) << closed.message();
  auto bad_token = mcp_host_request(target_at("http://127.0.0.1:1", "a\nb"), "GET", "/x", std::nullopt);
  EXPECT_EQ(bad_token.message(), "can't reach Quelt on this computer: the token isn't a valid header value");

  FixtureHost host([](const Asked& a) { return Answer{200, R"({"path":")" + a.path + R"("})"}; });
  auto t = target_at(host.base());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(mcp_host_request(t, "GET", "/config.json", std::nullopt).ok());
  EXPECT_EQ(host.connections(), 1u);
  EXPECT_EQ(host.asked()[0].authorization, "");
}

// Another computer is reached only with a certificate this one trusts.
TEST(McpHostRequest, CertificatesAreChecked) {
  quelt::testing::TempDir dir;
  const std::string key = (dir.path() / "key.pem").string(), cert = (dir.path() / "cert.pem").string();
  ProcessCommand make;
  make.program = "openssl";
  make.args = {"req",
               "-x509",
               "-newkey",
               "ec",
               "-pkeyopt",
               "ec_paramgen_curve:P-256",
               "-nodes",
               "-days",
               "1",
               "-subj",
               "/CN=localhost",
               "-addext",
               "subjectAltName=DNS:localhost",
               "-keyout",
               key,
               "-out",
               cert};
  make.timeout = std::chrono::seconds(20);
  auto made = process_run(make);
  ASSERT_TRUE(made.ok() && made->success());
  const uint16_t port = quelt::testing::free_port(SOCK_STREAM);
  ProcessCommand serve;
  serve.program = "openssl";
  serve.args = {"s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert,
                "-key",     key,      "-www"};
  auto server = process_start(serve, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
  ASSERT_TRUE(server.ok());
  auto t = target_at("https://localhost:" + std::to_string(port));
  t.name = "box";
  Result<Json> r = make_error("not tried");
  for (int i = 0; i < 100; ++i) {
    r = mcp_host_request(t, "GET", "/config.json", std::nullopt);
    if (r.message().find("refused") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  server->kill_and_wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("can't reach Quelt on box: ", 0), 0u) << r.message();
  EXPECT_NE(r.message().find("certificate verify failed"), std::string::npos) << r.message();
}

// A host whose /machines.json lists `machines`, and answers /config.json.
struct Tailnet {
  explicit Tailnet(std::string machines)
      : list([m = std::move(machines)](const Asked& a) {
          if (a.path == "/machines.json") return Answer{200, R"({"machines":)" + m + "}"};
          return Answer{404, ""};
        }) {}
  FixtureHost list;
};

TEST(McpMachines, ResolutionAndItsCache) {
  FixtureHost peer([](const Asked& a) { return Answer{a.path == "/config.json" ? 200 : 404, "{}"}; });
  const std::string peer_url = peer.base() + "//";
  Tailnet net(R"([{"name":"box","dns":"box.tail1.ts.net","online":true,"quelt":true,"url":")" + peer_url +
              R"("},
                  {"name":"Other","dns":"laptop.tail1.ts.net","quelt":true,"url":")" +
              peer.base() + R"("},
                  {"name":"laptop","dns":"x.tail1.ts.net","quelt":true,"url":"http://127.0.0.1:1"},
                  {"name":"me","self":true,"online":false},
                  {"name":"off","online":false,"quelt":true},
                  {"name":"bare","online":true},
                  {"name":"gone","quelt":true},
                  7])");
  McpContext ctx;
  ctx.self = target_at(net.list.base(), "own-token");

  auto box = mcp_resolve_machine(ctx, "BOX");
  ASSERT_TRUE(box.ok()) << box.message();
  EXPECT_EQ(box->name, "box");
  EXPECT_EQ(box->base_url, peer.base());
  EXPECT_FALSE(box->token);
  // The first label of a DNS name, first match wins over a later name match.
  auto laptop = mcp_resolve_machine(ctx, "laptop");
  ASSERT_TRUE(laptop.ok()) << laptop.message();
  EXPECT_EQ(laptop->name, "Other");
  EXPECT_EQ(net.list.count("/machines.json"), 2u);
  ASSERT_TRUE(mcp_resolve_machine(ctx, "BOX").ok());
  EXPECT_EQ(net.list.count("/machines.json"), 2u);
  ASSERT_TRUE(mcp_resolve_machine(ctx, "box").ok());
  EXPECT_EQ(net.list.count("/machines.json"), 3u);

  auto me = mcp_resolve_machine(ctx, "me");
  ASSERT_TRUE(me.ok());
  EXPECT_EQ(me->name, "this computer");
  EXPECT_EQ(me->token, std::optional<std::string>("own-token"));
  ASSERT_TRUE(mcp_resolve_machine(ctx, "me").ok());
  EXPECT_EQ(net.list.count("/machines.json"), 5u);

  const std::pair<const char*, std::string> refused[] = {
      {"off", "off is offline"},
      {"bare", "Quelt isn't running on bare; install it there first (https://quelt.example.net/download)"},
      {"gone", "can't reach Quelt on gone"},
      {"nobody", "no machine called nobody (known: box, Other, laptop, me, off, bare, gone)"},
  };
  for (const auto& [name, message] : refused) EXPECT_EQ(mcp_resolve_machine(ctx, name).message(), message);
  // Only successful probes were kept.
  EXPECT_EQ(ctx.cache.size(), 3u);
}

TEST(McpMachines, CandidatesInOrderAndSummaries) {
  Tailnet net(R"([{"name":"a","os":"linux","quelt":true,"dns":"127.0.0.1"}, {"os":"mac","self":true}, "x"])");
  McpContext ctx;
  ctx.self = target_at(net.list.base());
  // https://127.0.0.1 and then https://127.0.0.1:8080: neither answers here.
  EXPECT_EQ(mcp_resolve_machine(ctx, "a").message(), "can't reach Quelt on a");
  auto listed = mcp_list_machines(ctx);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, Json::parse(R"([
    {"name":"a","os":"linux","quelt":true,"online":null,"this_computer":null},
    {"name":null,"os":"mac","quelt":null,"online":null,"this_computer":true},
    {"name":null,"os":null,"quelt":null,"online":null,"this_computer":null}])")
                         .dump(2));
  EXPECT_EQ(mcp_machine_names({Json::parse(R"({"name":"a"})"), Json::parse(R"({"name":1})")}),
            std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quelt::mcp
