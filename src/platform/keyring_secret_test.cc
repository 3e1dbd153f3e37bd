#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "platform/keyring.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using Key = std::array<unsigned char, 32>;

// What `fn` wrote to the given descriptor in a child process, and the
// child's exit code (`fn`'s answer).
struct ChildSaid {
  int code = -1;
  std::string said;
};
template <class Fn>
ChildSaid in_child(Fn fn) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = testing::run_child([&] {
    ::close(pipe_fds[0]);
    return fn(pipe_fds[1]);
  });
  ::close(pipe_fds[1]);
  ChildSaid out;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.said.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  out.code = testing::wait_child(pid);
  return out;
}

void say(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

// libsecret keeps its connection for the life of a process: each look runs
// in a child of its own, as each viewer process would. The key, or why not
// in `why`.
int key_in_child(const std::string& folder, unsigned char fresh_fill, Key& out, std::string* why = nullptr) {
  const ChildSaid child = in_child([&](int fd) {
    Key fresh{};
    fresh.fill(fresh_fill);
    Key got{};
    auto r = keyring_key("quelt-test", folder, fresh, got);
    if (!r) {
      say(fd, r.message());
      return 1;
    }
    return ::write(fd, got.data(), got.size()) == 32 ? 0 : 2;
  });
  if (child.code == 0 && child.said.size() == 32) {
    std::copy(child.said.begin(), child.said.end(), out.begin());
    return 0;
  }
  if (why) *why = child.said;
  return child.code == 0 ? 3 : child.code;
}

// The monitor's log once `what` is in it (within a generous while).
std::string seen_once(const testing::BusMonitor& monitor, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (monitor.log().find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return monitor.log();
}

bool lock(const testing::PrivateBus& bus, const testing::KeyringDaemon& keyring) {
  return testing::busctl(bus.address(),
                         "call org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service Lock "
                         "ao 1 " +
                             keyring.default_collection())
      .has_value();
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

// A daemon with no keyring would have one made, behind a prompt that takes
// the keyboard: none is asked for, and the reason says there is none.
TEST(Keyring, NoKeyringSetUpIsNeverMadeAndNoPromptComes) {
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::BusMonitor monitor(bus);
  testing::KeyringDaemon keyring(bus, testing::KeyringDaemon::kNoLogin);
  if (!keyring.running()) GTEST_SKIP() << keyring.reason();
  for (int start = 0; start < 2; ++start) {
    Key none{};
    std::string why;
    EXPECT_EQ(key_in_child("/a", 1, none, &why), 1);
    EXPECT_EQ(why, kKeyringNoneSetUp);
  }
  // The monitor saw the keyring asked (so it was watching) and nothing made.
  const std::string seen = seen_once(monitor, "member=ReadAlias");
  ASSERT_NE(seen.find("member=ReadAlias"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("member=CreateCollection"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("member=Prompt"), std::string::npos) << seen;
  auto collections =
      testing::busctl(bus.address(),
                      "get-property org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service "
                      "Collections");
  ASSERT_TRUE(collections);
  // The daemon's in-memory "session" one is its own, made at its start.
  for (size_t at = collections->find("/collection/"); at != std::string::npos;
       at = collections->find("/collection/", at + 1)) {
    EXPECT_EQ(collections->compare(at, 20, "/collection/session\""), 0) << *collections;
  }
}

// A locked keyring is never unlocked unasked (its prompt would take the
// keyboard): the key kept in it, and a fresh one, are "the keyring is
// locked" until the person unlocks it.
TEST(Keyring, ALockedKeyringIsSaidAndNeverUnlockedUnasked) {
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::KeyringDaemon keyring(bus);
  if (!keyring.running()) GTEST_SKIP() << keyring.reason();
  Key kept{};
  ASSERT_EQ(key_in_child("/a", 7, kept), 0);
  testing::BusMonitor monitor(bus);
  ASSERT_TRUE(lock(bus, keyring));
  for (const char* folder : {"/a", "/b"}) {
    SCOPED_TRACE(folder);
    Key none{};
    std::string why;
    EXPECT_EQ(key_in_child(folder, 1, none, &why), 1);
    EXPECT_EQ(why, kKeyringLocked);
  }
  const std::string seen = seen_once(monitor, "member=SearchItems");
  ASSERT_NE(seen.find("member=SearchItems"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("member=Unlock"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("member=Prompt"), std::string::npos) << seen;
  auto found = keyring.secret_tool("search --all application quelt-test folder /b");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->find("folder = /b"), std::string::npos) << "nothing stored in a locked keyring: " << *found;
}

// Why keyring_unlock failed in a child of its own, or empty when it held.
std::string unlock_in_child() {
  const ChildSaid child = in_child([](int fd) {
    if (auto r = keyring_unlock(); !r) say(fd, r.message());
    return 0;
  });
  return child.code == 0 ? child.said : "the child failed: " + child.said;
}

// Asked to, it puts up the keyring's own question (with none able to show
// it on this bus, the question counts as dismissed); an unlocked keyring is
// left as it is.
TEST(Keyring, UnlockAsksTheKeyringsOwnQuestion) {
  // No display for a prompter the bus might start to show its window on.
  testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  if (!bus.running()) GTEST_SKIP() << bus.reason();
  testing::KeyringDaemon keyring(bus);
  if (!keyring.running()) GTEST_SKIP() << keyring.reason();
  Key kept{};
  ASSERT_EQ(key_in_child("/a", 7, kept), 0);
  EXPECT_EQ(unlock_in_child(), "") << "an unlocked keyring is left as it is";
  testing::BusMonitor monitor(bus);
  ASSERT_TRUE(lock(bus, keyring));
  EXPECT_EQ(unlock_in_child(), kKeyringCancelled);
  const std::string seen = seen_once(monitor, "member=Prompt");
  EXPECT_NE(seen.find("member=Unlock"), std::string::npos) << seen;
  EXPECT_NE(seen.find("member=Prompt"), std::string::npos) << seen;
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
