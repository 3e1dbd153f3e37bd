#include "secure/helper_main.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "secure/socket.h"
#include "secure/wire.h"
#include "testing/dbus_mock.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {
using namespace std::chrono_literals;

TEST(SecureHelperMode, CtrlAltDelArgument) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"17", 17},
      {"+17", 17},
      {"-4", -4},
      {"17a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(secure_sas_argument(c.text), c.want) << c.text;
}

TEST(SecureHelperMode, LogLinesCarryTheTime) {
  testing::TempDir tmp;
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  secure_helper_log(tmp.path() / "logs", "secure helper: starting");
  const std::string text = testing::slurp(tmp.path() / "logs" / "secure.log");
  ASSERT_FALSE(text.empty());
  const long long secs = std::stoll(text.substr(0, text.find(' ')));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, before + 5);
  EXPECT_EQ(text.substr(text.find(' ')), " secure helper: starting\n");
}

// The mode as the service starts it, in a child: it serves a root session's
// host on the seat, signals Ctrl+Alt+Del on the descriptor it was given, and
// a second helper ends at once.
TEST(SecureHelperMode, ServesTheSeatsUserAndRefusesASecondHelper) {
  ASSERT_EQ(::geteuid(), 0u);
  testing::TempDir tmp;
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  ASSERT_TRUE(bus.busctl({"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                          "AddSession", "ssusb", "c1", "seat0", "0", "root", "true"})
                  .success());
  testing::ScopedEnv dir("QUELT_SECURE_DIR", (tmp.path() / "secure").string());
  testing::ScopedEnv local("LOCALAPPDATA", std::nullopt);
  testing::ScopedEnv state("XDG_STATE_HOME", (tmp.path() / "state").string());
  testing::ScopedEnv display("DISPLAY", ":65001");  // no greeter yet
  const int sas = ::eventfd(0, 0);
  ASSERT_GE(sas, 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = secure_helper_main({"quelt-host", "--quelt-secure-helper", std::to_string(sas)});
    ::_exit(r ? 0 : 1);
  }
  const auto sock = secure_socket_path();
  bool not_roots = false;
  std::optional<UniqueFd> fd;
  for (int i = 0; i < 400 && !fd; ++i) {
    fd = secure_helper_connect(sock, &not_roots);
    if (!fd) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fd);
  EXPECT_EQ(secure_read_hello([&](std::span<uint8_t> o) { return fd_read_exact(fd->get(), o); }),
            SecureHelloCheck::kMatch);

  auto second = secure_helper_main({"quelt-host", "--quelt-secure-helper"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.message(), "couldn't create the secure-desktop socket; is another helper running?");

  SecureWriter writer([&](std::span<const uint8_t> b) { return fd_write_all(fd->get(), b); });
  ASSERT_TRUE(writer.send(secure_op_input(KeyDown{65})));
  ASSERT_TRUE(writer.send(secure_op_plain(SecureHelperOp::kSas)));
  uint64_t signalled = 0;
  EXPECT_EQ(::read(sas, &signalled, sizeof signalled), ssize_t(sizeof signalled));
  EXPECT_EQ(signalled, 1u);
  fd->reset();

  const auto log = tmp.path() / "state" / "quelt" / "logs" / "secure.log";
  for (int i = 0; i < 400 && testing::slurp(log).find("host disconnected") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  const std::string text = testing::slurp(log);
  EXPECT_NE(text.find(" secure helper: starting\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" secure helper: can't reach the greeter's display ("), std::string::npos) << text;
  EXPECT_NE(text.find(" secure helper: host disconnected\n"), std::string::npos) << text;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(sas);
}

}  // namespace
}  // namespace quelt
