#include <gtest/gtest.h>

#include <array>

#include "platform/keyring.h"
#include "testing/desktop_bus.h"

namespace quelt {
namespace {

using Key = std::array<unsigned char, 32>;

// libsecret keeps its connection for the life of a process: each look runs
// in a child of its own, as each viewer process would.
int key_in_child(const std::string& folder, unsigned char fresh_fill, Key& out) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t pid = testing::run_child([&] {
    ::close(pipe_fds[0]);
    Key fresh{};
    fresh.fill(fresh_fill);
    Key got{};
    if (!keyring_key("quelt-test", folder, fresh, got)) return 1;
    return ::write(pipe_fds[1], got.data(), got.size()) == 32 ? 0 : 2;
  });
  ::close(pipe_fds[1]);
  const ssize_t n = ::read(pipe_fds[0], out.data(), out.size());
  ::close(pipe_fds[0]);
  const int code = testing::wait_child(pid);
  return code == 0 && n == 32 ? 0 : (code == 0 ? 3 : code);
}

TEST(Keyring, KeepsOneKeyPerFolder) {
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::KeyringDaemon keyring(bus);
  if (!keyring.running()) GTEST_SKIP() << keyring.reason();

  Key first{}, again{}, other{};
  ASSERT_EQ(key_in_child("/a", 7, first), 0);
  Key sevens{};
  sevens.fill(7);
  EXPECT_EQ(first, sevens);  // none was kept: the fresh one is
  ASSERT_EQ(key_in_child("/a", 9, again), 0);
  EXPECT_EQ(again, first);  // kept, not replaced
  ASSERT_EQ(key_in_child("/b", 9, other), 0);
  EXPECT_NE(other, first);
  auto found = keyring.secret_tool("search --all application quelt-test folder /a");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::count(found->begin(), found->end(), '['), 1) << *found;

  // No keyring running: the reason, not a key.
  keyring.stop();
  Key none{};
  EXPECT_NE(key_in_child("/a", 1, none), 0);
  ASSERT_TRUE(keyring.start());
  Key back{};
  ASSERT_EQ(key_in_child("/a", 1, back), 0);
  EXPECT_EQ(back, first);
}

TEST(Keyring, NoSessionBusAnswersAtOnce) {
  testing::ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  Key fresh{}, out{};
  auto r = keyring_key("quelt-test", "/a", fresh, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "no session bus");
}

}  // namespace
}  // namespace quelt
