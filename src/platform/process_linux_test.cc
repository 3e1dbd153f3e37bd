#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

ProcessCommand cmd(std::string program, std::vector<std::string> args) {
  ProcessCommand c;
  c.program = std::move(program);
  c.args = std::move(args);
  return c;
}

TEST(ProcessRun, ArgumentsReachTheChildUnchangedWithoutAShell) {
  // Each of these would change what a shell line does.
  std::vector<std::string> args = {"a b", "$(touch x)", "'q'", "semi;colon", "", "*"};
  auto c = cmd("printf", {"[%s]\\n"});
  c.args.insert(c.args.end(), args.begin(), args.end());
  auto r = process_run(c);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "[a b]\n[$(touch x)]\n['q']\n[semi;colon]\n[]\n[*]\n");
  EXPECT_EQ(r->err, "");
}

TEST(ProcessRun, ReportsExitCodeAndSeparatesStreams) {
  auto r = process_run(cmd("sh", {"-c", "echo out; echo err >&2; exit 7"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(ProcessRun, ReportsTheEndingSignal) {
  auto r = process_run(cmd("sh", {"-c", "kill -TERM $$"}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_FALSE(r->success());
}

TEST(ProcessRun, FeedsLargeInputWhileReadingOutput) {
  // Larger than a pipe buffer both ways, so a runner that writes all input
  // before reading any output would dead-lock.
  std::string input;
  for (int i = 0; i < 200000; ++i) input += static_cast<char>('a' + i % 26);
  auto c = cmd("cat", {});
  c.input = input;
  auto r = process_run(c);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, input);
}

TEST(ProcessRun, WithoutInputTheChildReadsEndOfFile) {
  auto r = process_run(cmd("cat", {}));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "");
}

TEST(ProcessRun, ChildThatIgnoresItsInputDoesNotHurtTheRunner) {
  auto c = cmd("true", {});
  c.input = std::string(1 << 20, 'x');
  auto r = process_run(c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0);
}

TEST(ProcessRun, TimeOutKillsTheChildAndWhatItStarted) {
  auto c = cmd("sh", {"-c", "echo started; sleep 30 & sleep 30; echo never"});
  c.timeout = 300ms;
  auto began = std::chrono::steady_clock::now();
  auto r = process_run(c);
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, "started\n");
  EXPECT_LT(took, 5s);
}

TEST(ProcessRun, FinishedChildIsNotReportedAsTimedOut) {
  auto c = cmd("echo", {"hi"});
  c.timeout = 10s;
  auto r = process_run(c);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "hi\n");
}

TEST(ProcessRun, BackgroundChildKeepingThePipeDoesNotHoldTheRunner) {
  auto began = std::chrono::steady_clock::now();
  auto r = process_run(cmd("sh", {"-c", "sleep 5 & echo done"}));
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "done\n");
  EXPECT_LT(took, 3s);
}

TEST(ProcessRun, MissingProgramIsAnError) {
  auto r = process_run(cmd("quelt-no-such-program-here", {}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "couldn't run quelt-no-such-program-here: No such file or directory");
}

TEST(ProcessRun, FolderAndEnvironmentChanges) {
  testing::TempDir dir;
  testing::ScopedEnv keep("QUELT_PROCESS_GONE", "present");
  auto c = cmd("sh", {"-c", "pwd; printf '%s|%s' \"$QUELT_PROCESS_SET\" \"${QUELT_PROCESS_GONE-unset}\""});
  c.cwd = dir.path();
  c.env = {{"QUELT_PROCESS_SET", "value with spaces"}, {"QUELT_PROCESS_GONE", std::nullopt}};
  auto r = process_run(c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, std::filesystem::canonical(dir.path()).string() + "\nvalue with spaces|unset");
}

TEST(ProcessRun, ProgramFoundOnPath) {
  testing::TempDir dir;
  auto fake = dir / "quelt-fake-tool";
  {
    std::FILE* f = std::fopen(fake.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\necho \"fake $#: $1\"\n", f);
    std::fclose(f);
  }
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  testing::ScopedEnv path("PATH", dir.path().string() + ":" + (old_path ? old_path : ""));
  auto r = process_run(cmd("quelt-fake-tool", {"one two"}));
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->out, "fake 1: one two\n");
}

TEST(ProcessRun, OutputBeyondTheLimitIsDropped) {
  auto c = cmd("head", {"-c", "1000000", "/dev/zero"});
  c.output_limit = 4096;
  auto r = process_run(c);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out.size(), 4096u);
}

TEST(ProcessRun, APassedDescriptorArrivesAsThreeAndNothingElseLeaks) {
  // Both ways of starting a child; the descriptor may itself be 3 here.
  for (bool tied : {false, true}) {
    for (bool at_three : {false, true}) {
      int p[2];
      ASSERT_EQ(::pipe(p), 0);  // neither end close-on-exec: the runner must close what isn't passed
      int w = p[1];
      if (at_three && p[0] == 3) {
        p[0] = ::fcntl(3, F_DUPFD, 10);
        ::close(3);
      }
      if (at_three && w != 3) {
        ASSERT_EQ(::dup2(w, 3), 3);
        ::close(w);
        w = 3;
      }
      auto c = cmd("sh", {"-c", "echo passed >&3; ls /proc/$$/fd"});
      c.pass_fd = w;
      c.die_with_parent = tied;
      if (tied) c.program = "/bin/sh";
      auto r = process_run(c);
      ::close(w);
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_TRUE(r->success()) << r->err;
      char got[16] = {};
      EXPECT_EQ(::read(p[0], got, sizeof got), 7) << "tied " << tied << " at 3 " << at_three;
      EXPECT_EQ(std::string(got), "passed\n");
      ::close(p[0]);
      // The shell holds its standard three and the passed one, no more.
      EXPECT_EQ(r->out, "0\n1\n2\n3\n") << "tied " << tied << " at 3 " << at_three;
    }
  }
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(ProcessStart, TiedChildLeadsItsGroupAndDiesWithItsParent) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // A middle process starts the child and then ends without waiting for it.
  const pid_t middle = testing::run_child([&] {
    ProcessCommand c;
    c.program = "/bin/sleep";
    c.args = {"30"};
    c.die_with_parent = true;
    auto child = process_start(c, {ChildStdio::kPipe, ChildStdio::kPipe, ChildStdio::kPipe});
    if (!child) return 2;
    const pid_t pid = child->release();
    if (::getpgid(pid) != pid) return 3;
    [[maybe_unused]] auto n = ::write(report[1], &pid, sizeof pid);
    return 0;
  });
  ::close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(middle, &status, 0), middle);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (alive(child) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(alive(child));
}

TEST(ProcessStart, TiedChildThatCannotStartIsAnError) {
  ProcessCommand c;
  c.program = "/nonexistent/program";
  c.die_with_parent = true;
  auto child = process_start(c, {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.message(), "couldn't run /nonexistent/program: No such file or directory");
}

}  // namespace
}  // namespace quelt
