// Restarts never run for real: the computer's restart goes to a logind mock
// on a private bus, and the host's restart runs in a forked child.
#include "platform/restart.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/dbus_mock.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Restart, ComputerRestartAsksLogindToReboot) {
  testing::PrivateSystemBus bus;
  // Nobody answers for logind yet.
  auto missing = power_restart_computer();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message().rfind("the system didn't accept the restart: ", 0), 0u) << missing.message();

  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  auto r = power_restart_computer();
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_NE(slurp(bus.call_log("logind")).find("Reboot False"), std::string::npos) << slurp(bus.call_log("logind"));
}

TEST(Restart, HostRestartTellsViewersThenEndsWithCode75) {
  testing::TempDir dir;
  auto marker = dir / "disconnected";
  auto started = std::chrono::steady_clock::now();
  pid_t child = testing::run_child([&] {
    auto r = power_restart_host([&] { std::ofstream(marker) << "all"; });
    if (!r.ok()) return 1;
    // The restart comes from its own thread while this one goes on.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    return 2;
  });
  EXPECT_EQ(testing::wait_child(child), kRestartExitCode);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(slurp(marker), "all");
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(Restart, HttpsRestartHappensOnlyUnderTheSupervisor) {
  for (bool supervised : {false, true}) {
    pid_t child = testing::run_child([&] {
      if (supervised) {
        ::setenv("QUELT_SUPERVISED", "1", 1);
      } else {
        ::unsetenv("QUELT_SUPERVISED");
      }
      power_restart_for_https({});
      std::this_thread::sleep_for(std::chrono::seconds(2));
      return 3;  // still here: nothing ended the process
    });
    EXPECT_EQ(testing::wait_child(child), supervised ? kRestartExitCode : 3) << supervised;
  }
}

TEST(Restart, FreeLocalPortsAreNeverZeroAndFree) {
  for (bool datagram : {false, true}) {
    auto port = free_local_port(datagram);
    ASSERT_TRUE(port) << port.message();
    EXPECT_NE(*port, 0);
    // Still free: a socket of the same kind binds it.
    int fd = ::socket(AF_INET, datagram ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(*port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << datagram;
    ::close(fd);
  }
}

}  // namespace
}  // namespace quelt
