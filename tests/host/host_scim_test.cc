// A test-mode host's SCIM service from the outside, as an identity provider
// reaches it: the RFCs' own examples answered byte for byte, creations in
// parallel, and deprovisioning that ends a device's access for real.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <csignal>
#include <nlohmann/json.hpp>
#include <random>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "access/passes.h"
#include "directory/logins.h"
#include "run_program.h"
#include "settings/store.h"
#include "testing/free_port.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "visit.h"
#include "webtransport/webtransport.h"

namespace quelt {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::Child;

constexpr const char* kToken = "scim-test-token-0123456789abcdef";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The request bodies the RFCs show, by name.
const json& rfc(const std::string& name) {
  static const json examples = [] {
    const char* src = std::getenv("QUELT_SOURCE_DIR");
    std::filesystem::path dir = src ? std::filesystem::path(src) / "tests/host" : "tests/host";
    return json::parse(slurp(dir / "scim_rfc_examples.json"));
  }();
  return examples.at(name);
}

struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
};

// One request over its own connection, as the identity provider sends it.
Answer request(uint16_t port, const std::string& method, const std::string& target, const std::string& body = "",
               std::optional<std::string> auth = std::string("Bearer ") + kToken) {
  Answer a;
  try {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "localhost:" + std::to_string(port));
    if (auth) req.set(http::field::authorization, *auth);
    if (!body.empty()) req.set(http::field::content_type, "application/scim+json");
    req.body() = body;
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    a.status = static_cast<int>(res.result_int());
    a.content_type = std::string(res[http::field::content_type]);
    a.body = res.body();
  } catch (const std::exception& e) {
    a.status = -1;
    a.body = e.what();
  }
  return a;
}

std::string error_body(int status, const std::string& detail) {
  return R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],"status":")" + std::to_string(status) +
         R"(","detail":")" + detail + "\"}";
}

std::string user_meta(const std::string& id) {
  return R"("meta":{"resourceType":"User","location":"/scim/v2/Users/)" + id + R"("}})";
}

std::string group_meta(const std::string& id) {
  return R"("meta":{"resourceType":"Group","location":"/scim/v2/Groups/)" + id + R"("}})";
}

// A test-mode host with its own configuration folder, reached over loopback.
class ScimHost {
 public:
  explicit ScimHost(bool with_token = true)
      : http_port_(testing::free_port(SOCK_STREAM)),
        wt_port_(testing::free_port(SOCK_DGRAM)),
        config_env_("QUELT_CONFIG_DIR", config().string()) {
    std::filesystem::create_directories(config());
    if (with_token) std::ofstream(config() / "scim-token") << kToken << "\n";
  }

  void start() {
    host_ = std::make_unique<Child>(
        std::vector<std::string>{"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port_),
                                 "--wt-port", std::to_string(wt_port_), "--log-dir", (dir_.path() / "logs").string()},
        std::vector<std::string>{"QUELT_CONFIG_DIR=" + config().string(), "QUELT_NO_MENUBAR=1"});
    Answer config_json;
    ASSERT_TRUE(host_->wait_for(
        [&] {
          config_json = request(http_port_, "GET", "/config.json");
          return config_json.status == 200;
        },
        std::chrono::seconds(60)))
        << config_json.body << log();
    cert_hash_ = json::parse(config_json.body)["certHash"].get<std::vector<uint8_t>>();
  }

  std::filesystem::path config() const { return dir_.path() / "config"; }
  std::string log() { return slurp(dir_.path() / "logs" / "host.log") + (host_ ? host_->err() : ""); }
  bool logged(const std::string& line) {
    return host_->wait_for([&] { return log().find(line) != std::string::npos; }, std::chrono::seconds(10));
  }
  Answer call(const std::string& method, const std::string& target, const std::string& body = "",
              std::optional<std::string> auth = std::string("Bearer ") + kToken) {
    return request(http_port_, method, target, body, std::move(auth));
  }
  Answer call(const std::string& method, const std::string& target, const json& body) {
    return call(method, target, body.dump());
  }
  uint16_t http_port() const { return http_port_; }
  uint16_t wt_port() const { return wt_port_; }
  const std::vector<uint8_t>& cert_hash() const { return cert_hash_; }
  Child& process() { return *host_; }

 private:
  testing::TempDir dir_;
  uint16_t http_port_;
  uint16_t wt_port_;
  testing::ScopedEnv config_env_;
  std::unique_ptr<Child> host_;
  std::vector<uint8_t> cert_hash_;
};

// What a device presenting a pass sees: the kinds of the first messages
// and, when the host ends the session, its reason.
using testing::Visit;

Visit visit(ScimHost& host, const std::string& pass) {
  return testing::visit_test_host(host.wt_port(), host.cert_hash(),
                                  json{{"t", "hello"}, {"pass", pass}, {"device", "scim-e2e"}}.dump());
}

std::string id_of(const Answer& a) {
  auto j = json::parse(a.body, nullptr, false);
  return j.is_object() ? j.value("id", "") : "";
}

TEST(HostScim, RfcExamplesAnsweredByteForByte) {
  ScimHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());

  Answer config = host.call("GET", "/scim/v2/ServiceProviderConfig");
  EXPECT_EQ(config.status, 200);
  EXPECT_EQ(config.content_type, "application/scim+json");
  EXPECT_EQ(
      config.body,
      R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:ServiceProviderConfig"],"patch":{"supported":true},)"
      R"("bulk":{"supported":false,"maxOperations":0,"maxPayloadSize":0},"filter":{"supported":true,"maxResults":500},)"
      R"("changePassword":{"supported":false},"sort":{"supported":false},"etag":{"supported":false},)"
      R"("authenticationSchemes":[{"type":"oauthbearertoken","name":"Bearer token",)"
      R"("description":"quelt config scim-token"}]})");
  EXPECT_EQ(host.call("GET", "/scim/v2/Users", "", std::nullopt).body, error_body(401, "bad or missing bearer token"));
  EXPECT_EQ(host.call("GET", "/scim/v2/Users", "", "Bearer " + std::string(kToken) + "\xe9").status, 401);

  // RFC 7643 8.1: the minimal user; the host gives it an id of its own.
  Answer minimal = host.call("POST", "/scim/v2/Users", rfc("rfc7643-8.1-minimal-user"));
  EXPECT_EQ(minimal.status, 201);
  EXPECT_EQ(minimal.content_type, "application/scim+json");
  const std::string babs = id_of(minimal);
  EXPECT_TRUE(std::regex_match(babs, std::regex("[0-9a-f]{32}"))) << minimal.body;
  EXPECT_EQ(minimal.body,
            R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"id":")" + babs +
                R"(","userName":"bjensen@example.com","active":true,"displayName":null,"externalId":null,)"
                R"("emails":[],)" +
                user_meta(babs));

  // 8.2 repeats the name: refused; as a replace of the same person it lands.
  EXPECT_EQ(host.call("POST", "/scim/v2/Users", rfc("rfc7643-8.2-full-user")).body,
            error_body(409, "a user with that userName exists"));
  const std::string full =
      R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"id":")" + babs +
      R"(","userName":"bjensen@example.com","active":true,"displayName":"Babs Jensen","externalId":"701984",)"
      R"("emails":[{"value":"bjensen@example.com","primary":true},{"value":"babs@jensen.org","primary":false}],)" +
      user_meta(babs);
  Answer replaced = host.call("PUT", "/scim/v2/Users/" + babs, rfc("rfc7643-8.2-full-user"));
  EXPECT_EQ(replaced.status, 200);
  EXPECT_EQ(replaced.body, full);
  // 8.3: the enterprise extension is kept nowhere; the same person results.
  EXPECT_EQ(host.call("PUT", "/scim/v2/Users/" + babs, rfc("rfc7643-8.3-enterprise-user")).body, full);
  EXPECT_EQ(host.call("GET", "/scim/v2/Users/" + babs).body, full);

  // RFC 7644 3.3: a creation; "name" gives the display name.
  Answer bjensen = host.call("POST", "/scim/v2/Users", rfc("rfc7644-3.3-create-user"));
  EXPECT_EQ(bjensen.status, 201);
  const std::string bj = id_of(bjensen);
  const std::string bj_resource =
      R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"id":")" + bj +
      R"(","userName":"bjensen","active":true,"displayName":"Ms. Barbara J Jensen III","externalId":"bjensen",)"
      R"("emails":[],)" +
      user_meta(bj);
  EXPECT_EQ(bjensen.body, bj_resource);

  // RFC 7644 3.4.2: listings, a filter, paging.
  const std::string list_head = R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:ListResponse"],)";
  EXPECT_EQ(host.call("GET", "/scim/v2/Users?filter=userName%20eq%20%22bjensen%22").body,
            list_head + R"("totalResults":1,"startIndex":1,"itemsPerPage":1,"Resources":[)" + bj_resource + "]}");
  EXPECT_EQ(host.call("GET", "/scim/v2/Users?startIndex=1&count=10").body,
            list_head + R"("totalResults":2,"startIndex":1,"itemsPerPage":2,"Resources":[)" + full + "," + bj_resource +
                "]}");
  EXPECT_EQ(host.call("GET", "/scim/v2/Users?startIndex=2&count=1").body,
            list_head + R"("totalResults":2,"startIndex":2,"itemsPerPage":1,"Resources":[)" + bj_resource + "]}");
  EXPECT_EQ(host.call("GET", "/scim/v2/Users?startIndex=3&count=0").body,
            list_head + R"("totalResults":2,"startIndex":3,"itemsPerPage":0,"Resources":[]})");
  // Forms read the host's own way: "sw" refused, a compound read as one comparison.
  Answer sw = host.call("GET", "/scim/v2/Users?filter=userName%20sw%20%22J%22");
  EXPECT_EQ(sw.status, 400);
  EXPECT_EQ(sw.body, error_body(400, R"(only `attribute eq \"value\"` filters are supported)"));
  EXPECT_EQ(
      host.call("GET", "/scim/v2/Users?filter=userName%20eq%20%22bjensen%22%20and%20userType%20eq%20%22Employee%22")
          .body,
      list_head + R"("totalResults":0,"startIndex":1,"itemsPerPage":0,"Resources":[]})");
  Answer bad_count = host.call("GET", "/scim/v2/Users?count=ten", "", std::nullopt);
  EXPECT_EQ(bad_count.status, 400);
  EXPECT_TRUE(bad_count.body.starts_with("Failed to deserialize query string")) << bad_count.body;

  // RFC 7643 8.4: the group; its members are ids no user here has.
  Answer group = host.call("POST", "/scim/v2/Groups", rfc("rfc7643-8.4-group"));
  EXPECT_EQ(group.status, 201);
  const std::string tg = id_of(group);
  auto group_body = [&](const std::string& members) {
    return R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:Group"],"id":")" + tg +
           R"(","displayName":"Tour Guides","externalId":null,"members":[)" + members + "]," + group_meta(tg);
  };
  const std::string babs_rfc = R"({"value":"2819c223-7f76-453a-919d-413861904646","display":null})";
  const std::string mandy = R"({"value":"902c246b-6245-4190-8e05-00816be7344a","display":null})";
  const std::string james = R"({"value":"08e1d05d-121c-4561-8b96-473d93df9210","display":null})";
  EXPECT_EQ(group.body, group_body(babs_rfc + "," + mandy));

  // RFC 7644 3.5.2 on the group, each answer the group as it now is.
  struct Step {
    const char* example;
    std::string members;
  };
  const Step steps[] = {
      {"rfc7644-3.5.2.1-add-member", babs_rfc + "," + mandy},
      {"rfc7644-3.5.2.2-remove-member", mandy},
      {"rfc7644-3.5.2.2-remove-all-and-add", babs_rfc + "," + james},
      {"rfc7644-3.5.2.3-replace-members", babs_rfc + "," + james},
      {"rfc7644-3.5.2.2-remove-all-members", ""},
  };
  for (const auto& s : steps) {
    Answer a = host.call("PATCH", "/scim/v2/Groups/" + tg, rfc(s.example));
    EXPECT_EQ(a.status, 200) << s.example;
    EXPECT_EQ(a.content_type, "application/scim+json");
    EXPECT_EQ(a.body, group_body(s.members)) << s.example;
  }
  // The same forms with this directory's own people show their names.
  json add = rfc("rfc7644-3.5.2.1-add-member");
  add["Operations"][0]["value"] = json::array({{{"value", babs}}, {{"value", bj}}});
  EXPECT_EQ(host.call("PATCH", "/scim/v2/Groups/" + tg, add).body,
            group_body(R"({"value":")" + babs + R"(","display":"bjensen@example.com"},{"value":")" + bj +
                       R"(","display":"bjensen"})"));

  // RFC 7644 3.5.2 on the user: addresses are replaced, not extended.
  auto babs_with = [&](const std::string& emails) {
    return R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"id":")" + babs +
           R"(","userName":"bjensen@example.com","active":true,"displayName":"Babs Jensen","externalId":"701984",)"
           R"("emails":[)" +
           emails + "]," + user_meta(babs);
  };
  EXPECT_EQ(host.call("PATCH", "/scim/v2/Users/" + babs, rfc("rfc7644-3.5.2.1-add-user-attributes")).body,
            babs_with(R"({"value":"babs@jensen.org","primary":true})"));
  EXPECT_EQ(host.call("PATCH", "/scim/v2/Users/" + babs, rfc("rfc7644-3.5.2.3-replace-user")).body, full);
  EXPECT_EQ(host.call("PATCH", "/scim/v2/Users/" + babs, rfc("rfc7644-3.5.2.3-replace-work-address")).body, full);
  json work = json::parse(R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:PatchOp"],
      "Operations":[{"op":"replace","path":"emails[type eq \"work\"].value","value":"bjensen@work.example"}]})");
  EXPECT_EQ(host.call("PATCH", "/scim/v2/Users/" + babs, work).body,
            babs_with(R"({"value":"bjensen@work.example","primary":true})"));

  // Deleting a user takes it out of the group; the answer has no body.
  Answer deleted = host.call("DELETE", "/scim/v2/Users/" + bj);
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(host.call("GET", "/scim/v2/Groups/" + tg).body,
            group_body(R"({"value":")" + babs + R"(","display":"bjensen@example.com"})"));
  EXPECT_EQ(host.call("GET", "/scim/v2/Users/" + bj).body, error_body(404, "no such user"));
  EXPECT_EQ(host.call("PUT", "/scim/v2/Groups").status, 405);

  // Nothing of the token or the header reached the log.
  EXPECT_EQ(host.log().find(kToken), std::string::npos);
}

TEST(HostScim, TwentyCreationsInParallel) {
  ScimHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());
  constexpr int kUsers = 20;
  std::vector<Answer> answers(kUsers + 2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUsers + 2; ++i) {
    threads.emplace_back([&, i] {
      std::string name = i < kUsers ? "person" + std::to_string(i) + "@example.com" : i == kUsers ? "twin" : "Twin";
      answers[i] = host.call("POST", "/scim/v2/Users", json{{"userName", name}});
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kUsers; ++i) EXPECT_EQ(answers[i].status, 201) << answers[i].body;
  std::multiset<int> twins{answers[kUsers].status, answers[kUsers + 1].status};
  EXPECT_EQ(twins, (std::multiset<int>{201, 409}));
  auto file = json::parse(slurp(host.config() / "directory.json"));
  EXPECT_EQ(file["users"].size(), static_cast<size_t>(kUsers + 1));
  EXPECT_EQ(json::parse(host.call("GET", "/scim/v2/Users?count=500").body)["totalResults"], kUsers + 1);
}

// The owner sets a token; the identity provider creates Alice and Sales,
// then deactivates Alice: her device is out at once, and the directory
// refuses her at sign-in.
TEST(HostScim, NewUserWalkThrough) {
  ScimHost host(false);
  ASSERT_NO_FATAL_FAILURE(host.start());
  EXPECT_EQ(host.call("GET", "/scim/v2/Users").body, error_body(404, "SCIM isn't set up on this computer"));
  // What `quelt config scim-token …` does; no restart needed.
  ASSERT_TRUE(settings_update_key("scim-token", kToken).ok());
  EXPECT_EQ(host.call("GET", "/scim/v2/Users", "", "Bearer wrong-token").status, 401);
  EXPECT_EQ(host.call("GET", "/scim/v2/Users").status, 200);

  Answer alice =
      host.call("POST", "/scim/v2/Users", json::parse(R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],
                               "userName":"alice@example.com","name":{"formatted":"Alice Liddell"},
                               "emails":[{"value":"alice@example.com","type":"work","primary":true}],"active":true})"));
  ASSERT_EQ(alice.status, 201) << alice.body;
  const std::string id = id_of(alice);
  EXPECT_TRUE(host.logged("scim: provisioned alice@example.com"));
  Answer sales =
      host.call("POST", "/scim/v2/Groups", json{{"displayName", "Sales"}, {"members", json::array({{{"value", id}}})}});
  ASSERT_EQ(sales.status, 201) << sales.body;
  EXPECT_NE(sales.body.find(R"("members":[{"value":")" + id + R"(","display":"alice@example.com"}])"),
            std::string::npos)
      << sales.body;
  using Kind = directory::DirectoryStanding::Kind;
  EXPECT_EQ(directory::directory_user_groups(directory::scim_directory_load(), "Alice@Example.com"),
            (directory::DirectoryStanding{Kind::kFound, {"Sales"}}));

  // Her device holds a pass as directory sign-in issues them.
  auto pass = access_issue_pass(host.config() / "access.json", std::chrono::hours(8), Scope{}, "alice@example.com");
  ASSERT_TRUE(pass.ok()) << pass.message();
  Visit before = visit(host, pass->token);
  EXPECT_TRUE(before.welcomed()) << before.closed;

  Answer off = host.call("PATCH", "/scim/v2/Users/" + id,
                         json::parse(R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:PatchOp"],
                             "Operations":[{"op":"replace","value":{"active":"False"}}]})"));
  EXPECT_EQ(off.status, 200);
  EXPECT_NE(off.body.find(R"("active":false)"), std::string::npos) << off.body;
  EXPECT_TRUE(host.logged("scim: alice@example.com lost access (1 guest pass(es) revoked)")) << host.log();
  EXPECT_TRUE(access_read_unexpired(host.config() / "access.json").empty());
  Visit after = visit(host, pass->token);
  EXPECT_FALSE(after.welcomed());
  EXPECT_EQ(after.closed, "unauthorized");
  EXPECT_EQ(directory::directory_user_groups(directory::scim_directory_load(), "alice@example.com").kind,
            Kind::kRemoved);
}

// A rename and a deletion end a device's access the same way.
TEST(HostScim, RenameAndDeleteEndAccess) {
  ScimHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());
  const std::string bob = id_of(host.call("POST", "/scim/v2/Users", json{{"userName", "bob@example.com"}}));
  const std::string eve = id_of(host.call("POST", "/scim/v2/Users", json{{"userName", "eve@example.com"}}));
  ASSERT_FALSE(bob.empty());
  ASSERT_FALSE(eve.empty());
  const auto store = host.config() / "access.json";
  auto bob_pass = access_issue_pass(store, std::chrono::hours(8), Scope{}, "bob@example.com");
  auto eve_pass = access_issue_pass(store, std::chrono::hours(8), Scope{}, "eve@example.com");
  ASSERT_TRUE(bob_pass.ok() && eve_pass.ok());
  EXPECT_TRUE(visit(host, bob_pass->token).welcomed());

  EXPECT_EQ(
      host.call("PATCH", "/scim/v2/Users/" + bob,
                json::parse(R"({"Operations":[{"op":"Replace","path":"userName","value":"robert@example.com"}]})"))
          .status,
      200);
  EXPECT_TRUE(host.logged("scim: robert@example.com lost access (1 guest pass(es) revoked)")) << host.log();
  EXPECT_EQ(visit(host, bob_pass->token).closed, "unauthorized");
  EXPECT_EQ(directory::scim_directory_load().removed, std::vector<std::string>{"bob@example.com"});

  EXPECT_EQ(host.call("DELETE", "/scim/v2/Users/" + eve).status, 204);
  EXPECT_TRUE(host.logged("scim: eve@example.com lost access (1 guest pass(es) revoked)")) << host.log();
  EXPECT_EQ(visit(host, eve_pass->token).closed, "unauthorized");
}

// The host killed at any moment inside a deactivation or a deletion, started
// again, then the identity provider's retry: the person's pass admits no
// device at any point after, whatever the kill cut short.
TEST(HostScim, AHostKilledInsideADeprovisioningLeavesNoWorkingPass) {
  ScimHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());
  const auto store = host.config() / "access.json";
  const std::string deactivate = R"({"Operations":[{"op":"replace","path":"active","value":false}]})";
  std::mt19937 random(static_cast<uint32_t>(::getpid()));
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool remove = round % 2 == 1;
    const std::string name = "user" + std::to_string(round) + "@example.com";
    const std::string id = id_of(host.call("POST", "/scim/v2/Users", json{{"userName", name}}));
    ASSERT_FALSE(id.empty());
    auto pass = access_issue_pass(store, std::chrono::hours(8), Scope{}, name);
    ASSERT_TRUE(pass.ok());
    ASSERT_TRUE(visit(host, pass->token).welcomed());
    const std::string method = remove ? "DELETE" : "PATCH";
    const std::string path = "/scim/v2/Users/" + id;
    const std::string body = remove ? "" : deactivate;
    // The kill lands before, inside or after the change: 0 to 20 ms in.
    std::thread asking([&] { (void)host.call(method, path, body); });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_EQ(::kill(host.process().pid(), SIGKILL), 0);
    asking.join();
    EXPECT_EQ(host.process().wait(std::chrono::seconds(15)), 128 + SIGKILL);
    ASSERT_NO_FATAL_FAILURE(host.start());
    // Cut short before the change, the person is as they were; never is the
    // directory's word "gone" beside a pass that still works.
    using Kind = directory::DirectoryStanding::Kind;
    const bool in_standing =
        directory::directory_user_groups(directory::scim_directory_load(), name).kind == Kind::kFound;
    if (!in_standing) {
      EXPECT_EQ(visit(host, pass->token).closed, "unauthorized") << "before the retry\n" << host.log();
    }
    const Answer again = host.call(method, path, body);
    EXPECT_TRUE(again.status == 200 || again.status == 204 || again.status == 404) << again.status << again.body;
    EXPECT_EQ(visit(host, pass->token).closed, "unauthorized") << "after the retry\n" << host.log();
  }
}

}  // namespace
}  // namespace quelt
