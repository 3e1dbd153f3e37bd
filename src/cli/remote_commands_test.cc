// `quelt remote`, `quelt account` and `quelt fleet` over a configuration
// folder and policy files of the test's own. The service's side is not
// built: its operations answer that, and the texts around them show it.
#include "cli/remote_commands.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "base/clock.h"
#include "fleet/fleet.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"

namespace quelt::cli {
namespace {

struct RemoteRun {
  std::string out;
  Result<void> result;
};

RemoteRun remote(const std::string& action) {
  RemoteRun run;
  run.result = remote_command(action, [&](std::string_view t) { run.out += t; });
  return run;
}
RemoteRun account(const std::string& action, bool json = false, const ServiceOps& ops = service_ops_default()) {
  RemoteRun run;
  run.result = account_command(action, json, ops, [&](std::string_view t) { run.out += t; });
  return run;
}
RemoteRun fleet(const std::string& action, std::optional<std::string> arg = std::nullopt, bool json = false,
                const ServiceOps& ops = service_ops_default()) {
  RemoteRun run;
  run.result = fleet_command(action, arg, json, ops, [&](std::string_view t) { run.out += t; });
  return run;
}

// QUELT_BASE at a loopback port where nothing listens, for one test.
class NoService {
 public:
  NoService() : base_(closed_base()), env_("QUELT_BASE", base_) {}
  const std::string& base() const { return base_; }
  // What a request to it fails with.
  std::string error() const { return "reach " + base_ + ": Connection refused"; }

 private:
  static std::string closed_base() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  }
  std::string base_;
  testing::ScopedEnv env_;
};

TEST(RemoteCommand, OnOffAndStatus) {
  testing::ConfigEnv env;
  EXPECT_EQ(remote("status").out, "Remote access is off (quelt remote on, or quelt link).\n");
  env.write_config("support-remote-on", "");
  EXPECT_EQ(remote("on").out, "Remote access is on. Make a link with: quelt link\n");
  EXPECT_EQ(env.read("support-remote-on"), "<missing>");
  EXPECT_EQ(remote("").out, "Remote access is on (quelt remote off to stop).\n");
  const std::string off =
      "Remote access is off. Links from any network stop working within seconds; tailnet access is unaffected.\n";
  EXPECT_EQ(remote("off").out, off);
  EXPECT_EQ(remote("off").out, off);
  EXPECT_EQ(env.read("remote/enabled"), "<missing>");
}

TEST(RemoteCommand, APolicyDecides) {
  testing::ConfigEnv env;
  env.machine_policy(R"({"ReachFromAnywhere": 1})");
  EXPECT_EQ(remote("status").out, "Remote access is on (quelt remote off to stop).\n");
  auto off = remote("off");
  ASSERT_FALSE(off.result);
  EXPECT_EQ(off.result.message(), "remote is managed by your organization (it's on); ask your IT administrator");
  EXPECT_EQ(off.out, "");
  EXPECT_TRUE(remote("on").result);
}

// A service base where nothing listens: every request fails to reach it.
TEST(AccountCommand, AServiceThatCantBeReached) {
  testing::ConfigEnv env;
  NoService none;
  const std::string& base = none.base();
  auto list = account("list");
  EXPECT_EQ(list.result.message(), "Not signed in. Sign in with: quelt account sign-in");
  env.write_config("account.json", R"({"base": ")" + base + R"(", "token": "t"})");
  EXPECT_EQ(account("list", true).result.message().rfind("reach " + base + ": ", 0), 0u);
  auto out = account("sign-out", true);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.out, "Signed out.\n");
  EXPECT_EQ(env.read("account.json"), "<missing>");
  EXPECT_EQ(account("add").result.message(),
            "remote access is off, and your account opens computers over it. Turn it on with: quelt remote on");
  for (const char* action : {"remove", "sign-in"}) {
    auto r = account(action);
    EXPECT_EQ(r.result.message().rfind("reach " + base + ": ", 0), 0u) << action << ": " << r.result.message();
    EXPECT_EQ(r.out, "") << action;
  }
}

TEST(FleetCommand, OnAndOffFinishWithoutTheService) {
  testing::ConfigEnv env;
  NoService none;
  const std::string kMissing = none.error();
  auto on = fleet("on");
  ASSERT_TRUE(on.result);
  EXPECT_EQ(
      on.out,
      "This computer will tell your quelt.example.net account its model, system, memory, disk space, disk "
      "encryption and firewall state, uptime, battery and Quelt version, every 15 minutes (only if it's on an account: "
      "quelt account add). Nothing else leaves it. Turn it off, and delete what was sent, with: quelt fleet "
      "off\nNot sent yet: " +
          kMissing + "\n");
  EXPECT_TRUE(fleet_is_enabled());
  EXPECT_EQ(fleet("status").out,
            "Fleet reporting is on; nothing sent yet (the computer must be on an account: quelt account add).\n");
  env.write_config("fleet/last", std::to_string(unix_time_s() - 150));
  EXPECT_EQ(fleet("status").out, "Fleet reporting is on; last sent 2 min ago.\n");

  env.write_config("fleet/managers.json", R"([{"cred": "a", "key": "k", "added": 1}])");
  auto off = fleet("off");
  ASSERT_TRUE(off.result);
  EXPECT_EQ(off.out,
            "Stopped taking actions. 1 passkey forgotten.\nStopped. (Couldn't reach quelt.example.net to delete what "
            "was sent; it goes when you run quelt account remove.)\n");
  EXPECT_FALSE(fleet_is_enabled());
  EXPECT_EQ(fleet("status").out, "Fleet reporting is off (quelt fleet on).\n");
  std::filesystem::remove(env.config() / "fleet" / "last");
  EXPECT_EQ(fleet("status", std::nullopt, true).out, "{\"enabled\":false,\"last_sent_secs_ago\":null}\n");
  EXPECT_EQ(fleet("report").result.message(), kMissing);
}

TEST(FleetCommand, Manage) {
  testing::ConfigEnv env;
  NoService none;
  const std::string kMissing = none.error();
  auto off = fleet("manage", "off");
  ASSERT_TRUE(off.result);
  EXPECT_EQ(off.out, "Stopped taking actions. 0 passkeys forgotten.\n");
  EXPECT_EQ(fleet("manage", "maybe").result.message(), "quelt fleet manage [off|status], not maybe");

  auto no_remote = fleet("manage");
  EXPECT_EQ(no_remote.result.message(),
            "remote access is off, and actions arrive over it. Turn it on with: quelt remote on");
  EXPECT_FALSE(std::filesystem::exists(env.config() / "fleet" / "enabled"));

  std::filesystem::create_directories(env.config() / "fleet");
  env.write_config("fleet/actions.log",
                   "{\"t\":1700000000,\"ok\":true,\"action\":\"restart\",\"message\":\"done\"}\n"
                   "{\"t\":1700000100,\"ok\":false,\"action\":\"script\"}\n"
                   "junk\n"
                   "{\"ok\":true}\n");
  env.write_config("fleet/managers.json",
                   R"([{"cred": "a", "key": "k", "added": 1}, {"cred": "b", "key": "k", "added": 2}])");
  auto status = fleet("manage", "status");
  ASSERT_TRUE(status.result);
  EXPECT_EQ(status.out,
            "2 passkeys can run actions here.\n"
            "  1700000000 ok  restart done\n"
            "  1700000100 no  script \n"
            "  null ok   \n");
  EXPECT_EQ(fleet("manage", "status", true).out,
            "{\"passkeys\":2,\"recent\":[{\"t\":1700000000,\"ok\":true,\"action\":\"restart\",\"message\":\"done\"},"
            "{\"t\":1700000100,\"ok\":false,\"action\":\"script\"},{\"ok\":true}]}\n");

  // With reporting on, the report that tells the account fails here.
  ASSERT_TRUE(fleet_set_enabled(true));
  EXPECT_EQ(fleet("manage", "off").out,
            "Stopped taking actions. 2 passkeys forgotten.\nYour account may offer actions "
            "here until the next report: " +
                kMissing + "\n");
}

// A service that answers, so every text and JSON shape shows.
struct FakeService {
  int polls_left = 2;
  std::vector<std::chrono::milliseconds> slept;
  std::optional<std::vector<AccountComputer>> computers = std::vector<AccountComputer>{};
  uint64_t removed = 2;
  ServiceOps ops() {
    ServiceOps o;
    o.claim = [] { return Result<FleetClaim>(FleetClaim{"https://svc.test/c/1", "desk", 1700000900}); };
    o.unclaim = [this] { return Result<uint64_t>(removed); };
    o.login_start = [] {
      return Result<AppLogin>(AppLogin{"https://svc.test/l/2", 1700000900, "s", "https://svc.test"});
    };
    o.sign_in_finish = [this](const AppLogin&) { return Result<bool>(polls_left-- == 0); };
    o.computers = [this] { return Result<std::optional<std::vector<AccountComputer>>>(computers); };
    o.report = [](FleetReportKind) { return Result<std::string>(std::string(R"({"model":"X","disk":[1,2]})")); };
    o.manage_begin = [] { return Result<std::string>(std::string("https://svc.test/computers#manage=h.p")); };
    o.sleep = [this](std::chrono::milliseconds d) { slept.push_back(d); };
    return o;
  }
};

TEST(AccountCommand, TheTextsAndJsonOfAnAnsweringService) {
  testing::ConfigEnv env;
  testing::ScopedEnv base("QUELT_BASE", "https://svc.test//");
  FakeService svc;
  auto add = account("add", false, svc.ops());
  ASSERT_TRUE(add.result);
  EXPECT_TRUE(
      add.out.starts_with("Open this where you're signed in to quelt.example.net/computers to add desk to your "
                          "account (works once, for 15 minutes):\n\n"))
      << add.out;
  EXPECT_TRUE(add.out.ends_with("\nhttps://svc.test/c/1\n")) << add.out;
  EXPECT_EQ(account("bogus", true, svc.ops()).out,
            "{\"url\":\"https://svc.test/c/1\",\"name\":\"desk\",\"expires\":1700000900}\n");

  EXPECT_EQ(account("remove", false, svc.ops()).out, "Removed this computer from 2 accounts.\n");
  EXPECT_EQ(account("remove", true, svc.ops()).out, "{\"removed\":2}\n");
  svc.removed = 1;
  EXPECT_EQ(account("remove", false, svc.ops()).out, "Removed this computer from 1 account.\n");
  svc.removed = 0;
  EXPECT_EQ(account("remove", false, svc.ops()).out, "This computer isn't on any account.\n");

  auto sign_in = account("sign-in", false, svc.ops());
  ASSERT_TRUE(sign_in.result);
  EXPECT_TRUE(
      sign_in.out.starts_with("Open this where you're signed in to quelt.example.net/computers (or sign in "
                              "there with your passkey) and say yes:\n\n"))
      << sign_in.out;
  EXPECT_TRUE(sign_in.out.ends_with(
      "\nhttps://svc.test/l/2\n\nWaiting…\nSigned in. See your computers with: quelt account list\n"))
      << sign_in.out;
  EXPECT_EQ(svc.slept, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2), std::chrono::seconds(2)}));
  svc.polls_left = 0;
  EXPECT_EQ(account("sign-in", true, svc.ops()).out, "{\"url\":\"https://svc.test/l/2\",\"expires\":1700000900}\n");
  auto expired = svc.ops();
  expired.sign_in_finish = [](const AppLogin&) {
    return Result<bool>(make_error("That took too long. Sign in again."));
  };
  EXPECT_EQ(account("sign-in", true, expired).result.message(), "That took too long. Sign in again.");

  EXPECT_EQ(account("list", false, svc.ops()).out,
            "No computers on your account yet. Add this one with: quelt account add\n");
  EXPECT_EQ(account("list", true, svc.ops()).out, "{\"computers\":[]}\n");
  svc.computers = std::vector<AccountComputer>{{"1", "KEY1", "desk", true}, {"2", "KEY2", "laptop", false}};
  EXPECT_EQ(account("list", false, svc.ops()).out,
            "desk  online  https://svc.test/app/#r=KEY1\nlaptop  offline  https://svc.test/app/#r=KEY2\n");
  EXPECT_EQ(account("list", true, svc.ops()).out,
            "{\"computers\":[{\"id\":\"1\",\"key\":\"KEY1\",\"name\":\"desk\",\"online\":true},"
            "{\"id\":\"2\",\"key\":\"KEY2\",\"name\":\"laptop\",\"online\":false}]}\n");
  svc.computers.reset();
  EXPECT_EQ(account("list", true, svc.ops()).result.message(), "Not signed in. Sign in with: quelt account sign-in");
}

TEST(FleetCommand, TheTextsAndJsonOfAnAnsweringService) {
  testing::ConfigEnv env;
  FakeService svc;
  auto on = fleet("on", std::nullopt, false, svc.ops());
  EXPECT_TRUE(on.out.ends_with(" quelt fleet off\nFirst report sent.\n")) << on.out;
  EXPECT_EQ(fleet("off", std::nullopt, false, svc.ops()).out, "Stopped. What was sent has been deleted.\n");
  EXPECT_EQ(fleet("report", std::nullopt, true, svc.ops()).out, "{\"model\":\"X\",\"disk\":[1,2]}\n");
  EXPECT_EQ(fleet("report", std::nullopt, false, svc.ops()).out,
            "Sent: {\n  \"model\": \"X\",\n  \"disk\": [\n    1,\n    2\n  ]\n}\n");

  ASSERT_TRUE(remote("on").result);
  auto manage = fleet("manage", std::nullopt, false, svc.ops());
  ASSERT_TRUE(manage.result);
  EXPECT_TRUE(manage.out.starts_with(
      "This also turns on fleet reporting (quelt fleet off stops it). Open this where you're signed in to "
      "quelt.example.net/computers (works once, for 15 minutes) and confirm with your passkey. Your account can then "
      "ask this computer to refresh its details, update or restart Quelt, restart the computer, or run scripts you "
      "put in ~/.config/quelt/fleet/scripts, each confirmed with your passkey. Stop with: quelt fleet manage "
      "off\n\n"))
      << manage.out;
  EXPECT_TRUE(manage.out.ends_with("\nhttps://svc.test/computers#manage=h.p\n"));
  EXPECT_TRUE(fleet_is_enabled());
  EXPECT_EQ(fleet("manage", std::nullopt, true, svc.ops()).out,
            "{\"url\":\"https://svc.test/computers#manage=h.p\",\"expires_secs\":900}\n");
  EXPECT_EQ(fleet("manage", "off", false, svc.ops()).out, "Stopped taking actions. 0 passkeys forgotten.\n");
}

}  // namespace
}  // namespace quelt::cli
