// Building the machines list from Tailscale's status (who is listed is
// tested with the peer lists): the entries' form, what an offline computer
// carries, and the kept list (failures too), one build at
// a time. Probes of online hosts are tested end to end with a real host.
#include "tailscale/machines.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "base/runtime.h"
#include "testing/fake_tailscale.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"

namespace quelt::tailscale {
namespace {

using namespace std::chrono_literals;

class Machines : public ::testing::Test {
 protected:
  std::unique_ptr<Runtime> rt = std::move(Runtime::build(3)).value();
  testing::FakeTailscale tool;
  MachinesContext context{std::make_shared<MachinesCache>(), 8443, 4433, tool.dir() / "peers.json"};
  Json list() { return (*testing::run_awaitable(*rt, tailnet_machines(context)))["machines"]; }
};

TEST_F(Machines, TheOwnersComputersAndTheAddressesKeptForOfflineOnes) {
  tool.set("status.json", R"({
    "Self": {"UserID": 7, "HostName": "desk", "DNSName": "Desk.tn1.ts.net..", "OS": "linux"},
    "Peer": {
      "a": {"UserID": 7, "HostName": "tower", "DNSName": "tower.tn1.ts.net.", "OS": "windows", "Online": false},
      "b": {"UserID": 9, "HostName": "theirs", "DNSName": "theirs.tn1.ts.net.", "OS": "linux", "Online": false},
      "c": {"UserID": 7, "HostName": "old", "DNSName": "old.tn1.ts.net.", "OS": "macOS", "Online": "true"}
    }})");
  std::ofstream(context.peers_file) << R"({"tower.tn1.ts.net": ["aa:bb:cc:dd:ee:01", "aa:bb:cc:dd:ee:02"]})";
  EXPECT_EQ(list().dump(),
            R"([{"name":"desk","dns":"Desk.tn1.ts.net","os":"linux","online":true,"self":true,"quelt":true,)"
            R"("wt_port":4433,"macs":[]},)"
            R"({"name":"tower","dns":"tower.tn1.ts.net","os":"windows","online":false,"self":false,"quelt":false,)"
            R"("wt_port":null,"macs":["aa:bb:cc:dd:ee:01","aa:bb:cc:dd:ee:02"]},)"
            R"({"name":"old","dns":"old.tn1.ts.net","os":"macOS","online":false,"self":false,"quelt":false,)"
            R"("wt_port":null,"macs":[]}])");
}

TEST_F(Machines, WithoutADnsNameThisComputerIsLeftOut) {
  tool.set("status.json", R"({"Self": {"UserID": 7, "HostName": "desk", "DNSName": "", "OS": "linux"}, "Peer": 3})");
  EXPECT_EQ(list(), Json::array());
}

TEST_F(Machines, AFailedStatusIsWarnedAndKeptLikeAList) {
  context.cache->fresh = 400ms;
  tool.set("fail-status", "backend gone\n");
  testing::LogCapture log;
  EXPECT_EQ(list(), Json::array());
  EXPECT_NE(log.text().find("machines: tailscale status: backend gone\\x0a"), std::string::npos) << log.text();
  tool.clear("fail-status");
  tool.set("status.json", R"({"Self": {"HostName": "desk", "DNSName": "desk.tn1.ts.net", "OS": "linux"}})");
  EXPECT_EQ(list(), Json::array());  // the failure is kept
  EXPECT_EQ(tool.count("status"), 1);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(tool.count("status"), 2);
}

TEST_F(Machines, ConcurrentRequestsShareOneBuild) {
  tool.set("status.json", R"({"Self": {"HostName": "desk", "DNSName": "desk.tn1.ts.net", "OS": "linux"}})");
  tool.set("sleep-status", "0.3");
  std::vector<std::future<Json>> answers;
  for (int i = 0; i < 3; ++i) {
    answers.push_back(boost::asio::co_spawn(rt->context(), tailnet_machines(context), boost::asio::use_future));
  }
  for (auto& a : answers) EXPECT_EQ(a.get()["machines"].size(), 1u);
  EXPECT_EQ(tool.count("status"), 1);
}

}  // namespace
}  // namespace quelt::tailscale
