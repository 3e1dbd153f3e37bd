// The OAuth token endpoint's success path on a test host: a public client
// trades its refresh token for new tokens (client look-up, the agents
// store's locked edit with the rotation written through, the answer), each
// answer's refresh token used for the next; against the same server, route
// table and connection answering the authorization server's metadata, a
// fixed small JSON, so the gap is what the token exchange itself costs.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "agents/records.h"
#include "bench/bench_host.h"
#include "bench/http_conn.h"
#include "bench/ratio_main.h"
#include "json/record.h"
#include "secrets/digest.h"

namespace {

using namespace quelt;

constexpr const char* kClient = "qtc_bench_client";
constexpr const char* kFirstRefresh = "qtr_bench_first_refresh_token";

quelt::bench::Host* g_host = nullptr;

// agents.json with one public client and its grant holding kFirstRefresh.
void write_agents(const std::filesystem::path& config) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  oauth::Client c;
  c.id = kClient;
  c.name = "Bench";
  c.redirect_uris = {"http://127.0.0.1/callback"};
  c.auth_method = "none";
  c.grant_types = {"authorization_code", "refresh_token"};
  c.registration_hash = sha256_b64url("bench-registration");
  c.created = now;
  oauth::Grant g;
  g.id = "grant_bench000000000";
  g.client_id = kClient;
  g.client_name = "Bench";
  g.domain = "127.0.0.1";
  g.subject = "user";
  g.scopes = {"computer:use"};
  g.created = g.last_used = now;
  g.approved_by = "owner";
  g.refresh = sha256_b64url(kFirstRefresh);
  g.rotated = now - 3600;
  oauth::Store store;
  store.clients = {c};
  store.grants = {g};
  std::ofstream(config / "agents.json") << json::to_json(store);
}

std::string field(const std::string& body, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = body.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size();
  return body.substr(from, body.find('"', from) - from);
}

void BM_TokenRefresh(benchmark::State& state) {
  quelt::bench::HttpConn conn(g_host->http);
  static std::string refresh = kFirstRefresh;  // rotated on; carried over between runs
  size_t bytes = 0;
  for (auto _ : state) {
    auto a = conn.request("POST", "/oauth/token", "Content-Type: application/x-www-form-urlencoded\r\n",
                          "grant_type=refresh_token&client_id=" + std::string(kClient) + "&refresh_token=" + refresh);
    std::string next = field(a.body, "refresh_token");
    if (a.status != 200 || next.empty() || field(a.body, "access_token").empty()) {
      state.SkipWithError(("no tokens: " + std::to_string(a.status) + " " + a.body).c_str());
      return;
    }
    refresh = std::move(next);
    bytes = a.body.size();
  }
  state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK(BM_TokenRefresh)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void BM_FixedJsonReference(benchmark::State& state) {
  quelt::bench::HttpConn conn(g_host->http);
  size_t bytes = 0;
  for (auto _ : state) {
    auto a = conn.request("GET", "/.well-known/oauth-authorization-server");
    if (a.status != 200 || a.body.find("token_endpoint") == std::string::npos) {
      state.SkipWithError("no metadata");
      return;
    }
    bytes = a.body.size();
  }
  state.counters["answer_bytes"] = double(bytes);
}
BENCHMARK(BM_FixedJsonReference)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  quelt::testing::TempDir home;
  quelt::bench::use_own_home(home.path());
  quelt::bench::Host host;
  std::filesystem::create_directories(host.dir.path() / "config");
  write_agents(host.dir.path() / "config");
  if (!host.start(640, 360, "")) {
    std::fprintf(stderr, "bench_oauth_token: the test host didn't start\n%s\n", host.log().c_str());
    return 1;
  }
  g_host = &host;
  return quelt::bench::run_with_ratios(
      argc, argv, {{"BM_TokenRefresh/min_time:2.000/real_time", "BM_FixedJsonReference/min_time:2.000/real_time"}});
}
