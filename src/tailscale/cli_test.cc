// The runner and the readers against a fake `tailscale` on PATH.
#include "tailscale/cli.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/runtime.h"
#include "tailscale/status.h"
#include "testing/fake_tailscale.h"
#include "testing/run_awaitable.h"

namespace quelt::tailscale {
namespace {

using namespace std::chrono_literals;
using testing::FakeTailscale;

std::unique_ptr<Runtime> runtime() { return std::move(Runtime::build(2)).value(); }

Result<Json> run(Runtime& rt, std::vector<std::string> args) {
  auto task = [](std::vector<std::string> a) -> boost::asio::awaitable<std::optional<Result<Json>>> {
    co_return co_await tailscale_run(std::move(a));
  };
  return **testing::run_awaitable(rt, task(std::move(args)));
}

TEST(TailscaleRun, Outcomes) {
  auto rt = runtime();
  FakeTailscale fake;
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    std::vector<std::string> args;
    std::optional<std::string> error;  // none: succeeds
  } cases[] = {
      {"exit 1 keeps the line break",
       "fail-status",
       "not logged in\n",
       {"status", "--json"},
       "tailscale status: not logged in\n"},
      {"broken UTF-8 is replaced",
       "fail-whois",
       "bad \xff byte",
       {"whois", "--json", "100.64.0.1"},
       "tailscale whois: bad \xEF\xBF\xBD byte"},
      {"empty output", "serve.json", "", {"serve", "status", "--json"}, ""},
      {"a trailing word", "status.json", "{\"a\":1} word", {"status", "--json"}, ""},
  };
  for (const auto& c : cases) {
    fake.set(c.file, c.content);
    auto got = run(*rt, c.args);
    ASSERT_FALSE(got) << c.name;
    if (!c.error->empty()) {
      EXPECT_EQ(got.message(), *c.error) << c.name;
    } else {
      EXPECT_NE(got.message().find("parse error"), std::string::npos) << c.name << ": " << got.message();
    }
    fake.clear(c.file);
  }
  fake.set("status.json", " null\n");
  auto null = run(*rt, {"status", "--json"});
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->is_null());
  // Members stay in the tool's order.
  fake.set("status.json", R"({"zeta":1,"Self":{"b":2,"a":1},"alpha":3})");
  auto ordered = run(*rt, {"status", "--json"});
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"zeta":1,"Self":{"b":2,"a":1},"alpha":3})");
}

TEST(TailscaleRun, NoToolFailsAtOnce) {
  auto rt = runtime();
  testing::ScopedEnv path("PATH", "/nonexistent");
  auto started = std::chrono::steady_clock::now();
  auto got = run(*rt, {"status", "--json"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.message(), "couldn't run tailscale: No such file or directory");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(TailscaleRun, AHangGivesTheLimitsTextAndLeavesNoProcess) {
  FakeTailscale fake;
  fake.set("sleep-serve", "30");
  fake.set("serve.json", "{}");
  auto started = std::chrono::steady_clock::now();
  auto got = tailscale_run_blocking({"serve", "status", "--json"}, 1s);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.message(), "tailscale serve didn't answer in 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The sleeping tool is gone with its process group (its orphaned child
  // once whoever adopted it has reaped it).
  const int pid = fake.last_pid();
  ASSERT_GT(pid, 0);
  auto until = std::chrono::steady_clock::now() + 3s;
  while (::kill(-pid, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(::kill(-pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(kRunLimit, 5s);
}

// The tool's place is worked out once per process: checked in a child so
// this process's own first call is not spent.
TEST(TailscaleCliPath, ProbedOncePerProcess) {
  FakeTailscale fake;
  EXPECT_EXIT(
      {
        std::thread a([] { (void)tailscale_cli_path(); });
        std::thread b([] { (void)tailscale_cli_path(); });
        a.join();
        b.join();
        bool once = tailscale_cli_path() == "tailscale" && fake.count("version") == 1;
        std::exit(once ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A probe that fails still leaves the bare name.
  fake.set("fail-version", "broken\n");
  EXPECT_EXIT({ std::exit(tailscale_cli_path() == "tailscale" && fake.count("version") == 2 ? 0 : 1); },
              ::testing::ExitedWithCode(0), "");
}

TEST(TailscaleState, FiveStates) {
  auto state = [](const char* status) { return tailscale_state_of(json_value_from_text(status), true); };
  EXPECT_TRUE(std::holds_alternative<state::NotInstalled>(tailscale_state_of(make_error("x"), false)));
  EXPECT_TRUE(std::holds_alternative<state::NotRunning>(tailscale_state_of(make_error("x"), true)));
  EXPECT_TRUE(std::holds_alternative<state::SignedOut>(state(R"({"BackendState":"running"})")));
  EXPECT_TRUE(std::holds_alternative<state::SignedOut>(state(R"({})")));
  auto no_cert = [&](const char* status) { return std::get<state::NoCertificate>(state(status)).dns; };
  EXPECT_EQ(no_cert(R"({"BackendState":"Running","CertDomains":[3,"a.ts.net"],"Self":{"DNSName":"a.ts.net."}})"),
            "a.ts.net");
  EXPECT_EQ(no_cert(R"({"BackendState":"Running","Self":{"DNSName":"b.ts.net.."}})"), "b.ts.net");
  EXPECT_EQ(no_cert(R"({"BackendState":"Running"})"), "");
  EXPECT_EQ(std::get<state::Ready>(state(R"({"BackendState":"Running","CertDomains":["a.ts.net."]})")).domain,
            "a.ts.net.");
}

TEST(TailscaleState, SummaryProbesOnlyAfterAFailedStatus) {
  auto rt = runtime();
  FakeTailscale fake;
  fake.set("fail-status", "stopped\n");
  auto s = *testing::run_awaitable(*rt, tailscale_status_summary());
  EXPECT_TRUE(std::holds_alternative<state::NotRunning>(s));
  EXPECT_GE(fake.count("version"), 1);
  fake.clear("fail-status");
  fake.set("status.json", R"({"BackendState":"NeedsLogin"})");
  const int versions = fake.count("version");
  EXPECT_TRUE(std::holds_alternative<state::SignedOut>(*testing::run_awaitable(*rt, tailscale_status_summary())));
  EXPECT_EQ(fake.count("version"), versions);
  testing::ScopedEnv path("PATH", "/nonexistent");
  EXPECT_TRUE(std::holds_alternative<state::NotInstalled>(*testing::run_awaitable(*rt, tailscale_status_summary())));
}

TEST(TailnetPeers, OwnUserWithoutPhones) {
  auto status = *json_value_from_text(R"({
    "Self":{"UserID":7,"HostName":"here","DNSName":"here.ts.net.","OS":"linux"},
    "Peer":{
      "k3":{"UserID":7,"HostName":"laptop","DNSName":"laptop.ts.net..","OS":"macOS","Online":true},
      "k1":{"UserID":8,"HostName":"other","DNSName":"other.ts.net.","OS":"linux","Online":true},
      "k2":{"UserID":7,"HostName":"phone","DNSName":"phone.ts.net.","OS":"iOS","Online":true},
      "k4":{"UserID":7,"HostName":"tab","DNSName":"tab.ts.net.","OS":"Android","Online":"true"},
      "k5":{"UserID":7,"HostName":"droid","DNSName":"droid.ts.net.","OS":"android"},
      "k6":{"UserID":7,"HostName":"nameless","DNSName":".","OS":"linux"}}})");
  std::vector<TailnetPeer> want{{"here", "here.ts.net", "linux", true, true},
                                {"laptop", "laptop.ts.net", "macOS", true, false},
                                {"tab", "tab.ts.net", "Android", false, false}};
  EXPECT_EQ(tailnet_peers_of(status), want);
  // Without an own id only peers without one stay; a nameless self goes.
  auto no_id = *json_value_from_text(R"({"Self":{"HostName":"x"},"Peer":{
      "a":{"UserID":5,"DNSName":"five.ts.net"},"b":{"UserID":-1,"DNSName":"neg.ts.net"},"c":{"DNSName":"none.ts.net"}}})");
  auto got = tailnet_peers_of(no_id);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dns, "neg.ts.net");
  EXPECT_EQ(got[1].dns, "none.ts.net");
  EXPECT_EQ(json_string_list(*json_value_from_text(R"(["a",3,"b"])")), (std::vector<std::string>{"a", "b"}));
}

TEST(TailscaleAnswers, AddressesNamesLoginServe) {
  auto j = [](const char* text) { return *json_value_from_text(text); };
  auto addrs = tailscale_addresses(j(
      R"({"BackendState":"Running","Self":{"TailscaleIPs":["100.64.1.2","100.64.1.2","word","fd7a:115c:a1e0::1"]}})"));
  ASSERT_TRUE(addrs);
  ASSERT_EQ(addrs->size(), 2u);
  EXPECT_EQ(ip_text((*addrs)[1]), "fd7a:115c:a1e0::1");
  EXPECT_EQ(tailscale_addresses(j(R"({"BackendState":"Running","Self":{"TailscaleIPs":["word"]}})")).message(),
            "Tailscale is running but reported no addresses.");
  EXPECT_EQ(tailscale_addresses(j(R"({})")).message(),
            "Tailscale isn't up (unknown). Run `tailscale up`, or pass an IP address.");
  EXPECT_EQ(tailscale_addresses(j(R"({"BackendState":"Stopped"})")).message(),
            "Tailscale isn't up (Stopped). Run `tailscale up`, or pass an IP address.");

  EXPECT_EQ(tailscale_self_names(
                j(R"({"Self":{"DNSName":"Here.TS.net."},"CertDomains":["here.ts.net","...",4,"b.ts.net"]})")),
            (std::vector<std::string>{"here.ts.net", "b.ts.net"}));

  EXPECT_EQ(*tailscale_self_login(j(R"({"Self":{"UserID":12},"User":{"12":{"LoginName":"Ann@x"}}})")), "Ann@x");
  EXPECT_EQ(tailscale_self_login(j(R"({"Self":{"UserID":-1},"User":{}})")).message(), "no Self.UserID");
  EXPECT_EQ(tailscale_self_login(j(R"({"Self":{"UserID":1.5}})")).message(), "no Self.UserID");
  EXPECT_EQ(tailscale_self_login(j(R"({"Self":{"UserID":3},"User":{"3":{}}})")).message(), "no login name for self");

  auto serve = j(R"({"Web":{"a.ts.net:8443":{"Handlers":{"/":{"Proxy":"http://localhost:8080"}}},
                           "a.ts.net:443":{"Handlers":{"/":{"Proxy":"http://localhost:8080"}}}}})");
  EXPECT_TRUE(tailscale_serve_proxies_port(serve, 8080));
  EXPECT_TRUE(tailscale_serve_proxies_port(serve, 80));
  EXPECT_FALSE(tailscale_serve_proxies_port(serve, 9000));
  EXPECT_FALSE(tailscale_serve_proxies_port(
      j(R"({"Web":{"a.ts.net:8443":{"Handlers":{"/":{"Proxy":"http://localhost:9000"}}}}})"), 9000));
  EXPECT_FALSE(tailscale_serve_proxies_port(j("[1]"), 80));
}

}  // namespace
}  // namespace quelt::tailscale
