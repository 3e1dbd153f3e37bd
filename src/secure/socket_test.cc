#include "secure/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "secure/helper.h"
#include "testing/dbus_mock.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {
namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 1234;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Runs `body` in a child that became `uid`; its exit code.
int as_uid(uid_t uid, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

UniqueFd connect_unix(const fs::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

TEST(SecureSocket, FolderFromTheEnvironmentElseTheRuntimeFolder) {
  {
    testing::ScopedEnv env("QUELT_SECURE_DIR", "/tmp/somewhere");
    EXPECT_EQ(secure_socket_path(), fs::path("/tmp/somewhere/secure.sock"));
  }
  testing::ScopedEnv env("QUELT_SECURE_DIR", std::nullopt);
  EXPECT_EQ(secure_socket_path(), fs::path("/run/quelt-secure/secure.sock"));
}

TEST(SecureSocket, ListensOnceAndReplacesAStaleSocket) {
  ASSERT_EQ(::geteuid(), 0u) << "the helper's socket is root's";
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "secure";
  auto first = secure_helper_listen(dir);
  ASSERT_TRUE(first) << first.message();
  EXPECT_EQ(mode_of(dir), 0755u);
  EXPECT_EQ(mode_of(dir / "secure.sock"), 0666u);
  auto second = secure_helper_listen(dir);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.message(), "couldn't create the secure-desktop socket; is another helper running?");
  first->reset();  // the file stays behind, nobody answers on it
  auto again = secure_helper_listen(dir);
  ASSERT_TRUE(again) << again.message();
  EXPECT_TRUE(connect_unix(dir / "secure.sock").valid());

  const fs::path link = tmp.path() / "link";
  fs::create_directory_symlink(tmp.path(), link);
  EXPECT_FALSE(secure_helper_listen(link));
}

TEST(SecureSocket, ClientRefusalTexts) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  UniqueFd a(sv[0]), b(sv[1]);
  const uint32_t me = ::geteuid();
  struct Case {
    Result<std::vector<uint32_t>> uids;
    std::optional<std::string> want;
  } cases[] = {
      {std::vector<uint32_t>{}, "user " + std::to_string(me) + ", not the seat's None"},
      {std::vector<uint32_t>{1000, 1001}, "user " + std::to_string(me) + ", not the seat's 1000, 1001"},
      {std::vector<uint32_t>{1000, me}, std::nullopt},
      {make_error("no system bus"), "no seat sessions: no system bus"},
  };
  for (const Case& c : cases) EXPECT_EQ(secure_client_refusal(a.get(), [&] { return c.uids; }), c.want);
}

TEST(SecureSocket, LogindGivesTheSeatsUserSessionsOnly) {
  testing::PrivateSystemBus bus;
  ASSERT_TRUE(bus.mock("logind", "org.freedesktop.login1"));
  auto add = [&](const char* id, const char* seat, const char* uid, const char* name) {
    ASSERT_TRUE(bus.busctl({"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                            "AddSession", "ssusb", id, seat, uid, name, "true"})
                    .success());
  };
  add("c1", "seat0", "1000", "alice");
  add("c2", "seat1", "1001", "bob");
  add("c3", "seat0", "990", "greeter");
  add("c4", "seat0", "1000", "alice");
  ASSERT_TRUE(bus.busctl({"set-property", "org.freedesktop.login1", "/org/freedesktop/login1/session/c3",
                          "org.freedesktop.login1.Session", "Class", "s", "greeter"})
                  .success());
  auto uids = logind_seat_user_uids("seat0");
  ASSERT_TRUE(uids) << uids.message();
  EXPECT_EQ(*uids, std::vector<uint32_t>{1000});
  // The host's greeter test reads its own session's Active.
  EXPECT_EQ(logind_session_active("c1"), true);
  ASSERT_TRUE(bus.busctl({"set-property", "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                          "org.freedesktop.login1.Session", "Active", "b", "false"})
                  .success());
  EXPECT_EQ(logind_session_active("c1"), false);
  auto none = logind_seat_user_uids("seat9");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SecureSocket, NoLogindIsAReason) {
  testing::PrivateSystemBus bus;  // nobody answers for logind
  auto uids = logind_seat_user_uids("seat0");
  EXPECT_FALSE(uids);
  EXPECT_EQ(logind_session_active("c1"), std::nullopt);
}

// The helper's loop with real clients: another uid is refused with its
// reason and closed unanswered; the next client gets the hello.
TEST(SecureSocket, HelperRefusesOtherUsersAndServesTheNext) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "secure";
  std::mutex mu;
  std::vector<std::string> log;
  SecureCaptureState capture(
      [](SecureCaptureState&) -> Result<std::unique_ptr<SecureCapture>> { return make_error("not in this test"); });
  struct NoInput : SecureInjectTarget {
    void event(const InputEvent&) override {}
    void move_to(int32_t, int32_t) override {}
    void paste() override {}
    void release() override {}
    void type_text(const std::string&) override {}
  } input;
  SecureHelperParts parts{&input, &capture, nullptr, [&](const std::string& l) {
                            std::lock_guard lock(mu);
                            log.push_back(l);
                          }};
  int clients = 0;
  std::thread helper([&] {
    auto r = secure_helper_run(
        dir, parts,
        [] {
          return Result<std::vector<uint32_t>>(std::vector<uint32_t>{0, 1000});
        },
        [&] { return ++clients < 2; });
    EXPECT_TRUE(r) << r.message();
  });
  for (int i = 0; i < 400 && !fs::exists(dir / "secure.sock"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);  // the other uid must reach the socket

  const int other = as_uid(kOtherUid, [&] {
    UniqueFd fd = connect_unix(dir / "secure.sock");
    if (!fd.valid()) return 2;
    uint8_t byte;
    return ::read(fd.get(), &byte, 1) == 0 ? 0 : 3;  // closed without a word
  });
  EXPECT_EQ(other, 0);

  UniqueFd fd = connect_unix(dir / "secure.sock");
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(secure_read_hello([&](std::span<uint8_t> o) { return fd_read_exact(fd.get(), o); }),
            SecureHelloCheck::kMatch);
  fd.reset();
  helper.join();
  std::lock_guard lock(mu);
  EXPECT_EQ(log, (std::vector<std::string>{"secure helper: refused a connection: user 1234, not the seat's 0, 1000",
                                           "secure helper: host disconnected"}));
}

// The host's side: only a socket, folder and peer that are all root's.
TEST(SecureSocket, HostTrustsOnlyRootsSocket) {
  ASSERT_EQ(::geteuid(), 0u);
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> spoil;
    bool want;
  } cases[] = {
      {"root's", [](const fs::path&) {}, true},
      {"folder writable by others", [](const fs::path& d) { ::chmod(d.c_str(), 0757); }, false},
      {"folder of another user", [](const fs::path& d) { EXPECT_EQ(::chown(d.c_str(), kOtherUid, 0), 0); }, false},
      {"socket of another user",
       [](const fs::path& d) { EXPECT_EQ(::chown((d / "secure.sock").c_str(), kOtherUid, 0), 0); }, false},
  };
  for (const Case& c : cases) {
    testing::TempDir tmp;
    const fs::path dir = tmp.path() / "secure";
    auto listener = secure_helper_listen(dir);
    ASSERT_TRUE(listener) << listener.message();
    c.spoil(dir);
    bool not_roots = true;
    auto fd = secure_helper_connect(dir / "secure.sock", &not_roots);
    EXPECT_EQ(fd.has_value(), c.want) << c.what;
    EXPECT_EQ(not_roots, !c.want) << c.what;
  }

  // A root-owned file whose listener is another user: the peer check catches it.
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "secure";
  auto listener = secure_helper_listen(dir);
  ASSERT_TRUE(listener);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  UniqueFd unlisten(::socket(AF_UNIX, SOCK_STREAM, 0));
  // Replace the helper's socket with one bound by root and listened on by the impostor.
  listener->reset();
  ::unlink((dir / "secure.sock").c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (dir / "secure.sock").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(unlisten.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setuid(kOtherUid) != 0 || ::listen(unlisten.get(), 1) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    int c = ::accept(unlisten.get(), nullptr, nullptr);
    char b;
    (void)!::read(c, &b, 1);
    ::_exit(0);
  }
  char b;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  bool not_roots = false;
  EXPECT_FALSE(secure_helper_connect(dir / "secure.sock", &not_roots));
  EXPECT_TRUE(not_roots);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  // No helper at all is not a warning.
  not_roots = true;
  EXPECT_FALSE(secure_helper_connect(tmp.path() / "none.sock", &not_roots));
  EXPECT_FALSE(not_roots);
}

}  // namespace
}  // namespace quelt
