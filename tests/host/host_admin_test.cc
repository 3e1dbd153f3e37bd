// The admin API of a test-mode host from the outside, through curl: the
// owner's sign-in, admission and the owner's three proofs, and every
// endpoint against the host's real state, with real viewers connecting.
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "run_program.h"
#include "tailscale/identity.h"
#include "test_host.h"
#include "testing/chromium.h"
#include "testing/free_port.h"
#include "testing/page_result.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "visit.h"
#include "webtransport/webtransport.h"

namespace quelt {
namespace {

namespace asio = boost::asio;
using json = nlohmann::ordered_json;
using testing::AdminHost;
using testing::Answer;
using testing::Child;
using testing::slurp;

TEST(HostAdmin, SignInAdmissionAndTheOwnersProofs) {
  // The caller's tailnet login is someone else's.
  AdminHost host({"QUELT_TEST_TAILNET_OWNER=owner@example.com", "QUELT_TEST_TAILNET_LOGIN=guest@example.com"});
  ASSERT_NO_FATAL_FAILURE(host.start());

  Answer home = host.curl({"/admin"});
  EXPECT_EQ(home.status, 303);
  EXPECT_EQ(home.header("location"), "/admin/");
  EXPECT_FALSE(home.header("set-cookie"));
  EXPECT_TRUE(home.body.empty());

  const std::string cookie = "quelt_fwd=" + tailscale::forward_token(host.token());
  Answer in = host.curl({"/admin/auth?token=" + host.token()});
  EXPECT_EQ(in.status, 303);
  EXPECT_EQ(in.header("location"), "/admin/");
  EXPECT_EQ(in.header("set-cookie"), cookie + "; Path=/admin; HttpOnly; SameSite=Strict; Max-Age=2592000");
  EXPECT_EQ(in.header("referrer-policy"), "no-referrer");
  EXPECT_EQ(host.curl({"/admin/auth?token=" + host.token()}).header("set-cookie"), in.header("set-cookie"));
  EXPECT_EQ(host.log().find(host.token()), std::string::npos);

  for (const std::string& wrong : {host.token() + "%20", host.token().substr(1), std::string("x")}) {
    Answer refused = host.curl({"/admin/auth?token=" + wrong});
    EXPECT_EQ(refused.status, 403) << wrong;
    EXPECT_EQ(refused.body, "wrong token");
    EXPECT_FALSE(refused.header("set-cookie"));
    EXPECT_GE(refused.took.count(), 500) << wrong;
  }
  Answer none = host.curl({"/admin/auth"});
  EXPECT_EQ(none.status, 400);
  EXPECT_TRUE(none.body.starts_with("Failed to deserialize query string")) << none.body;
  EXPECT_LT(none.took.count(), 450);

  // The three ways of the owner, and a stranger on the tailnet.
  EXPECT_EQ(host.curl({"/admin/api/groups", "-H", "Cookie: " + cookie}).body, R"({"groups":[]})");
  EXPECT_EQ(host.owner("GET", "/admin/api/groups").status, 200);
  Answer stranger = host.stranger("GET", "/admin/api/groups");
  EXPECT_EQ(stranger.status, 403);
  EXPECT_EQ(stranger.body, R"({"error":"owner only"})");
  EXPECT_EQ(stranger.header("content-type"), "application/json");

  // Admission through the real server: the body before the owner.
  EXPECT_EQ(host.stranger("PUT", "/admin/api/settings", R"({"key":"privacy","value":"on"})", "text/plain").status, 415);
  EXPECT_EQ(host.stranger("PUT", "/admin/api/settings", R"({"key":"privacy"})").status, 422);
  EXPECT_EQ(host.stranger("PUT", "/admin/api/groups", R"({"groups":[{"name":"A"}]})").status, 403);
  EXPECT_EQ(host.stranger("POST", "/admin/api/link", "{}").status, 403);
  EXPECT_EQ(host.stranger("PUT", "/admin/api/settings", R"({"key":"remote","value":"on"})").status, 403);
  EXPECT_EQ(host.stranger("PUT", "/admin/api/settings", R"({"key":"privacy","value":"on"})").status, 403);
  EXPECT_FALSE(std::filesystem::exists(host.config() / "groups.json"));
  EXPECT_FALSE(std::filesystem::exists(host.config() / "access.json"));
  EXPECT_FALSE(std::filesystem::exists(host.config() / "remote" / "enabled"));
  EXPECT_EQ(slurp(host.config() / "settings.json").find("\"privacy\": true"), std::string::npos);
  const std::string head = R"({"target":"aa:bb:cc:dd:ee:ff","pad":")";
  for (size_t total : {size_t{2'097'153}, size_t{2'097'152}}) {
    std::ofstream(host.root() / "big.json") << head + std::string(total - head.size() - 2, 'x') + "\"}";
    Answer big = host.curl({"/admin/api/wake", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                            "@" + (host.root() / "big.json").string()});
    EXPECT_EQ(big.status, total > 2'097'152 ? 413 : 403) << total << " " << big.body.substr(0, 200);
  }
  for (auto [method, path] : {std::pair{"POST", "/admin/api/groups"}, std::pair{"GET", "/admin/api/settings"},
                              std::pair{"PUT", "/admin/api/link"}, std::pair{"GET", "/admin/api/decide"}}) {
    EXPECT_EQ(host.owner(method, path).status, 405) << method << " " << path;
  }

  // A new token makes every earlier cookie worthless.
  std::ofstream(host.config() / "token") << "a-new-token-for-the-owner\n";
  EXPECT_EQ(host.curl({"/admin/api/groups", "-H", "Cookie: " + cookie}).status, 403);
  Answer again = host.curl({"/admin/auth?token=a-new-token-for-the-owner"});
  EXPECT_EQ(again.header("set-cookie").value_or("").substr(0, 74),
            ("quelt_fwd=" + tailscale::forward_token("a-new-token-for-the-owner")).substr(0, 74));
}

TEST(HostAdmin, TheOwnersTailnetLoginIsEnough) {
  AdminHost host({"QUELT_TEST_TAILNET_OWNER=owner@example.com", "QUELT_TEST_TAILNET_LOGIN=owner@example.com"});
  ASSERT_NO_FATAL_FAILURE(host.start());
  Answer state = host.stranger("GET", "/admin/api/state");
  EXPECT_EQ(state.status, 200) << state.body;
}

using testing::Visit;

Visit visit(const AdminHost& host, const json& hello, bool hold = false) {
  return testing::visit_test_host(host.wt_port(), host.cert_hash(), hello.dump(), hold);
}

// Polls the state until `ready` holds for it.
json state_when(const AdminHost& host, const std::function<bool(const json&)>& ready) {
  json state;
  for (int i = 0; i < 200; ++i) {
    state = host.owner("GET", "/admin/api/state").data();
    if (state.is_object() && ready(state)) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return state;
}

TEST(HostAdmin, EveryEndpointOnTheLiveHost) {
  AdminHost host;
  // 500 ended sessions in the connection log, the newest last.
  {
    std::ofstream log(host.config() / "connections.jsonl");
    for (int i = 0; i < 500; ++i) {
      log << json{{"start", 1'700'000'000 + i},
                  {"secs", 5},
                  {"device", "d" + std::to_string(i)},
                  {"how", "token"},
                  {"remote", false},
                  {"peer", "127.0.0.1"}}
                 .dump()
          << "\n";
    }
  }
  std::ofstream(host.root() / "machine-policies.json") << R"({"PrivacyScreen": 0})";
  std::ofstream(host.config() / "peers.json") << R"({"quelt-test.example.ts.net":["aa:bb:cc:dd:ee:01"]})";
  ASSERT_NO_FATAL_FAILURE(host.start());

  // Settings: the remote switch apart, a secret, a pinned key, a plain one.
  std::ofstream(host.config() / "support-remote-on") << "1";
  EXPECT_EQ(host.owner("PUT", "/admin/api/settings", R"({"key":"remote","value":"on"})").body,
            R"({"key":"remote","value":"on"})");
  EXPECT_TRUE(std::filesystem::exists(host.config() / "remote" / "enabled"));
  EXPECT_FALSE(std::filesystem::exists(host.config() / "support-remote-on"));
  EXPECT_EQ(host.owner("PUT", "/admin/api/settings", R"({"key":"remote","value":"off"})").body,
            R"({"key":"remote","value":"off"})");
  EXPECT_FALSE(std::filesystem::exists(host.config() / "remote" / "enabled"));
  Answer loud = host.owner("PUT", "/admin/api/settings", R"({"key":"remote","value":"ON"})");
  EXPECT_EQ(loud.status, 400);
  EXPECT_EQ(loud.body, R"({"error":"remote is on or off"})");
  EXPECT_EQ(host.owner("PUT", "/admin/api/settings", R"({"key":"scim-token","value":"s3cret-value-1234"})").body,
            R"x({"key":"scim-token","value":"(set)"})x");
  const std::string before = slurp(host.config() / "settings.json");
  Answer pinned = host.owner("PUT", "/admin/api/settings", R"({"key":"privacy","value":"on"})");
  EXPECT_EQ(pinned.status, 400);
  EXPECT_NE(pinned.body.find("is managed by your organization"), std::string::npos) << pinned.body;
  EXPECT_EQ(slurp(host.config() / "settings.json"), before);
  Answer unknown = host.owner("PUT", "/admin/api/settings", R"({"key":"Remote","value":"on"})");
  EXPECT_EQ(unknown.status, 400) << unknown.body;

  // A link, then a device let in by it, then its pass revoked.
  Answer bad = host.owner("POST", "/admin/api/link", R"({"duration":"24H"})");
  EXPECT_EQ(bad.body, R"({"error":"expected a duration like 30m, 24h or 7d"})");
  Answer link = host.owner("POST", "/admin/api/link", "{}");
  ASSERT_EQ(link.status, 200) << link.body;
  json made = link.data();
  const std::string url = made["url"];
  EXPECT_TRUE(std::regex_match(url, std::regex("http://localhost:[0-9]+/#l=[0-9a-f]{32}"))) << url;
  EXPECT_TRUE(made["qr"].get<std::string>().starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "));
  EXPECT_EQ(made["scope"].dump(), R"({"view_only":false,"files":true,"clipboard":true,"ask":false,"passkey":false})");
  EXPECT_EQ(made["summary"],
            "Works on one device, within 15 minutes. Gives that device 1 day of access (full control).");
  Answer short_link = host.owner("POST", "/admin/api/link", R"({"duration":"1m","scope":{"view_only":true}})");
  EXPECT_EQ(short_link.data()["summary"],
            "Works on one device, within 15 minutes. Gives that device 5 minutes of access (view only).");

  Visit guest = visit(host, {{"t", "hello"}, {"link", url.substr(url.find("#l=") + 3)}, {"device", "guest-phone"}});
  EXPECT_TRUE(guest.welcomed()) << guest.closed;
  json passes = state_when(host, [](const json& s) { return s["passes"].size() == 1; })["passes"];
  ASSERT_EQ(passes.size(), 1u) << passes;
  const std::string pass_id = passes[0]["id"];
  EXPECT_EQ(host.owner("POST", "/admin/api/revoke", R"({"id":")" + pass_id.substr(0, 3) + "\"}").body,
            R"({"error":"no single device matches that id"})");
  EXPECT_EQ(host.owner("POST", "/admin/api/revoke", R"({"id":")" + pass_id.substr(0, 4) + "\"}").body,
            R"({"revoked":1})");
  EXPECT_EQ(host.owner("POST", "/admin/api/revoke", R"({"id":")" + pass_id.substr(0, 4) + "\"}").status, 400);
  EXPECT_EQ(host.owner("POST", "/admin/api/revoke", R"({"id":null})").body, R"({"revoked":0})");

  // A viewer of the owner's, disconnected by its id.
  state_when(host, [](const json& s) { return s["viewers"].empty(); });
  EXPECT_EQ(host.owner("POST", "/admin/api/disconnect", "{}").body, R"({"disconnected":0})");
  std::thread held([&] {
    Visit v = visit(host, {{"t", "hello"}, {"token", host.token()}, {"device", "owner-laptop"}}, true);
    EXPECT_TRUE(v.welcomed()) << v.closed;
    EXPECT_EQ(v.closed, "disconnected by the host");
  });
  json state = state_when(host, [](const json& s) { return s["viewers"].size() == 1; });
  ASSERT_EQ(state["viewers"].size(), 1u) << state.dump().substr(0, 400);
  EXPECT_EQ(state["viewers"][0]["device"], "owner-laptop");
  const uint64_t viewer = state["viewers"][0]["id"];
  EXPECT_EQ(host.owner("POST", "/admin/api/disconnect", R"({"id":)" + std::to_string(viewer + 1000) + "}").body,
            R"({"disconnected":0})");
  EXPECT_EQ(host.owner("POST", "/admin/api/disconnect", R"({"id":)" + std::to_string(viewer) + "}").body,
            R"({"disconnected":1})");
  held.join();

  // A request that waits, answered once: a link that asks the person first
  // (loopback is never nearby, so a bare ask would not wait).
  const std::string asking_url = host.owner("POST", "/admin/api/link", R"({"scope":{"ask":true}})").data()["url"];
  std::thread asking([&] {
    Visit v = visit(
        host, {{"t", "hello"}, {"link", asking_url.substr(asking_url.find("#l=") + 3)}, {"device", "asking-tablet"}});
    EXPECT_TRUE(v.welcomed()) << v.closed;
  });
  state = state_when(host, [](const json& s) { return s["pending"].size() == 1; });
  ASSERT_EQ(state["pending"].size(), 1u) << state["pending"];
  const uint64_t pending = state["pending"][0]["id"];
  const std::string decide = R"({"id":)" + std::to_string(pending) + R"(,"allow":true})";
  EXPECT_EQ(host.owner("POST", "/admin/api/decide", decide).body, R"({"ok":true})");
  EXPECT_EQ(host.owner("POST", "/admin/api/decide", decide).body, R"({"ok":false})");
  asking.join();

  // Wake-ups: the storage machine by its name, recorded and never sent.
  EXPECT_EQ(host.owner("POST", "/admin/api/wake", R"({"target":"nas.example.ts.net"})").body,
            R"({"sent":"02:00:00:00:00:02"})");
  EXPECT_EQ(host.owner("POST", "/admin/api/wake", R"({"target":"AA-BB-CC-DD-EE-0F"})").body,
            R"({"sent":"aa:bb:cc:dd:ee:0f"})");
  EXPECT_EQ(host.owner("GET", "/test/records?kind=wake").data()["records"].dump(),
            R"(["02:00:00:00:00:02","aa:bb:cc:dd:ee:0f"])");
  // Only the exact name stands for the fixture; another spelling is looked up.
  EXPECT_EQ(host.owner("POST", "/admin/api/wake", R"({"target":"NAS.example.ts.net."})").body,
            R"({"error":"no MAC address known for NAS.example.ts.net.; pass one like aa:bb:cc:dd:ee:ff"})");
  EXPECT_EQ(host.owner("POST", "/admin/api/wake", R"({"target":"printer"})").body,
            R"({"error":"no MAC address known for printer; pass one like aa:bb:cc:dd:ee:ff"})");

  // Groups, then the machines with them and with their MAC addresses.
  EXPECT_EQ(host.owner("PUT", "/admin/api/groups",
                       R"({"groups":[{"name":"Home","machines":["NAS.example.ts.net.","quelt-test.example.ts.net"]}]})")
                .body,
            R"({"groups":[{"name":"Home","machines":["nas.example.ts.net","quelt-test.example.ts.net"]}]})");
  EXPECT_EQ(host.owner("GET", "/admin/api/machines").body,
            R"({"machines":[{"name":"quelt-test","dns":"quelt-test.example.ts.net","os":"Linux","online":true,)"
            R"("self":true,"group":"Home","macs":["aa:bb:cc:dd:ee:01"]},{"name":"nas","dns":"nas.example.ts.net",)"
            R"("os":"linux","online":false,"self":false,"group":"Home","macs":["02:00:00:00:00:02"]}],)"
            R"("groups":[{"name":"Home","machines":["nas.example.ts.net","quelt-test.example.ts.net"]}]})");

  // The state: members in order, the log newest first and cut at 200.
  state = host.owner("GET", "/admin/api/state").data();
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"viewers", "pending", "passes", "log", "settings", "groups", "version",
                                            "name", "remote", "on_tailnet"}));
  ASSERT_EQ(state["log"].size(), 200u);
  // The sessions of this test came last; the file's 500 end at d499.
  size_t first_file = 0;
  while (first_file < 200 && state["log"][first_file]["entry"]["device"] != "d499") ++first_file;
  ASSERT_LT(first_file, 10u) << state["log"].dump().substr(0, 600);
  for (size_t i = first_file; i < 200; ++i) {
    EXPECT_EQ(state["log"][i]["entry"]["device"], "d" + std::to_string(499 - (i - first_file))) << i;
  }
  EXPECT_NE(state["log"][first_file]["describe"].get<std::string>().find("d499"), std::string::npos)
      << state["log"][first_file]["describe"];
  EXPECT_EQ(state["settings"].size(), 36u);
  for (const auto& s : state["settings"]) {
    if (s["key"] == "scim-token") {
      EXPECT_EQ(s["value"], "(set)");
    }
    EXPECT_FALSE(s["help"].get<std::string>().empty()) << s;
  }
  EXPECT_EQ(state["version"], "0.21.0");
  EXPECT_EQ(state["remote"], false);
  EXPECT_EQ(state["on_tailnet"], false);
  EXPECT_EQ(state["groups"].size(), 1u);
}

// Waits for a page's console line.
std::optional<nlohmann::json> page_line(const testing::Chromium& chromium, const std::string& mark) {
  for (int i = 0; i < 600; ++i) {
    if (auto r = testing::page_result(chromium.log_all(), mark)) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "no " << mark << ":\n" << chromium.log_tail();
  return std::nullopt;
}

TEST(HostAdmin, ABrowserSignsInAndUsesThePage) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  AdminHost host;
  host.serve("admin_page.html", "admin/index.html");
  host.serve("admin_other.html", "other.html");
  ASSERT_NO_FATAL_FAILURE(host.start());
  std::thread held([&] {
    Visit v = visit(host, {{"t", "hello"}, {"token", host.token()}, {"device", "owner-desktop"}}, true);
    EXPECT_TRUE(v.welcomed()) << v.closed;
  });
  auto connected = state_when(host, [](const json& s) { return s["viewers"].size() == 1; });
  EXPECT_EQ(connected["viewers"].size(), 1u);

  std::filesystem::create_directories(host.root() / "browser");
  testing::Chromium chromium(host.root() / "browser", "http://localhost:" + std::to_string(host.http_port()) +
                                                          "/admin/auth?token=" + host.token());
  EXPECT_TRUE(chromium.started());
  auto page = chromium.started() ? page_line(chromium, "admin result") : std::nullopt;
  auto other = chromium.started() ? page_line(chromium, "other result") : std::nullopt;
  EXPECT_EQ(host.owner("POST", "/admin/api/disconnect", "{}").body, R"({"disconnected":1})");
  held.join();
  ASSERT_TRUE(page && other);
  EXPECT_FALSE(page->contains("error")) << page->dump();
  EXPECT_EQ((*page)["cookieHidden"], true);
  EXPECT_EQ((*page)["stateStatus"], 200);
  EXPECT_EQ((*page)["viewers"], nlohmann::json::array({"owner-desktop"}));
  EXPECT_EQ((*page)["linkStatus"], 200);
  EXPECT_EQ((*page)["summary"],
            "Works on one device, within 15 minutes. Gives that device 2 hours of access (view only).");
  EXPECT_EQ((*page)["qrIsSvg"], true);
  EXPECT_EQ((*page)["revoked"].dump(), R"({"revoked":0})");
  EXPECT_EQ((*page)["groups"].dump(), R"({"groups":[{"machines":["nas.example.ts.net"],"name":"Office"}]})");
  EXPECT_EQ(host.owner("GET", "/admin/api/groups").body,
            R"({"groups":[{"name":"Office","machines":["nas.example.ts.net"]}]})");
  // The other origin's page read nothing.
  EXPECT_TRUE(other->contains("blocked")) << other->dump();
  EXPECT_FALSE(other->contains("body")) << other->dump();
}

}  // namespace
}  // namespace quelt
