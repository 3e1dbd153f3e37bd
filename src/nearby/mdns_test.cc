// Two computers on a link of their own: network namespaces A and B joined by
// a veth pair (10.99.0.1/24 and 10.99.0.2/24), each with a private system
// bus and an avahi daemon limited to its end of the link. Nothing multicasts
// on the machine's own interfaces.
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
#include "testing/temp_dir.h"

namespace quelt::nearby {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelt::testing::end_program;
using quelt::testing::slurp;
using quelt::testing::spawn_program;

// Runs to the end; its output.
std::string run(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
  fs::remove(log);
  pid_t pid = spawn_program(args, env, log);
  if (pid > 0) quelt::testing::wait_child(pid);
  return slurp(log);
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One side of the link: the namespaces' holder, its bus and its daemon.
struct Side {
  std::string name;  // "a" or "b"
  std::string address;
  fs::path dir;
  pid_t holder = -1;
  pid_t bus = -1;
  pid_t avahi = -1;

  std::string bus_address() const { return "unix:path=" + (dir / "bus").string(); }
  std::vector<std::string> in_net(std::vector<std::string> args) const {
    std::vector<std::string> all = {"nsenter", "-t", std::to_string(holder), "-n", "--"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  std::vector<std::string> env() const {
    return {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address(), "QUELT_CONFIG_DIR=" + (dir / "config").string()};
  }
};

class NearbyMdns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!quelt::testing::command_output("command -v avahi-daemon avahi-browse nsenter unshare >/dev/null")) {
      GTEST_SKIP() << "avahi-daemon, avahi-utils or util-linux are missing";
    }
    a.name = "a";
    a.address = "10.99.0.1";
    b.name = "b";
    b.address = "10.99.0.2";
    for (Side* s : {&a, &b}) {
      s->dir = dir / s->name;
      fs::create_directories(s->dir / "config");
      // A network and a mount namespace: /run becomes the daemon's own.
      s->holder =
          spawn_program({"unshare", "-n", "-m", "--propagation", "private", "sleep", "600"}, {}, s->dir / "holder.log");
      ASSERT_GT(s->holder, 0);
      const std::string mine = fs::read_symlink("/proc/self/ns/net").string();
      ASSERT_TRUE(wait_until(
          [&] {
            std::error_code ec;
            auto theirs = fs::read_symlink("/proc/" + std::to_string(s->holder) + "/ns/net", ec);
            return !ec && theirs.string() != mine;
          },
          5s))
          << "unshare made no namespace";
    }
    const fs::path log = dir / "setup.log";
    const std::string peer_ns = std::to_string(b.holder);
    std::string out =
        run(a.in_net({"ip", "link", "add", "qa", "type", "veth", "peer", "name", "qb", "netns", peer_ns}), {}, log);
    if (!out.empty()) GTEST_SKIP() << "can't make a veth pair: " << out;
    for (Side* s : {&a, &b}) {
      const std::string link = "q" + s->name;
      const std::string h = std::to_string(s->holder);
      const std::string script = "ip link set lo up && ip addr add " + s->address + "/24 dev " + link +
                                 " && ip link set " + link +
                                 " up && mount -t tmpfs none /run && mkdir /run/avahi-daemon";
      ASSERT_EQ(run({"nsenter", "-t", h, "-n", "-m", "sh", "-c", script}, {}, log), "");
      std::ofstream(s->dir / "bus.conf")
          << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>system</type><listen>"
          << s->bus_address()
          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
             "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
      std::ofstream(s->dir / "avahi.conf")
          << "[server]\nhost-name=peer-" << s->name << "\nuse-ipv4=yes\nuse-ipv6=yes\nallow-interfaces=" << link
          << "\nenable-dbus=yes\nratelimit-interval-usec=1000000\n"
             "ratelimit-burst=1000\n[wide-area]\nenable-wide-area=no\n"
             "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
      s->bus = spawn_program({"nsenter", "-t", h, "-n", "-m", "dbus-daemon", "--nofork", "--nopidfile",
                              "--config-file=" + (s->dir / "bus.conf").string()},
                             {}, s->dir / "bus.log");
      ASSERT_TRUE(quelt::testing::wait_for_name(s->bus_address(), "org.freedesktop.DBus", s->bus))
          << slurp(s->dir / "bus.log");
      s->avahi = spawn_program({"nsenter", "-t", h, "-n", "-m", "avahi-daemon", "-f", (s->dir / "avahi.conf").string(),
                                "--no-drop-root", "--no-chroot", "--no-rlimits"},
                               s->env(), s->dir / "avahi.log");
      ASSERT_TRUE(wait_until(
          [&] { return slurp(s->dir / "avahi.log").find("Server startup complete") != std::string::npos; }, 45s))
          << slurp(s->dir / "avahi.log");
    }
  }

  void TearDown() override {
    for (pid_t& p : started) end_program(p);
    for (Side* s : {&a, &b}) {
      end_program(s->avahi);
      end_program(s->bus);
      end_program(s->holder);  // the namespaces and the veth pair go with it
    }
  }

  // A program left running on one side until the test ends.
  pid_t start(const Side& s, std::vector<std::string> args, const fs::path& log) {
    pid_t pid = spawn_program(s.in_net(std::move(args)), s.env(), log);
    started.push_back(pid);
    return pid;
  }

  std::string id_of(const Side& s) {
    std::string out = run({peer.string(), "id"}, s.env(), s.dir / "id.log");
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    return out;
  }

  void nearby_on(const Side& s, bool on) {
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

  quelt::testing::TempDir dir;
  Side a, b;
  std::vector<pid_t> started;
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
  a.avahi = spawn_program({"nsenter", "-t", std::to_string(a.holder), "-n", "-m", "avahi-daemon", "-f",
                           (a.dir / "avahi.conf").string(), "--no-drop-root", "--no-chroot", "--no-rlimits"},
                          a.env(), a.dir / "avahi-again.log");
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
      20s))
      << browsed;
  // ...and only the good one is listed.
  const fs::path b_list = b.dir / "list.log";
  start(b, {peer.string(), "browse"}, b_list);
  ASSERT_TRUE(wait_until([&] { return lists(b_list, "good00001"); }, 45s)) << slurp(b_list);
  std::this_thread::sleep_for(2s);
  nlohmann::json expected = {{"id", "good00001"},
                             {"name", "Good one"},
                             {"os", ""},
                             {"url", "http://quelt-good00001.local:9000"},
                             {"addr", a.address}};
  EXPECT_EQ(listed(b_list), nlohmann::json::array({expected})) << browsed;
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
