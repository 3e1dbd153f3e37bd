// The private socket folder's checks, one listener per path across
// processes, stale sockets replaced, and each end's uid check, over real
// sockets (the tests run as root, so a child can take another uid).
#include "platform/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uid_t kNobody = 65534;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A socket file with nothing behind it, as a host that died leaves it.
void leave_stale_socket(const fs::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// The same folder whoever asks: the login manager's runtime folder of this
// user when it is there (XDG_RUNTIME_DIR, set or not, changes nothing),
// else a short folder of this user's own under /tmp, which always fits.
TEST(LocalSocketDir, TheRuntimeFolderWhenItIsThereElseTmpWhateverTheEnvironment) {
  TempDir run_user;
  const fs::path tmp = fs::path("/tmp") / ("quelt-" + std::to_string(::geteuid()));
  const fs::path mine = run_user / std::to_string(::geteuid());
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>("/elsewhere"), std::optional<std::string>("relative"),
        std::optional<std::string>()}) {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(local_socket_dir_under(run_user.path()), tmp) << "no runtime folder";
    EXPECT_EQ(local_socket_dir_other_under(run_user.path()), std::nullopt);
    fs::create_directory(mine);
    EXPECT_EQ(local_socket_dir_under(run_user.path()), mine / "quelt");
    EXPECT_EQ(local_socket_dir_other_under(run_user.path()), tmp) << "where a host started before it listens";
    fs::remove(mine);
  }
  // Another user's folder, or a link in its place, isn't this user's.
  fs::create_directory(run_user / "elsewhere");
  fs::create_directory_symlink(run_user / "elsewhere", mine);
  EXPECT_EQ(local_socket_dir_under(run_user.path()), tmp);
  fs::remove(mine);
  if (::geteuid() == 0) {
    fs::create_directory(mine);
    ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(local_socket_dir_under(run_user.path()), tmp);
  }
  // Too long a place for the longest name gives way to /tmp too.
  const fs::path deep = run_user / std::string(90, 'r');
  fs::create_directories(deep / std::to_string(::geteuid()));
  EXPECT_EQ(local_socket_dir_under(deep), tmp);
  EXPECT_LT((tmp / ("agent-" + std::string(64, 'f') + ".sock")).native().size(), sizeof(sockaddr_un::sun_path));
}

// A socket made in the fallback folder is reached: listen, connect.
TEST(LocalSocketDir, TheFallbackFolderIsMadeOwnerOnlyAndWorks) {
  TempDir run_user;
  const fs::path dir = local_socket_dir_under(run_user.path());
  ASSERT_TRUE(private_dir_ready(dir));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(PrivateDir, MadeOwnerOnlyAndRefusedWhenOthersCouldGetIn) {
  TempDir tmp;
  const fs::path made = tmp / "a" / "run";
  ASSERT_TRUE(private_dir_ready(made)) << private_dir_ready(made).message();
  EXPECT_EQ(mode_of(made), 0700u);

  struct Case {
    const char* name;
    void (*spoil)(const fs::path&);
    const char* says;
  };
  const Case cases[] = {
      {"group bits", [](const fs::path& p) { fs::permissions(p, fs::perms(0750)); }, "mode 0750"},
      {"other bits", [](const fs::path& p) { fs::permissions(p, fs::perms(0701)); }, "mode 0701"},
      {"other owner", [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0); },
       "belongs to another user"},
  };
  for (const auto& c : cases) {
    const fs::path dir = tmp / c.name;
    ASSERT_TRUE(private_dir_ready(dir));
    c.spoil(dir);
    auto r = private_dir_ready(dir);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.message().find(c.says), std::string::npos) << c.name << ": " << r.message();
  }
  // A link to a good folder is refused too: it could be pointed elsewhere.
  fs::create_directory_symlink(made, tmp / "link");
  auto linked = private_dir_ready(tmp / "link");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.message().find("is a link"), std::string::npos) << linked.message();
  std::ofstream(tmp / "file") << "x";
  EXPECT_FALSE(private_dir_ready(tmp / "file"));
}

TEST(LocalListen, OneHolderPerPathAndAStaleSocketReplaced) {
  TempDir tmp;
  const fs::path path = tmp / "run" / "quelt-test";
  ASSERT_TRUE(private_dir_ready(path.parent_path()));
  leave_stale_socket(path);
  EXPECT_TRUE(local_connect(path).absent);

  auto listener = local_listen(path);
  ASSERT_TRUE(listener) << listener.message();
  EXPECT_EQ(mode_of(path), 0600u);
  auto client = local_connect(path);
  ASSERT_TRUE(client.fd) << client.error;

  // Another process on the same path is refused, and the live socket stays.
  pid_t pid = testing::run_child([&] {
    auto second = local_listen(path);
    if (second) return 1;
    return second.message() == "create " + path.string() + ": another Quelt host serves this configuration folder" ? 0
                                                                                                                   : 2;
  });
  EXPECT_EQ(testing::wait_child(pid), 0);
  EXPECT_TRUE(local_connect(path).fd);
}

// What killed hosts left goes at the next start; what a running program
// holds, and what isn't one of ours, stays.
TEST(LocalSocketDir, TheSweepTakesOnlyWhatEndedProgramsLeft) {
  TempDir tmp;
  const fs::path dir = tmp / "run";
  ASSERT_TRUE(private_dir_ready(dir));
  // A killed host's socket and lock, as it leaves them.
  leave_stale_socket(dir / "quelt-dead");
  std::ofstream(dir / "quelt-dead.lock") << "";
  // A live listener (taken in a child: a lock this process held would be its own).
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t live = testing::run_child([&] {
    auto listener = local_listen(dir / "quelt-live");
    if (!listener) return 1;
    (void)!::write(ready[1], "r", 1);
    char c;
    return ::read(done[0], &c, 1) == 1 ? 0 : 2;
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // A socket without a lock beside it is no listener of ours.
  leave_stale_socket(dir / "other.sock");
  // A lock alone that an ended supervisor kept.
  std::ofstream(dir / "agent-0.lock") << "";

  EXPECT_EQ(local_socket_dir_sweep(dir), 2u);
  EXPECT_FALSE(fs::exists(dir / "agent-0.lock"));
  EXPECT_FALSE(fs::exists(dir / "quelt-dead"));
  EXPECT_FALSE(fs::exists(dir / "quelt-dead.lock"));
  EXPECT_TRUE(fs::exists(dir / "quelt-live"));
  EXPECT_TRUE(local_connect(dir / "quelt-live").fd) << "the live one still answers";
  EXPECT_TRUE(fs::exists(dir / "other.sock"));
  (void)!::write(done[1], "d", 1);
  EXPECT_EQ(testing::wait_child(live), 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(LocalListen, RefusesAPathTooLongForASocketAddressAndThingsInTheWay) {
  TempDir tmp;
  const fs::path dir = tmp / "run";
  ASSERT_TRUE(private_dir_ready(dir));
  const fs::path longer = dir / std::string(120, 'x');
  auto r = local_listen(longer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message().rfind("create " + longer.string() + ": the path is ", 0), 0u) << r.message();
  EXPECT_NE(r.message().find("longer than a socket address takes (107)"), std::string::npos) << r.message();
  auto c = local_connect(longer);
  EXPECT_FALSE(c.fd);
  EXPECT_FALSE(c.absent);

  std::ofstream(dir / "plain") << "x";
  auto blocked = local_listen(dir / "plain");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.message().find("isn't a socket"), std::string::npos) << blocked.message();
  EXPECT_TRUE(fs::exists(dir / "plain"));

  fs::permissions(dir, fs::perms(0755));
  EXPECT_FALSE(local_listen(dir / "q"));
}

TEST(LocalConnect, AbsentWithoutASocketAndRefusedWhenAnotherUserListens) {
  TempDir tmp;
  EXPECT_TRUE(local_connect(tmp / "none").absent);

  // Another user's listener in a folder open to it.
  fs::permissions(tmp.path(), fs::perms(0755));
  const fs::path open_dir = tmp / "open";
  fs::create_directory(open_dir);
  fs::permissions(open_dir, fs::perms(0777));
  const fs::path path = open_dir / "theirs";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
    (void)::write(ready[1], "r", 1);
    ::sleep(30);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  auto c = local_connect(path);
  EXPECT_FALSE(c.fd);
  EXPECT_FALSE(c.absent);
  EXPECT_EQ(c.error, "the socket " + path.string() + " isn't this user's Quelt");
  ::kill(pid, SIGKILL);
  testing::wait_child(pid);
}

}  // namespace
}  // namespace quelt
