// The claim, unclaim and fleet report as another implementation reads them:
// a node account service that checks every signature with WebCrypto.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fleet/assertion.h"
#include "fleet/fleet.h"
#include "paths/paths.h"
#include "platform/port_child_testing.h"
#include "platform/process.h"
#include "state/remote_switch.h"
#include "testing/config_env.h"

namespace quelt {
namespace {

class NodeAccountService {
 public:
  NodeAccountService()
      : server_(ProcessCommand{.program = "node",
                               .args = {(source_root() / "tests" / "peers" / "account_service.mjs").string()}}),
        base_("http://127.0.0.1:" + server_.port()) {}
  const std::string& base() const { return base_; }
  nlohmann::json seen() const {
    ProcessCommand curl{.program = "curl", .args = {"-fsS", "--url", base_ + "/seen"}};
    auto ran = process_run(curl);
    return ran ? nlohmann::json::parse(ran->out, nullptr, false) : nlohmann::json();
  }

 private:
  testing::PortChild server_;
  std::string base_;
};

TEST(FleetAccountWebCrypto, EverySignatureChecksElsewhere) {
  testing::ConfigEnv env;
  testing::ScopedEnv fake("QUELT_FLEET_FAKE", "");
  NodeAccountService service;
  testing::ScopedEnv base("QUELT_BASE", service.base());
  ASSERT_TRUE(remote_set_enabled(true));

  auto claim = fleet_claim("desk \xc3\xa9");
  EXPECT_TRUE(claim) << claim.message();
  auto report = fleet_report_build(FleetReportKind::kReport);
  EXPECT_TRUE(report) << report.message();
  auto withdrawn = fleet_report_build(FleetReportKind::kDelete);  // the empty report
  EXPECT_TRUE(withdrawn) << withdrawn.message();
  auto unclaim = fleet_unclaim();
  EXPECT_TRUE(unclaim) << unclaim.message();

  const auto seen = service.seen();
  ASSERT_TRUE(seen.is_array());
  std::vector<std::string> paths;
  for (const auto& s : seen) {
    paths.push_back(s["path"]);
    EXPECT_TRUE(s["verified"].get<bool>()) << s.dump();
  }
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/api/claims", "/api/fleet/report", "/api/fleet/report", "/api/claims/remove"}));
}

}  // namespace
}  // namespace quelt
