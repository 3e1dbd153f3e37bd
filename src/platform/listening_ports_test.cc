#include "platform/listening_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

namespace quelt {
namespace {

// A socket of this process bound to a free loopback port; listening or not.
struct Socket {
  Socket(int family, bool listen) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&ss), len), 0);
    if (listen) {
      EXPECT_EQ(::listen(fd, 1), 0);
    }
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Socket() { ::close(fd); }
  int fd;
  uint16_t port = 0;
};

TEST(ListeningPorts, OnlyTheProcesssListeningSocketsOfBothFamilies) {
  Socket v4(AF_INET, true), v6(AF_INET6, true), bound_only(AF_INET, false);
  const auto ports = process_listening_tcp_ports(::getpid());
  EXPECT_TRUE(ports.contains(v4.port));
  EXPECT_TRUE(ports.contains(v6.port));
  EXPECT_FALSE(ports.contains(bound_only.port));
  // Another process's sockets are not ours: a child that listens on nothing.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(v4.fd);
    ::close(v6.fd);
    ::pause();
    ::_exit(0);
  }
  // Its inherited descriptors are gone once it has closed them; wait for that.
  std::set<uint16_t> theirs = {v4.port};
  for (int i = 0; i < 200 && theirs.contains(v4.port); ++i) {
    ::usleep(10'000);
    theirs = process_listening_tcp_ports(child);
  }
  EXPECT_FALSE(theirs.contains(v4.port));
  EXPECT_FALSE(theirs.contains(v6.port));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(process_listening_tcp_ports(999'999'999).empty());
}

}  // namespace
}  // namespace quelt
