// The supervisor's lock and request socket as the host's programs find them.
#include "platform/agent_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/local_socket.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A supervisor started before the login manager made this user's runtime
// folder keeps its lock and socket in /tmp: once the runtime folder is
// there, it is still found and still takes requests (an uninstall's stop).
TEST(AgentLink, ASupervisorOfTheOtherFolderIsFoundAndTold) {
  TempDir run_user;
  TempDir config;
  const fs::path early = local_socket_dir_under(run_user.path());
  ASSERT_TRUE(private_dir_ready(early));
  const fs::path lock_path = early / agent_lock_path(config.path()).filename();
  const fs::path socket_path = early / agent_socket_path(config.path()).filename();
  // What the test puts in the shared socket folder goes with it, whatever fails.
  struct Leave {
    fs::path lock, socket;
    ~Leave() {
      std::error_code ec;
      fs::remove(lock, ec);
      fs::remove(socket, ec);
      fs::remove(fs::path(socket) += ".lock", ec);
    }
  } leave{lock_path, socket_path};
  // Held as the supervisor, another process, holds it: on a file of its own.
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto listener = local_listen(socket_path);
  ASSERT_TRUE(listener) << listener.message();
  EXPECT_TRUE(agent_running_under(config.path(), run_user.path()));

  fs::create_directory(run_user / std::to_string(::geteuid()));
  ASSERT_NE(local_socket_dir_under(run_user.path()), early) << "the runtime folder is the socket folder now";
  EXPECT_TRUE(agent_running_under(config.path(), run_user.path()));
  ASSERT_TRUE(agent_signal_under(config.path(), kAgentStop, run_user.path()));
  const int conn = ::accept(listener->fd.get(), nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char request = 0;
  EXPECT_EQ(::read(conn, &request, 1), 1);
  EXPECT_EQ(request, kAgentStop);
  ::close(conn);

  local_listener_files_remove(socket_path);
  ::close(held);
  EXPECT_FALSE(agent_running_under(config.path(), run_user.path()));
  EXPECT_FALSE(agent_signal_under(config.path(), kAgentStop, run_user.path()));
}

}  // namespace
}  // namespace quelt
