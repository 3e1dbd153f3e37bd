// Test helper: two computers on a link of their own. Network namespaces A
// and B joined by a veth pair (10.99.0.1/24 and 10.99.0.2/24), each with a
// private system bus and an avahi daemon limited to its end of the link
// (`--no-drop-root --no-chroot`, a tmpfs over /run in a private mount
// namespace). Nothing multicasts on the machine's own interfaces. Needs
// root, avahi-daemon, avahi-utils and util-linux: `start` skips the test,
// saying why, without them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

// Runs to the end; its output.
inline std::string run_logged(const std::vector<std::string>& args, const std::vector<std::string>& env,
                              const std::filesystem::path& log) {
  std::filesystem::remove(log);
  pid_t pid = spawn_program(args, env, log);
  if (pid > 0) wait_child(pid);
  return slurp(log);
}

inline bool wait_for_condition(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// One side of the link: the namespaces' holder, its bus and its daemon.
struct MdnsSide {
  std::string name;  // "a" or "b"
  std::string address;
  std::filesystem::path dir;
  pid_t holder = -1;
  pid_t bus = -1;
  pid_t avahi = -1;

  std::string bus_address() const { return "unix:path=" + (dir / "bus").string(); }
  std::vector<std::string> in_net(std::vector<std::string> args) const {
    std::vector<std::string> all = {"nsenter", "-t", std::to_string(holder), "-n", "--"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // A program's environment on this side: the side's bus and its own folder.
  std::vector<std::string> env() const {
    return {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address(), "QUELT_CONFIG_DIR=" + (dir / "config").string()};
  }
  // The side's network namespace, for the calling thread and what it starts later.
  std::filesystem::path net_namespace() const { return "/proc/" + std::to_string(holder) + "/ns/net"; }
  // Its daemon, started (again).
  pid_t start_avahi(const std::string& log_name = "avahi.log") const {
    return spawn_program({"nsenter", "-t", std::to_string(holder), "-n", "-m", "avahi-daemon", "-f",
                          (dir / "avahi.conf").string(), "--no-drop-root", "--no-chroot", "--no-rlimits"},
                         env(), dir / log_name);
  }
};

class MdnsLink {
 public:
  MdnsLink() {
    a.name = "a";
    a.address = "10.99.0.1";
    b.name = "b";
    b.address = "10.99.0.2";
  }
  ~MdnsLink() { stop(); }
  MdnsLink(const MdnsLink&) = delete;
  MdnsLink& operator=(const MdnsLink&) = delete;

  // Makes the link, the buses and the daemons; a skip or a fatal failure of
  // the running test when it can't (the caller checks for both).
  void start() {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    if (!command_output("command -v avahi-daemon avahi-browse nsenter unshare >/dev/null")) {
      GTEST_SKIP() << "avahi-daemon, avahi-utils or util-linux are missing";
    }
    for (MdnsSide* s : {&a, &b}) {
      s->dir = dir / s->name;
      fs::create_directories(s->dir / "config");
      // A network and a mount namespace: /run becomes the daemon's own.
      s->holder =
          spawn_program({"unshare", "-n", "-m", "--propagation", "private", "sleep", "600"}, {}, s->dir / "holder.log");
      ASSERT_GT(s->holder, 0);
      const std::string mine = fs::read_symlink("/proc/self/ns/net").string();
      ASSERT_TRUE(wait_for_condition(
          [&] {
            std::error_code ec;
            auto theirs = fs::read_symlink(s->net_namespace(), ec);
            return !ec && theirs.string() != mine;
          },
          5s))
          << "unshare made no namespace";
    }
    const fs::path log = dir / "setup.log";
    const std::string peer_ns = std::to_string(b.holder);
    std::string out = run_logged(
        a.in_net({"ip", "link", "add", "qa", "type", "veth", "peer", "name", "qb", "netns", peer_ns}), {}, log);
    if (!out.empty()) GTEST_SKIP() << "can't make a veth pair: " << out;
    for (MdnsSide* s : {&a, &b}) {
      const std::string link = "q" + s->name;
      const std::string h = std::to_string(s->holder);
      const std::string script = "ip link set lo up && ip addr add " + s->address + "/24 dev " + link +
                                 " && ip link set " + link +
                                 " up && mount -t tmpfs none /run && mkdir /run/avahi-daemon";
      ASSERT_EQ(run_logged({"nsenter", "-t", h, "-n", "-m", "sh", "-c", script}, {}, log), "");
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
      ASSERT_TRUE(wait_for_name(s->bus_address(), "org.freedesktop.DBus", s->bus)) << slurp(s->dir / "bus.log");
      s->avahi = s->start_avahi();
      ASSERT_TRUE(wait_for_condition(
          [&] { return slurp(s->dir / "avahi.log").find("Server startup complete") != std::string::npos; }, 45s))
          << slurp(s->dir / "avahi.log");
    }
  }

  // Ends what `run_on` started, then the daemons, the buses and the
  // namespaces (the veth pair goes with them).
  void stop() {
    for (pid_t& p : started_) end_program(p);
    started_.clear();
    for (MdnsSide* s : {&a, &b}) {
      end_program(s->avahi);
      end_program(s->bus);
      end_program(s->holder);
    }
  }

  // A program left running on one side until the link stops.
  pid_t run_on(const MdnsSide& s, std::vector<std::string> args, const std::filesystem::path& log) {
    pid_t pid = spawn_program(s.in_net(std::move(args)), s.env(), log);
    started_.push_back(pid);
    return pid;
  }

  TempDir dir;
  MdnsSide a, b;

 private:
  std::vector<pid_t> started_;
};

// Moves the calling thread, and the threads and children it starts later,
// into `side`'s network namespace; back into the one it left at the end of
// the object's life. Threads started meanwhile stay where they were born.
class InNetNamespace {
 public:
  explicit InNetNamespace(const MdnsSide& side) {
    const int theirs = ::open(side.net_namespace().c_str(), O_RDONLY | O_CLOEXEC);
    mine_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    entered_ = theirs >= 0 && mine_ >= 0 && ::setns(theirs, CLONE_NEWNET) == 0;
    if (theirs >= 0) ::close(theirs);
  }
  ~InNetNamespace() {
    if (entered_) (void)::setns(mine_, CLONE_NEWNET);
    if (mine_ >= 0) ::close(mine_);
  }
  InNetNamespace(const InNetNamespace&) = delete;
  InNetNamespace& operator=(const InNetNamespace&) = delete;
  bool entered() const { return entered_; }

 private:
  int mine_ = -1;
  bool entered_ = false;
};

}  // namespace quelt::testing
