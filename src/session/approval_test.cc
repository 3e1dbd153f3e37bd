#include "session/approval.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "session/viewers.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::session {
namespace {

using namespace std::chrono_literals;

// Runs approval_wait on a list on its own io_context thread.
class Waiting {
 public:
  Waiting(Approvals approvals, std::string who, std::chrono::milliseconds limit = 10s,
          std::function<bool()> gone = {}) {
    result_ = boost::asio::co_spawn(io_, approval_wait(std::move(approvals), std::move(who), limit, std::move(gone)),
                                    boost::asio::use_future);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Waiting() {
    io_.stop();
    thread_.join();
  }
  ApprovalOutcome get() {
    if (result_.wait_for(20s) != std::future_status::ready) std::abort();
    return result_.get();
  }

 private:
  boost::asio::io_context io_;
  std::future<ApprovalOutcome> result_;
  std::thread thread_;
};

uint64_t wait_listed(const Approvals& approvals, const std::string& who) {
  for (int i = 0; i < 1000; ++i) {
    for (const auto& p : approvals.pending()) {
      if (p.who == who) return p.id;
    }
    std::this_thread::sleep_for(5ms);
  }
  return 0;
}

TEST(Approval, AnsweredOnceThenTheRequestIsGone) {
  const quelt::testing::ScopedTestMode test_mode;  // no popup
  for (bool allow : {true, false}) {
    const std::string who = allow ? "Ann · guest" : "Bob · guest";
    Approvals approvals;
    Waiting w(approvals, who);
    uint64_t id = wait_listed(approvals, who);
    ASSERT_NE(id, 0u);
    auto listed = approvals.pending();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_GT(listed[0].since, 1'700'000'000u);
    EXPECT_TRUE(approvals.decide(id, allow));
    EXPECT_EQ(w.get(), allow ? ApprovalOutcome::Allowed : ApprovalOutcome::Denied);
    EXPECT_FALSE(approvals.decide(id, !allow));
    EXPECT_TRUE(approvals.pending().empty());
  }
}

TEST(Approval, NoAnswerIsUnansweredAndLeavesNothingListed) {
  const quelt::testing::ScopedTestMode test_mode;
  Approvals approvals;
  Waiting w(approvals, "Cy", 300ms);
  uint64_t id = wait_listed(approvals, "Cy");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(w.get(), ApprovalOutcome::Unanswered);
  EXPECT_TRUE(approvals.pending().empty());
  EXPECT_FALSE(approvals.decide(id, true));
}

TEST(Approval, AViewerThatLeftWithdrawsItsRequest) {
  const quelt::testing::ScopedTestMode test_mode;
  std::atomic<bool> gone{false};
  Approvals approvals;
  Waiting w(approvals, "Di", 10s, [&] { return gone.load(); });
  uint64_t id = wait_listed(approvals, "Di");
  ASSERT_NE(id, 0u);
  gone = true;
  EXPECT_EQ(w.get(), ApprovalOutcome::Unanswered);
  EXPECT_TRUE(approvals.pending().empty());
  EXPECT_FALSE(approvals.decide(id, true));
}

TEST(Approval, IdsComeFromTheViewerCounterInOrder) {
  const quelt::testing::ScopedTestMode test_mode;
  uint64_t first, second;
  uint64_t between;
  Approvals approvals;
  {
    Waiting a(approvals, "one");
    first = wait_listed(approvals, "one");
    between = viewer_id_next();
    Waiting b(approvals, "two");
    second = wait_listed(approvals, "two");
    EXPECT_EQ(approval_pending_json(approvals),
              "[{\"id\":" + std::to_string(first) + ",\"who\":\"one\",\"since\":" +
                  std::to_string(approvals.pending()[0].since) + "},{\"id\":" + std::to_string(second) +
                  ",\"who\":\"two\",\"since\":" + std::to_string(approvals.pending()[1].since) + "}]");
    approvals.decide(first, false);
    approvals.decide(second, false);
    a.get();
    b.get();
  }
  EXPECT_LT(first, between);
  EXPECT_LT(between, second);
}

TEST(ApprovalPopup, TheTextIsOneArgumentShownAsPlainText) {
  auto cmd = approval_popup_command("<b>Ann</b> $(reboot)\nwants to see and control this computer.");
  EXPECT_EQ(cmd.program, "zenity");
  ASSERT_FALSE(cmd.args.empty());
  EXPECT_EQ(cmd.args.front(), "--question");
  EXPECT_NE(std::find(cmd.args.begin(), cmd.args.end(), "--no-markup"), cmd.args.end());
  EXPECT_EQ(cmd.args.back(), "--text=<b>Ann</b> $(reboot)\nwants to see and control this computer.");
  EXPECT_GT(cmd.timeout, std::chrono::milliseconds(0));
}

TEST(ApprovalPopup, OnlyAPressedButtonAnswers) {
  struct Case {
    const char* what;
    std::string out;
    int exit_code, signal;
    bool timed_out;
    std::optional<bool> answer;
  };
  for (const auto& c : std::vector<Case>{{"Allow pressed", "Allow\n", 1, 0, false, true},
                                         {"Deny pressed", "Deny\n", 1, 0, false, false},
                                         {"window closed or Escape", "", 1, 0, false, std::nullopt},
                                         {"an exit status alone", "", 0, 0, false, std::nullopt},
                                         {"its own time limit", "", 5, 0, false, std::nullopt},
                                         {"failed", "", -1, 0, false, std::nullopt},
                                         {"something else said", "Maybe\n", 1, 0, false, std::nullopt},
                                         {"killed", "Allow\n", -1, 9, false, std::nullopt},
                                         {"over our limit", "Allow\n", 0, 0, true, std::nullopt}}) {
    ProcessOutput out;
    out.out = c.out;
    out.exit_code = c.exit_code;
    out.signal = c.signal;
    out.timed_out = c.timed_out;
    EXPECT_EQ(approval_popup_answer(out), c.answer) << c.what;
  }
}

// The real dialog program on an X server of the test's own: the keys a
// person would press, and what the popup makes of how the dialog ended.
TEST(ApprovalPopup, TheRealDialogTellsAClosedWindowFromDeny) {
  quelt::testing::Xvfb x("800x600x24");
  ASSERT_TRUE(x.ok()) << x.reason();
  // A session bus and a home of the test's own: without one the toolkit
  // starts a session bus on the display, and with it an accessibility bus
  // that outlives the test.
  quelt::testing::PrivateBus session(quelt::testing::PrivateBus::Stands::kSession);
  ASSERT_TRUE(session.running()) << session.reason();
  quelt::testing::TempDir home;
  struct Case {
    const char* keys;
    std::optional<bool> answer;
  };
  for (const auto& c : std::vector<Case>{{"Escape", std::nullopt}, {"Tab space", false}, {"Return", true}}) {
    auto cmd = approval_popup_command("Ann · guest\nwants to see and control this computer.");
    cmd.env.emplace_back("DISPLAY", x.display());
    for (auto& change : quelt::testing::home_env(home.path())) cmd.env.push_back(std::move(change));
    cmd.timeout = 30s;
    auto dialog = std::async(std::launch::async, [cmd] { return process_run(cmd); });
    // The dialog's window once it shows, then the keys to it.
    ProcessCommand press;
    press.program = "sh";
    press.args = {"-c",
                  "for i in $(seq 200); do w=$(xdotool search --onlyvisible --name '^Quelt$' 2>/dev/null | head -1);"
                  " [ -n \"$w\" ] && sleep 0.5 && exec xdotool windowfocus --sync \"$w\" key " +
                      std::string(c.keys) + "; sleep 0.1; done; exit 3"};
    press.env.emplace_back("DISPLAY", x.display());
    press.timeout = 30s;
    auto pressed = process_run(press);
    ASSERT_TRUE(pressed) << pressed.message();
    EXPECT_TRUE(pressed->success()) << c.keys << ": " << pressed->err;
    auto out = dialog.get();
    ASSERT_TRUE(out) << out.message();
    EXPECT_EQ(approval_popup_answer(*out), c.answer)
        << c.keys << ": printed " << out->out << ", status " << out->exit_code;
  }
}

// Outside test mode with a display, the dialog program runs with the text
// as one argument; its "Allow" answers the request.
TEST(ApprovalPopup, AFakeDialogOnPathAnswersTheRequest) {
  quelt::testing::TempDir dir;
  const auto args_file = dir / "args";
  {
    std::ofstream script(dir / "zenity");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_file.string()
           << "'\necho Allow\nexit 1\n";
  }
  std::filesystem::permissions(dir / "zenity", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  quelt::testing::ScopedEnv env_path("PATH", dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  quelt::testing::ScopedEnv display("DISPLAY", ":77");
  ASSERT_FALSE(test_mode_enabled());
  Approvals approvals;
  Waiting w(approvals, "Eve's laptop; rm -rf ~ · guest");
  EXPECT_EQ(w.get(), ApprovalOutcome::Allowed);
  EXPECT_TRUE(approvals.pending().empty());
  std::ifstream in(args_file);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("--text=Eve's laptop; rm -rf ~ · guest\nwants to see and control this computer.\n"),
            std::string::npos)
      << all;
}

TEST(ApprovalPopup, NothingRunsWithoutADisplay) {
  quelt::testing::TempDir dir;
  {
    std::ofstream script(dir / "zenity");
    script << "#!/bin/sh\nexit 0\n";
  }
  std::filesystem::permissions(dir / "zenity", std::filesystem::perms::owner_all);
  quelt::testing::ScopedEnv env_path("PATH", dir.path().string() + ":/usr/bin:/bin");
  quelt::testing::ScopedEnv display("DISPLAY", std::nullopt);
  quelt::testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  Waiting w(Approvals(), "Fay", 400ms);
  EXPECT_EQ(w.get(), ApprovalOutcome::Unanswered);
}

}  // namespace
}  // namespace quelt::session
