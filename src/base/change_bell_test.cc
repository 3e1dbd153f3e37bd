#include "base/change_bell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace quelt {
namespace {

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    out = UniqueFd(fds[0]);
    in = UniqueFd(fds[1]);
  }
  void put() { ASSERT_EQ(::write(in.get(), "x", 1), 1); }
  void drain() {
    char buf[64];
    while (::read(out.get(), buf, sizeof buf) > 0) {
    }
  }
  UniqueFd out, in;
};

BellWatch watch_of(Pipe& p) { return BellWatch(UniqueFd(::dup(p.out.get())), EPOLLIN); }

TEST(ChangeBell, RingsWhileReadyAndOnceAtTheStart) {
  Pipe p;
  BellWatch w = watch_of(p);
  EXPECT_TRUE(w.rang()) << "first call";
  EXPECT_FALSE(w.rang());
  p.put();
  EXPECT_TRUE(w.rang());
  EXPECT_TRUE(w.rang()) << "not read yet";
  p.drain();
  EXPECT_FALSE(w.rang());
}

// A pass looks once: what becomes ready after its look shows at the next
// pass, and a mark left for a watch not asked in a pass stays for it.
TEST(ChangeBell, OneLookAPassAndNoMarkLost) {
  Pipe a, b;
  BellWatch wa = watch_of(a), wb = watch_of(b);
  (void)wa.rang();
  (void)wb.rang();
  {
    ChangeBell::Pass pass;
    EXPECT_FALSE(wa.rang());
    b.put();
    EXPECT_FALSE(wb.rang()) << "after the pass's look";
    {
      ChangeBell::Pass inner;  // part of the outer pass
      EXPECT_FALSE(wb.rang());
    }
  }
  {
    ChangeBell::Pass pass;
    a.put();
    EXPECT_TRUE(wb.rang());
    EXPECT_TRUE(wa.rang()) << "readable at this pass's look";
  }
  a.drain();
  b.drain();
  EXPECT_FALSE(wa.rang());
  EXPECT_FALSE(wb.rang());
}

// More ready watches than one look's batch: the look ends (ready ones stay
// ready until read, so looking until a batch comes back short never would)
// and every one of them rang.
TEST(ChangeBell, ALookOverManyReadyWatchesEndsAndMarksThemAll) {
  std::vector<Pipe> pipes(150);
  std::vector<BellWatch> watches;
  for (auto& p : pipes) watches.push_back(watch_of(p));
  for (auto& w : watches) (void)w.rang();
  for (auto& p : pipes) p.put();
  ChangeBell::Pass pass;
  for (auto& w : watches) EXPECT_TRUE(w.rang());
  for (auto& p : pipes) p.drain();
}

TEST(ChangeBell, WhatTheBellCantTakeAlwaysRings) {
  BellWatch none;
  EXPECT_TRUE(none.rang());
  BellWatch bad(UniqueFd(-1), EPOLLIN);
  EXPECT_TRUE(bad.rang());
  EXPECT_TRUE(bad.rang());
  // A regular file can't be polled by epoll.
  BellWatch file(UniqueFd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)), EPOLLIN);
  EXPECT_TRUE(file.rang());
  EXPECT_TRUE(file.rang());
}

// The kernel's host name file tells each rename once, to whichever look
// comes first: the mark keeps it for its own watch. The rename happens in a
// child's own name space (root only), which the file tells of too.
TEST(ChangeBell, AOneTimeEventSeenForAnotherWatchIsKept) {
  BellWatch name(UniqueFd(::open("/proc/sys/kernel/hostname", O_RDONLY | O_CLOEXEC)), EPOLLPRI);
  Pipe p;
  BellWatch other = watch_of(p);
  (void)name.rang();
  (void)other.rang();
  EXPECT_FALSE(name.rang());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWUTS) != 0) ::_exit(77);
    ::_exit(::sethostname("bell-test", 9) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no UTS name space here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(other.rang()) << "its look took the name's event";
  EXPECT_TRUE(name.rang());
  EXPECT_FALSE(name.rang());
}

}  // namespace
}  // namespace quelt
