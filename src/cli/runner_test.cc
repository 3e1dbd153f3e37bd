#include "cli/runner.h"

#include <gtest/gtest.h>

namespace quelt::cli {
namespace {

TEST(Runner, NoSubcommandStartsTheHostWithTheOptions) {
  Args args;
  args.http_port = 9000;
  args.test = true;
  int calls = 0;
  auto r = cli_run(args, [&](const Args& a) -> Result<void> {
    ++calls;
    EXPECT_EQ(a.http_port, 9000);
    EXPECT_TRUE(a.test);
    return make_error("bind failed");
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "bind failed");  // returned unchanged
}

TEST(Runner, SubcommandsNeverStartTheHost) {
  auto refuse = [](const Args&) -> Result<void> {
    ADD_FAILURE() << "host started";
    return {};
  };
  Args status;
  status.command = cmd::Status{};
  auto r = cli_run(status, refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "`quelt status` is not available yet in this build");

  Args app_link;
  cmd::Link figma;
  figma.app = "Figma";
  app_link.command = figma;
  r = cli_run(app_link, refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "App links work on a Mac for now.");

  // --list wins over --app.
  Args list;
  cmd::Link listing;
  listing.list = true;
  listing.app = "";
  list.command = listing;
  r = cli_run(list, refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "`quelt link` is not available yet in this build");
}

TEST(Runner, TheSelfTestRunsWithItsTargetAndToken) {
  Args selftest;
  selftest.command = cmd::ViewerSelftest{"not a computer at all", "token"};
  auto r = cli_run(selftest, [](const Args&) -> Result<void> {
    ADD_FAILURE() << "host started";
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "\"not a computer at all\" names no computer to connect to");
}

TEST(Runner, ErrorReport) {
  EXPECT_EQ(error_report("no host"), "Error: no host\n");
  EXPECT_EQ(error_report("no host", {"pipe closed"}), "Error: no host\n\nCaused by:\n    pipe closed\n");
  EXPECT_EQ(error_report("no host", {"pipe closed", "refused"}),
            "Error: no host\n\nCaused by:\n    0: pipe closed\n    1: refused\n");
}

}  // namespace
}  // namespace quelt::cli
