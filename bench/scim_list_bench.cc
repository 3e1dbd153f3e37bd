// A SCIM list on a test host: GET /scim/v2/Users of 100 provisioned users
// (the bearer check, directory.json read afresh, paging, the list's JSON),
// on a kept connection; against the same server and connection sending a
// static file of the same size from its web folder, so the gap is what the
// SCIM service adds over an answer of those bytes.
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_host.h"
#include "bench/http_conn.h"
#include "bench/ratio_main.h"

namespace {

constexpr const char* kScimToken = "scim-bench-token-0123456789abcdef";
constexpr int kUsers = 100;

quelt::bench::Host* g_host = nullptr;
size_t g_list_bytes = 0;

std::string bearer() { return std::string("Authorization: Bearer ") + kScimToken + "\r\n"; }

std::string user_body(int i) {
  const std::string n = std::to_string(i);
  return R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"userName":"user)" + n +
         R"(@example.test","displayName":"Bench User )" + n + R"(","name":{"givenName":"Bench","familyName":"User )" +
         n + R"("},"emails":[{"value":"user)" + n + R"(@example.test","primary":true}],"active":true})";
}

void BM_ScimListUsers(benchmark::State& state) {
  quelt::bench::HttpConn conn(g_host->http);
  for (auto _ : state) {
    auto a = conn.request("GET", "/scim/v2/Users", bearer());
    if (a.status != 200 || a.body.find("\"totalResults\":" + std::to_string(kUsers)) == std::string::npos) {
      state.SkipWithError(("no list: " + std::to_string(a.status) + " " + a.body.substr(0, 200)).c_str());
      return;
    }
  }
  state.counters["answer_bytes"] = double(g_list_bytes);
}
BENCHMARK(BM_ScimListUsers)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void BM_StaticSameSizeReference(benchmark::State& state) {
  quelt::bench::HttpConn conn(g_host->http);
  for (auto _ : state) {
    auto a = conn.request("GET", "/users.json");
    if (a.status != 200 || a.body.size() != g_list_bytes) {
      state.SkipWithError("no static answer of the list's size");
      return;
    }
  }
  state.counters["answer_bytes"] = double(g_list_bytes);
}
BENCHMARK(BM_StaticSameSizeReference)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  quelt::testing::TempDir home;
  quelt::bench::use_own_home(home.path());
  quelt::bench::Host host;
  const auto config = host.dir.path() / "config", web = host.dir.path() / "web";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(web);
  std::ofstream(config / "scim-token") << kScimToken;
  std::filesystem::permissions(config / "scim-token",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  host.extra_args = {"--web-dir", web.string()};
  if (!host.start(640, 360, "")) {
    std::fprintf(stderr, "bench_scim_list: the test host didn't start\n%s\n", host.log().c_str());
    return 1;
  }
  g_host = &host;
  {
    quelt::bench::HttpConn conn(host.http);
    for (int i = 0; i < kUsers; ++i) {
      auto a =
          conn.request("POST", "/scim/v2/Users", bearer() + "Content-Type: application/scim+json\r\n", user_body(i));
      if (a.status != 201) {
        std::fprintf(stderr, "bench_scim_list: user %d wasn't made: %d %s\n", i, a.status, a.body.c_str());
        return 1;
      }
    }
    auto list = conn.request("GET", "/scim/v2/Users", bearer());
    if (list.status != 200) {
      std::fprintf(stderr, "bench_scim_list: no list: %d %s\n", list.status, list.body.c_str());
      return 1;
    }
    g_list_bytes = list.body.size();
    std::ofstream(web / "users.json", std::ios::binary) << list.body;
  }
  return quelt::bench::run_with_ratios(
      argc, argv,
      {{"BM_ScimListUsers/min_time:2.000/real_time", "BM_StaticSameSizeReference/min_time:2.000/real_time"}});
}
