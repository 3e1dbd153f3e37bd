// Two computers on a link of their own (testing/mdns_link.h): network
// namespaces A and B joined by a veth pair, each with a private system bus
// and an avahi daemon limited to its end of the link. Nothing multicasts on
// the machine's own interfaces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "base/version.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "testing/build_program.h"
#include "testing/desktop_bus.h"
#include "testing/mdns_link.h"
#include "testing/temp_dir.h"

namespace quelt::nearby {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelt::testing::end_program;
using quelt::testing::MdnsSide;
using quelt::testing::slurp;

std::string run(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
  return quelt::testing::run_logged(args, env, log);
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  return quelt::testing::wait_for_condition(done, limit);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class NearbyMdns : public ::testing::Test {
 protected:
  void SetUp() override { link.start(); }
  void TearDown() override { link.stop(); }

  // A program left running on one side until the test ends.
  pid_t start(const MdnsSide& s, std::vector<std::string> args, const fs::path& log) {
    return link.run_on(s, std::move(args), log);
  }

  std::string id_of(const MdnsSide& s) {
    std::string out = run({peer.string(), "id"}, s.env(), s.dir / "id.log");
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    return out;
  }

  void nearby_on(const MdnsSide& s, bool on) {
    quelt::testing::ScopedEnv config("QUELT_CONFIG_DIR", (s.dir / "config").string());
    Settings settings = settings_load();
    settings.nearby_off = !on;
    ASSERT_TRUE(settings_save(settings));
  }

  // The browser's latest list.
  static nlohmann::json listed(const fs::path& log) {
    std::string text = slurp(log);
    if (text.empty() || text.back() != '\n') return nlohmann::json::array();
    text.pop_back();
    return nlohmann::json::parse(text.substr(text.rfind('\n') + 1), nullptr, false);
  }
  static bool lists(const fs::path& log, const std::string& id) {
    for (const auto& c : listed(log)) {
      if (c["id"] == id) return true;
    }
    return false;
  }

  quelt::testing::MdnsLink link;
  MdnsSide& a = link.a;
  MdnsSide& b = link.b;
  const fs::path peer = quelt::testing::build_program("src/nearby/nearby_peer");
};

TEST_F(NearbyMdns, AnnouncedSeenListedWithdrawnAndBack) {
  const std::string id = id_of(a);
  ASSERT_EQ(id.size(), 16u);
  const fs::path a_log = a.dir / "announce.log";
  start(a, {peer.string(), "announce", "8443", "Desk A"}, a_log);
  const std::string announcing =
      "info nearby: announcing \"Desk A\" on the local network (quelt config nearby off to stop)";
  ASSERT_TRUE(wait_until([&] { return slurp(a_log).find(announcing) != std::string::npos; }, 20s)) << slurp(a_log);

  // Another implementation sees the service as announced: instance, host,
  // port, address and the TXT strings (avahi-browse prints the last first).
  std::string browsed;
  const std::regex line("=;[^;]*;IPv4;" + id + ";_quelt\\._tcp;local;quelt-" + id +
                        "\\.local;10\\.99\\.0\\.1;8443;\"v=" + std::string(kVersion) +
                        "\" \"os=linux\" \"name=Desk A\" \"id=" + id + "\"");
  ASSERT_TRUE(wait_until(
      [&] {
        browsed = run(b.in_net({"avahi-browse", "-rpt", "_quelt._tcp"}), b.env(), b.dir / "browse.log");
        return std::regex_search(browsed, line);
      },
      15s))
      << browsed;
  const std::string resolved =
      run(b.in_net({"avahi-resolve", "-4", "-n", "quelt-" + id + ".local"}), b.env(), b.dir / "resolve.log");
  EXPECT_EQ(resolved, "quelt-" + id + ".local\t10.99.0.1\n");

  // Our own browser on the other side lists it.
  const fs::path b_list = b.dir / "list.log";
  start(b, {peer.string(), "browse"}, b_list);
  ASSERT_TRUE(wait_until([&] { return lists(b_list, id); }, 45s)) << slurp(b_list) << slurp(b.dir / "list.log");
  nlohmann::json expected = {{"id", id},
                             {"name", "Desk A"},
                             {"os", "linux"},
                             {"url", "http://quelt-" + id + ".local:8443"},
                             {"addr", a.address}};
  EXPECT_EQ(listed(b_list), nlohmann::json::array({expected}));
  // The command line's own look, from the program itself.
  const fs::path host = quelt::testing::build_program("src/quelt-host");
  EXPECT_EQ(run(b.in_net({host.string(), "nearby"}), b.env(), b.dir / "nearby.log"),
            "Desk A  linux  http://quelt-" + id + ".local:8443  (10.99.0.1)\n");

  // Off: gone within a cycle or so; on: back.
  nearby_on(a, false);
  const auto off_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return !lists(b_list, id); }, 45s)) << slurp(b_list);
  EXPECT_LT(std::chrono::steady_clock::now() - off_at, 8s);
  nearby_on(a, true);
  ASSERT_TRUE(wait_until([&] { return lists(b_list, id); }, 20s)) << slurp(b_list) << slurp(a_log);
  std::string said = slurp(a_log);
  EXPECT_EQ(count_of(said, "info nearby: no longer announcing this computer"), 1u) << said;
  EXPECT_EQ(count_of(said, announcing), 2u) << said;
  EXPECT_EQ(count_of(said, "warning"), 0u) << said;

  // A's daemon restarts: the announcement is made again on its own.
  end_program(a.avahi);
  ASSERT_TRUE(wait_until([&] { return !lists(b_list, id); }, 45s)) << slurp(b_list);
  a.avahi = a.start_avahi("avahi-again.log");
  ASSERT_TRUE(wait_until([&] { return lists(b_list, id); }, 25s)) << slurp(b_list) << slurp(a_log);
  said = slurp(a_log);
  EXPECT_EQ(count_of(said, announcing), 3u) << said;
}

TEST_F(NearbyMdns, AnnouncementsThatFailACheckAreNotListed) {
  const std::string self = id_of(b);
  ASSERT_EQ(self.size(), 16u);
  const struct {
    const char* instance;
    std::vector<std::string> args;
  } published[] = {
      {"good", {"-s", "good", "_quelt._tcp", "9000", "id=good00001", "name=Good one"}},
      {"badid", {"-s", "badid", "_quelt._tcp", "9001", "id=bad.id.00", "name=X"}},
      {"badtls", {"-s", "badtls", "_quelt._tcp", "9002", "id=badtls001", "tls=a/b"}},
      {"zero", {"-s", "zero", "_quelt._tcp", "0", "id=zeroport1"}},
      {"far", {"-s", "-H", "far.local", "far", "_quelt._tcp", "9003", "id=farfar001"}},
      {"self", {"-s", "self", "_quelt._tcp", "9004", "id=" + self}},
  };
  // far.local has only a tailnet address.
  start(a, {"avahi-publish", "-a", "-R", "far.local", "100.100.1.1"}, a.dir / "far-address.log");
  for (const auto& p : published) {
    std::vector<std::string> args = {"avahi-publish"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    start(a, args, a.dir / (std::string(p.instance) + ".log"));
  }
  // Every one of them reaches B...
  std::string browsed;
  ASSERT_TRUE(wait_until(
      [&] {
        browsed = run(b.in_net({"avahi-browse", "-rpt", "_quelt._tcp"}), b.env(), b.dir / "browse.log");
        for (const auto& p : published) {
          if (browsed.find(std::string(";IPv4;") + p.instance + ";_quelt._tcp;local;") == std::string::npos ||
              count_of(browsed, "=;") < std::size(published))
            return false;
        }
        return true;
      },
      45s))
      << browsed << "\nA's daemon:\n"
      << slurp(a.dir / "avahi.log") << "B's daemon:\n"
      << slurp(b.dir / "avahi.log");
  // ...and only the good one is listed.
  const fs::path b_list = b.dir / "list.log";
  start(b, {peer.string(), "browse"}, b_list);
  ASSERT_TRUE(wait_until([&] { return lists(b_list, "good00001"); }, 45s)) << slurp(b_list) << browsed;
  std::this_thread::sleep_for(2s);
  nlohmann::json expected = {{"id", "good00001"},
                             {"name", "Good one"},
                             {"os", ""},
                             {"url", "http://quelt-good00001.local:9000"},
                             {"addr", a.address}};
  EXPECT_EQ(listed(b_list), nlohmann::json::array({expected})) << "the browser's output:\n"
                                                               << slurp(b_list) << "avahi-browse:\n"
                                                               << browsed;
}

}  // namespace
}  // namespace quelt::nearby

namespace quelt::nearby {
namespace {

TEST_F(NearbyMdns, AnIdTakenOnTheLinkIsAWarningAndRetried) {
  // B runs with A's host key: the same id, the same host name.
  const std::string id = id_of(a);
  std::filesystem::copy(a.dir / "config", b.dir / "config",
                        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
  ASSERT_EQ(id_of(b), id);
  const fs::path a_log = a.dir / "announce.log";
  start(a, {peer.string(), "announce", "8443", "Desk A"}, a_log);
  ASSERT_TRUE(wait_until([&] { return slurp(a_log).find("info nearby: announcing") != std::string::npos; }, 20s))
      << slurp(a_log);
  const fs::path b_log = b.dir / "announce.log";
  start(b, {peer.string(), "announce", "8443", "Desk B"}, b_log);
  const std::string refused = "warning nearby: couldn't announce: ";
  const std::string announcing = "info nearby: announcing";
  // Who keeps the name rests on A's daemon answering B's probes within their
  // three quarters of a second; a busy machine may starve it past that, and
  // then A is the one refused. Either way the other side announces, and the
  // refused one warns, tries again and claims nothing meanwhile.
  std::string lost, kept;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& [mine, theirs] : {std::pair{a_log, b_log}, std::pair{b_log, a_log}}) {
          if (count_of(slurp(mine), refused) >= 2) {
            lost = slurp(mine);
            kept = slurp(theirs);
            return true;
          }
        }
        return false;
      },
      90s))
      << "A:\n"
      << slurp(a_log) << "B:\n"
      << slurp(b_log);
  EXPECT_EQ(lost.find(announcing, lost.find(refused)), std::string::npos) << lost;
  EXPECT_NE(kept.find(announcing), std::string::npos) << kept;
}

}  // namespace
}  // namespace quelt::nearby

namespace quelt::nearby {
namespace {

// A system bus without the avahi daemon on it: no root or link needed.
TEST(NearbyWithoutDaemon, BrowsingSaysWhyItCouldntLook) {
  quelt::testing::PrivateBus bus(quelt::testing::PrivateBus::Stands::kSystem);
  if (!bus.reason().empty()) GTEST_SKIP() << bus.reason();
  quelt::testing::TempDir dir;
  const fs::path peer = quelt::testing::build_program("src/nearby/nearby_peer");
  const std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(),
                                        "QUELT_CONFIG_DIR=" + (dir / "config").string()};
  const std::string said = run({peer.string(), "refusal"}, env, dir / "refusal.log");
  EXPECT_TRUE(said.ends_with("\nthe avahi daemon isn't running here\n")) << said;
  EXPECT_NE(said.find("warning nearby: mDNS unavailable: the avahi daemon isn't running here"), std::string::npos)
      << said;
}

TEST_F(NearbyMdns, BrowsingStopsWithBothThreadsJoinedAndTheListEmpty) {
  const std::string id = id_of(a);
  ASSERT_EQ(id.size(), 16u);
  start(a, {peer.string(), "announce", "8443", "Desk A"}, a.dir / "announce.log");
  // Run to its end in B: it finds A, stops, and exits through the leak
  // checker's scan with nothing of mDNS left running.
  const fs::path log = b.dir / "until.log";
  const pid_t until = quelt::testing::spawn_program(b.in_net({peer.string(), "browse-until", id}), b.env(), log);
  ASSERT_GT(until, 0);
  EXPECT_EQ(quelt::testing::wait_child(until), 0) << slurp(log);
  EXPECT_EQ(slurp(log),
            "found yes\n"
            "threads before: quelt-mdns quelt-nearby\n"
            "threads after:\n"
            "listed after: 0\n"
            "responder after: none\n"
            "browse after: mDNS has ended in this process\n"
            "announce after: mDNS has ended in this process\n"
            "renewal after: needed\n"
            "threads again:\n");
}

}  // namespace
}  // namespace quelt::nearby
