// What every SCIM request shares: the order of its checks, the directory
// lock, a damaged file, and deprovisioning outside a host.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include <set>
#include <thread>

#include "access/passes.h"
#include "directory/store.h"
#include "scim/answers.h"
#include "scim/revoke.h"
#include "scim/test_env.h"
#include "testing/log_capture.h"

namespace quelt::scim {
namespace {

using nlohmann::json;

struct Route {
  const char* method;
  const char* path;
};
// Every route, with an id that exists nowhere.
const Route kRoutes[] = {
    {"GET", "/scim/v2/ServiceProviderConfig"},
    {"GET", "/scim/v2/Users"},
    {"POST", "/scim/v2/Users"},
    {"GET", "/scim/v2/Users/x"},
    {"PUT", "/scim/v2/Users/x"},
    {"PATCH", "/scim/v2/Users/x"},
    {"DELETE", "/scim/v2/Users/x"},
    {"GET", "/scim/v2/Groups"},
    {"POST", "/scim/v2/Groups"},
    {"GET", "/scim/v2/Groups/x"},
    {"PUT", "/scim/v2/Groups/x"},
    {"PATCH", "/scim/v2/Groups/x"},
    {"DELETE", "/scim/v2/Groups/x"},
};

TEST(ScimService, TheBearerComesBeforeTheBodyAndTheQueryBeforeTheBearer) {
  testing::ScimEnv env;
  const std::vector<web::Header> wrong = {{"Authorization", "Bearer wrong"}};
  int n = 0;
  for (const auto& route : kRoutes) {
    // An address each: ten wrong tokens from one would block it.
    web::Response r = env.call(route.method, route.path, "not json", wrong, "198.51.100." + std::to_string(++n));
    EXPECT_EQ(r.status, 401) << route.method << " " << route.path;
    EXPECT_EQ(r.header("Content-Type"), "application/scim+json");
  }
  // A query the web server can't read is refused before any credential is looked at.
  for (const char* query : {"?count=x", "?count=-1", "?startIndex=1&startIndex=2", "?filter=a&filter=b"}) {
    for (const char* list : {"/scim/v2/Users", "/scim/v2/Groups"}) {
      web::Response r = env.call("GET", std::string(list) + query, "", {});
      EXPECT_EQ(r.status, 400) << list << query;
      EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << r.body;
    }
  }
  // Methods a path doesn't list: the web server's 405.
  EXPECT_EQ(env.call("DELETE", "/scim/v2/Users").status, 405);
  EXPECT_EQ(env.call("POST", "/scim/v2/ServiceProviderConfig").status, 405);
  EXPECT_EQ(env.call("POST", "/scim/v2/Groups/x").status, 405);
  // A body past the limit is refused before the handler runs.
  EXPECT_EQ(env.call("POST", "/scim/v2/Users", std::string(2 * 1024 * 1024 + 1, ' ')).status, 413);

  web::Response config = env.call("GET", "/scim/v2/ServiceProviderConfig");
  EXPECT_EQ(config.status, 200);
  EXPECT_EQ(config.body, scim_service_provider_config_json());
  EXPECT_EQ(config.header("Content-Type"), "application/scim+json");
}

TEST(ScimService, NotSetUpAnswersEveryRoute) {
  testing::ScimEnv env;
  std::filesystem::remove(env.config() / "scim-token");
  for (const auto& route : kRoutes) {
    web::Response r = env.call(route.method, route.path, "{}");
    EXPECT_EQ(r.status, 404) << route.method << " " << route.path;
    EXPECT_EQ(r.body, R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],"status":"404",)"
                      R"("detail":"SCIM isn't set up on this computer"})");
  }
  EXPECT_FALSE(std::filesystem::exists(env.directory_file()));
}

// Through two services over one folder (two hosts): each has its own queue,
// and the directory's lock keeps every change of either.
TEST(ScimService, ParallelCreationsAllLand) {
  testing::ScimEnv env;
  constexpr int kUsers = 40;
  std::vector<int> status(kUsers + 2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUsers; ++i) {
    threads.emplace_back([&, i] {
      const std::string body = R"({"userName":"user)" + std::to_string(i) + R"("})";
      status[i] =
          (i % 2 ? env.call_other("POST", "/scim/v2/Users", body) : env.call("POST", "/scim/v2/Users", body)).status;
    });
  }
  // Two of one name: one lands.
  for (int i = kUsers; i < kUsers + 2; ++i) {
    threads.emplace_back([&, i] {
      status[i] =
          env.call("POST", "/scim/v2/Users", i == kUsers ? R"({"userName":"twin"})" : R"({"userName":"TWIN"})").status;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kUsers; ++i) EXPECT_EQ(status[i], 201) << i;
  EXPECT_EQ(std::multiset<int>(status.begin() + kUsers, status.end()), (std::multiset<int>{201, 409}));
  directory::Directory d = directory::scim_directory_load();
  EXPECT_EQ(d.users.size(), static_cast<size_t>(kUsers + 1));
  std::set<std::string> names, ids;
  for (const auto& u : d.users) {
    names.insert(u.user_name);
    ids.insert(u.id);
  }
  EXPECT_EQ(names.size(), d.users.size());
  EXPECT_EQ(ids.size(), d.users.size());
}

// A provider sends changes, not the people it took away long ago: no change
// starts over from a damaged or blank directory, which would let them in
// again. Changes and reads answer 500 and the file stays as it is until the
// owner repairs it; removed, the directory starts anew from the next change.
TEST(ScimService, ADamagedDirectoryRefusesChangesUntilItIsRepairedOrRemoved) {
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> damages = {
      {"cut short", [](const std::string& whole) { return whole.substr(0, whole.size() / 2); }},
      {"with a tail", [](const std::string& whole) { return whole + "\n}"; }},
      {"blank", [](const std::string&) { return std::string("\n"); }},
      {"not JSON", [](const std::string&) { return std::string("\x01\x02 nonsense"); }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    testing::ScimEnv env;
    web::Response made = env.call("POST", "/scim/v2/Users", R"({"userName":"ann","active":false})");
    ASSERT_EQ(made.status, 201);
    const std::string id = json::parse(made.body)["id"];
    const std::string whole = env.read();
    const std::string damaged = damage(whole);
    std::ofstream(env.directory_file(), std::ios::binary) << damaged;
    const web::Response refused = env.call("POST", "/scim/v2/Users", R"({"userName":"bob"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("repair it or remove it"), std::string::npos) << refused.body;
    EXPECT_EQ(env.call("GET", "/scim/v2/Users").status, 500);
    EXPECT_EQ(env.call("GET", "/scim/v2/Users/" + id).status, 500);
    EXPECT_EQ(env.read(), damaged);
    EXPECT_EQ(env.read("directory.json.bad"), "<missing>");
    // Repaired: changes go on over what it held.
    std::ofstream(env.directory_file(), std::ios::binary) << whole;
    EXPECT_EQ(env.call("POST", "/scim/v2/Users", R"({"userName":"bob"})").status, 201);
    EXPECT_EQ(json::parse(env.call("GET", "/scim/v2/Users/" + id).body)["active"], false);
  }
  testing::ScimEnv env;
  ASSERT_EQ(env.call("POST", "/scim/v2/Users", R"({"userName":"ann"})").status, 201);
  std::filesystem::remove(env.directory_file());
  // Removed, nothing reads as empty while a directory is expected...
  EXPECT_EQ(env.call("GET", "/scim/v2/Users").status, 500);
  // ...and the next change starts it anew.
  EXPECT_EQ(env.call("POST", "/scim/v2/Users", R"({"userName":"bob"})").status, 201);
  const auto users = json::parse(env.call("GET", "/scim/v2/Users").body);
  EXPECT_EQ(users["totalResults"], 1);
  EXPECT_EQ(users["Resources"][0]["userName"], "bob");
}

TEST(ScimService, AFailedSaveAnswers500AndKeepsTheDirectory) {
  testing::ScimEnv env(/*revokes=*/true);
  web::Response made = env.call("POST", "/scim/v2/Users", R"({"userName":"ann"})");
  ASSERT_EQ(made.status, 201);
  const std::string id = json::parse(made.body)["id"];
  ASSERT_TRUE(access_issue_pass(env.access_store(), std::chrono::hours(1), Scope{}, "ann").ok());
  const std::string before = env.read();
  web::Response r;
  {
    // Files of this process may not grow past 16 bytes while the change runs.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    r = env.call("DELETE", "/scim/v2/Users/" + id);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
  }
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("File too large"), std::string::npos) << r.body;
  EXPECT_EQ(env.read(), before);
}

TEST(ScimService, OutsideAHostDeprovisioningRevokesAndLogsNothing) {
  testing::ScimEnv env;
  ASSERT_TRUE(access_issue_pass(env.access_store(), std::chrono::hours(1), Scope{}, "ann").ok());
  web::Response made = env.call("POST", "/scim/v2/Users", R"({"userName":"ann"})");
  const std::string id = json::parse(made.body)["id"];
  testing::LogCapture log;
  EXPECT_EQ(env.call("DELETE", "/scim/v2/Users/" + id).status, 204);
  EXPECT_EQ(access_read_unexpired(env.access_store()).size(), 1u);
  EXPECT_EQ(log.text().find("lost access"), std::string::npos) << log.text();
  // Directly too.
  scim_revoke_access(std::nullopt, directory::User{"u", "ann", true, {}, {}, {}}, {"ann"});
  EXPECT_EQ(access_read_unexpired(env.access_store()).size(), 1u);
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace quelt::scim
