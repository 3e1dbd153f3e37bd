// A configuration folder with a SCIM token and the SCIM routes served in
// process, for the endpoint tests: requests in, whole answers out.
#pragma once

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "scim/router.h"
#include "state/signin_failures.h"
#include "testing/temp_dir.h"
#include "web/router.h"

namespace quelt::testing {

inline constexpr const char* kScimToken = "0123456789abcdef0123456789abcdef";

// The SCIM error body, written out.
inline std::string scim_error_text(int status, const std::string& detail) {
  return R"({"schemas":["urn:ietf:params:scim:api:messages:2.0:Error"],"status":")" + std::to_string(status) +
         R"(","detail":")" + detail + "\"}";
}

class ScimEnv {
 public:
  // `revokes`: deprovisioning takes passes out of access_store(), as in a
  // host; else SCIM is served without one.
  explicit ScimEnv(bool revokes = false) : config_("QUELT_CONFIG_DIR", (dir_ / "config").string()) {
    std::filesystem::create_directories(config());
    token(std::string(kScimToken) + "\n");
    // Wrong tokens of earlier tests must not block this one's address.
    signin_failures_clear_for_testing();
    scim::ScimOptions options;
    if (revokes) options.access_store = access_store();
    service_ = web::Service::build(scim::scim_router(options)).value();
    // A second service over the same folder, as another host would serve it.
    other_ = web::Service::build(scim::scim_router(options)).value();
  }

  std::filesystem::path config() const { return dir_ / "config"; }
  std::filesystem::path directory_file() const { return config() / "directory.json"; }
  std::filesystem::path access_store() const { return config() / "access.json"; }
  void token(const std::string& text) const { std::ofstream(config() / "scim-token", std::ios::binary) << text; }
  std::string read(const std::string& name = "directory.json") const {
    auto r = read_file(config() / name);
    return r.bytes ? *r.bytes : std::string("<missing>");
  }

  // POSTs to /scim/v2/Users or /scim/v2/Groups; the new record's id, empty
  // (and a failed expectation) unless it answered 201.
  std::string create(const std::string& resource, const std::string& body) const {
    web::Response r = call("POST", "/scim/v2/" + resource, body);
    EXPECT_EQ(r.status, 201) << body << " " << r.body;
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    return r.status == 201 && j.is_object() ? j.value("id", "") : "";
  }

  // One request with the right bearer unless other headers are given.
  web::Response call(const std::string& method, const std::string& target, const std::string& body = "",
                     std::vector<web::Header> headers = {{"Authorization", std::string("Bearer ") + kScimToken}},
                     std::string remote = "192.0.2.1") const {
    return call_on(*service_, method, target, body, std::move(headers), std::move(remote));
  }
  // The same, to the second service.
  web::Response call_other(const std::string& method, const std::string& target, const std::string& body) const {
    return call_on(*other_, method, target, body, {{"Authorization", std::string("Bearer ") + kScimToken}},
                   "127.0.0.2");
  }

 private:
  static web::Response call_on(const web::Service& service, const std::string& method, const std::string& target,
                               const std::string& body, std::vector<web::Header> headers, std::string remote) {
    web::Request request;
    request.remote = std::move(remote);
    request.method = method;
    request.target = target;
    auto q = target.find('?');
    request.path = target.substr(0, q);
    if (q != std::string::npos) request.query = target.substr(q + 1);
    request.headers = std::move(headers);
    request.body = body;
    auto answer = std::make_shared<std::promise<web::Response>>();
    auto future = answer->get_future();
    service.handle(std::move(request), [answer](web::Response r) { answer->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      web::Response none;
      none.status = -1;
      return none;
    }
    return future.get();
  }

  TempDir dir_;
  ScopedEnv config_;
  std::shared_ptr<const web::Service> service_;
  std::shared_ptr<const web::Service> other_;
};

}  // namespace quelt::testing
