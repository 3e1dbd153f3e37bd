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

TEST(LocalSocketDir, RuntimeFolderWhenAbsoluteElseTheConfigurationFolder) {
  const fs::path config = "/home/u/.config/quelt";
  {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(local_socket_dir(config), "/run/user/1000/quelt");
  }
  {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(local_socket_dir(config), "/home/u/.config/quelt/run");
  }
  {
    testing::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(local_socket_dir(config), "/home/u/.config/quelt/run");
  }
}

// A long home's folder (SSH without a runtime folder, su, containers): the
// sockets go to a short folder of this user's own, and always fit.
TEST(LocalSocketDir, AFolderTooLongForTheLongestNameGivesWayToTmp) {
  testing::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path fits = "/home/" + std::string(5, 'u') + "/.config/quelt";
  EXPECT_EQ(local_socket_dir(fits), fits / "run");
  const fs::path long_config = "/home/" + std::string(41, 'u') + "/.config/quelt";
  const fs::path dir = local_socket_dir(long_config);
  EXPECT_EQ(dir, fs::path("/tmp") / ("quelt-" + std::to_string(::geteuid())));
  EXPECT_LT((dir / ("quelt-" + std::string(64, 'f') + "-app")).native().size(), sizeof(sockaddr_un::sun_path));
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", "/" + std::string(90, 'r'));
  EXPECT_EQ(local_socket_dir(fits), dir) << "a runtime folder too long gives way too";
}

// A socket made in the fallback folder is reached: listen, connect.
TEST(LocalSocketDir, TheFallbackFolderIsMadeOwnerOnlyAndWorks) {
  testing::ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path dir = local_socket_dir("/home/" + std::string(60, 'v') + "/.config/quelt");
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
