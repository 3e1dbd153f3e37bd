#include "testing/free_port.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace quelt::testing {
namespace {

// A port one test process claimed is never handed out by another while it
// lives, and is free again once it ended.
TEST(FreePort, AClaimHoldsAcrossProcessesUntilItsProcessEnds) {
  const uint16_t port = free_port(SOCK_DGRAM);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const bool claimed = port_claim(SOCK_DGRAM, static_cast<uint16_t>(port + 1));
    char c = claimed ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(port_claim(SOCK_DGRAM, static_cast<uint16_t>(port + 1))) << "held by the other process";
  EXPECT_FALSE(port_claim(SOCK_DGRAM, port)) << "held by this one since free_port gave it";
  EXPECT_TRUE(port_claim(SOCK_STREAM, static_cast<uint16_t>(port + 1))) << "a TCP port is another claim";
  (void)!::write(done[1], &c, 1);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(port_claim(SOCK_DGRAM, static_cast<uint16_t>(port + 1))) << "free once its process ended";
}

}  // namespace
}  // namespace quelt::testing
