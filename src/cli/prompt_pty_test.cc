// The prompts on a real terminal: a small program runs one prompt in a
// pseudo terminal, keys are typed into it, and what it drew is read back
// through a VT100 screen (libvterm). The terminal's mode and the cursor must
// come back however the prompt ends, a signal while keys are raw included.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/pty.h"
#include "testing/build_program.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

constexpr int kRows = 24;
constexpr int kCols = 80;

class PromptRun {
 public:
  explicit PromptRun(std::vector<std::string> args, std::vector<std::string> more_env = {}) {
    PtyCommand c;
    c.program = quelt::testing::build_program("src/cli/prompt_program");
    c.args = std::move(args);
    c.environment = {"LANG=C.UTF-8", "TERM=xterm-256color", "PATH=/usr/bin:/bin"};
    for (auto& v : more_env) {
      const std::string key = v.substr(0, v.find('=') + 1);
      std::erase_if(c.environment, [&](const std::string& e) { return e.starts_with(key); });
      c.environment.push_back(std::move(v));
    }
    c.size = {static_cast<uint16_t>(kCols), static_cast<uint16_t>(kRows)};
    auto child = pty_spawn(c);
    EXPECT_TRUE(child.ok()) << child.message();
    if (child) child_ = std::move(*child);
    vt_ = vterm_new(kRows, kCols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~PromptRun() {
    if (child_.pid > 0 && !reaped_) {
      ::kill(child_.pid, SIGKILL);
      ::waitpid(child_.pid, nullptr, 0);
    }
    vterm_free(vt_);
  }

  // Reads what the program drew until `needle` shows in the raw output.
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (raw_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(50);
    }
    return true;
  }
  void pump(int ms) {
    pollfd p{child_.master.get(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buf[4096];
    ssize_t n = ::read(child_.master.get(), buf, sizeof buf);
    if (n <= 0) return;
    raw_.append(buf, static_cast<size_t>(n));
    vterm_input_write(vt_, buf, static_cast<size_t>(n));
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(child_.master.get(), keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The program's exit code, or 128 + the signal that ended it.
  int finish() {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      pump(10);
      if (::waitpid(child_.pid, &status, WNOHANG) == child_.pid) {
        reaped_ = true;
        pump(50);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  std::string screen() {
    std::string text;
    for (int r = 0; r < kRows; ++r) {
      std::string line(kCols * 4, '\0');
      size_t n = vterm_screen_get_text(screen_, line.data(), line.size(), VTermRect{r, r + 1, 0, kCols});
      line.resize(n);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line + "\n";
    }
    return text;
  }
  // The last word on the cursor: shown unless the program hid it last.
  bool cursor_shown() const {
    size_t hide = raw_.rfind("\x1b[?25l");
    size_t show = raw_.rfind("\x1b[?25h");
    return hide == std::string::npos || (show != std::string::npos && show > hide);
  }
  // Line editing and echo as a shell expects them.
  bool terminal_cooked() const {
    termios t{};
    if (::tcgetattr(child_.master.get(), &t) != 0) return false;
    return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0 && (t.c_lflag & ISIG) != 0;
  }
  pid_t pid() const { return child_.pid; }
  const std::string& raw() const { return raw_; }

 private:
  PtyChild child_;
  bool reaped_ = false;
  VTerm* vt_;
  VTermScreen* screen_;
  std::string raw_;
};

constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";

TEST(PromptPty, SelectStopsAtTheEndsAndChooses) {
  struct Case {
    std::string count;
    std::vector<std::string> keys;
    std::string chosen;
  };
  const Case cases[] = {
      {"3", {kDown, kDown, kDown, "\r"}, "Gamma"},  // no wrapping at the last
      {"3", {kUp, "\r"}, "Alpha"},                  // nor at the first
      {"3", {"j", "l", "k", "\r"}, "Beta"},
      {"1", {kUp, kDown, "\r"}, "Alpha"},  // one item stays current
  };
  for (const auto& c : cases) {
    PromptRun run({"select", c.count});
    ASSERT_TRUE(run.wait_for("Alpha")) << run.raw();
    EXPECT_FALSE(run.cursor_shown());
    for (const auto& k : c.keys) {
      run.type(k);
      run.pump(30);
    }
    ASSERT_TRUE(run.wait_for("result: ")) << run.raw();
    EXPECT_EQ(run.finish(), 0);
    const std::string screen = run.screen();
    EXPECT_NE(screen.find("◇  Pick one\n│  " + c.chosen + "\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("result: " + c.chosen), std::string::npos) << screen;
    EXPECT_TRUE(run.cursor_shown());
    EXPECT_TRUE(run.terminal_cooked());
  }
}

TEST(PromptPty, EscCancelsAndShowsTheCursorAgain) {
  for (std::vector<std::string> args : {std::vector<std::string>{"select", "3"}, {"confirm", "yes"}}) {
    PromptRun run(args);
    ASSERT_TRUE(run.wait_for(args[0] == "select" ? "Gamma" : "No")) << run.raw();
    run.type(kDown);
    run.pump(50);
    run.type("\x1b");
    ASSERT_TRUE(run.wait_for("error: cancelled")) << run.raw();
    EXPECT_EQ(run.finish(), 1);
    EXPECT_TRUE(run.cursor_shown()) << args[0];
    EXPECT_TRUE(run.terminal_cooked()) << args[0];
    EXPECT_NE(run.screen().find("Cancelled"), std::string::npos) << run.screen();
  }
}

TEST(PromptPty, YesNoKeys) {
  struct Case {
    std::string preselected;
    std::string keys;
    std::string answer;
  };
  const Case cases[] = {
      {"yes", "\r", "yes"}, {"no", "\r", "no"}, {"yes", "n", "no"}, {"no", "Y", "yes"}, {"yes", "\x1b[C\r", "no"},
  };
  for (const auto& c : cases) {
    PromptRun run({"confirm", c.preselected});
    ASSERT_TRUE(run.wait_for("No")) << run.raw();
    run.type(c.keys);
    ASSERT_TRUE(run.wait_for("result: ")) << run.raw();
    EXPECT_EQ(run.finish(), 0);
    EXPECT_NE(run.screen().find("result: " + c.answer), std::string::npos) << run.screen();
  }
}

TEST(PromptPty, HiddenEntryShowsBulletsAndTheRuleUntilCorrected) {
  PromptRun run({"hidden"});
  ASSERT_TRUE(run.wait_for("New access token")) << run.raw();
  run.type("short\r");
  ASSERT_TRUE(run.wait_for("use at least 12 characters")) << run.raw();
  std::string screen = run.screen();
  EXPECT_NE(screen.find("│  •••••\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("short"), std::string::npos) << screen;
  run.type("-and-long\r");
  ASSERT_TRUE(run.wait_for("result: ")) << run.raw();
  EXPECT_EQ(run.finish(), 0);
  screen = run.screen();
  EXPECT_NE(screen.find("result: short-and-long"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("use at least"), std::string::npos) << screen;  // gone once corrected
  // Nothing but the result line ever carried the text.
  EXPECT_EQ(run.raw().find("short"), run.raw().find("result: short") + 8) << run.raw();
  EXPECT_TRUE(run.terminal_cooked());
}

TEST(PromptPty, StandardErrorToAFileFailsBeforeDrawing) {
  testing::TempDir tmp;
  const auto file = tmp / "stderr.txt";
  PromptRun run({"select", "3", "--stderr", file.string()});
  ASSERT_TRUE(run.wait_for("error: ")) << run.raw();
  EXPECT_EQ(run.finish(), 1);
  EXPECT_NE(run.raw().find("error: not connected"), std::string::npos) << run.raw();
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "");
  EXPECT_EQ(run.raw().find("Alpha"), std::string::npos);
}

TEST(PromptPty, ASignalWhileKeysAreRawGivesTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP}) {
    PromptRun run({"select", "3"});
    ASSERT_TRUE(run.wait_for("Gamma")) << run.raw();
    EXPECT_FALSE(run.terminal_cooked());
    EXPECT_FALSE(run.cursor_shown());
    ASSERT_EQ(::kill(run.pid(), sig), 0);
    EXPECT_EQ(run.finish(), 128 + sig);
    EXPECT_TRUE(run.terminal_cooked()) << sig;
    EXPECT_TRUE(run.cursor_shown()) << sig;
  }
}

TEST(PromptPty, AnIgnoredHangupEndsNothing) {
  PromptRun run({"--ignore-hup", "select", "3"});
  ASSERT_TRUE(run.wait_for("Gamma")) << run.raw();
  ASSERT_EQ(::kill(run.pid(), SIGHUP), 0);
  run.pump(200);
  EXPECT_FALSE(run.terminal_cooked());  // still choosing
  run.type(kDown);
  run.type("\r");
  ASSERT_TRUE(run.wait_for("result: ")) << run.raw();
  EXPECT_EQ(run.finish(), 0);
  EXPECT_NE(run.screen().find("result: Beta"), std::string::npos) << run.screen();
  EXPECT_TRUE(run.terminal_cooked());
}

TEST(PromptPty, ASignalWhileTheSpinnerTurnsShowsTheCursorAgain) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    PromptRun run({"spinner", "30000"});
    ASSERT_TRUE(run.wait_for("Starting Quelt")) << run.raw();
    EXPECT_FALSE(run.cursor_shown());
    ASSERT_EQ(::kill(run.pid(), sig), 0);
    EXPECT_EQ(run.finish(), 128 + sig);
    EXPECT_TRUE(run.cursor_shown()) << sig;
    EXPECT_TRUE(run.terminal_cooked()) << sig;
  }
}

TEST(PromptPty, SpinnerEndsWithItsLine) {
  PromptRun run({"spinner"});
  ASSERT_TRUE(run.wait_for("result: stopped")) << run.raw();
  EXPECT_EQ(run.finish(), 0);
  EXPECT_NE(run.raw().find("Starting Quelt"), std::string::npos);
  EXPECT_NE(run.screen().find("◆  Quelt is running"), std::string::npos) << run.screen();
  EXPECT_TRUE(run.cursor_shown());
}

TEST(PromptPty, AddressesAreCyanAndCommandsBoldOnlyWhereColoursAreTaken) {
  struct Case {
    std::vector<std::string> env;
    bool coloured;
  } cases[] = {{{}, true}, {{"NO_COLOR=1"}, false}, {{"NO_COLOR="}, true}, {{"TERM=dumb"}, false}};
  for (const auto& c : cases) {
    PromptRun run({"styled"}, c.env);
    ASSERT_TRUE(run.wait_for("result: styled")) << run.raw();
    const std::string& raw = run.raw();
    const bool cyan = raw.find("\x1b[36mhttp://localhost:8080/\x1b[39m") != std::string::npos;
    const bool bold = raw.find("\x1b[1mquelt link\x1b[22m") != std::string::npos;
    EXPECT_EQ(cyan, c.coloured) << raw;
    EXPECT_EQ(bold, c.coloured) << raw;
    if (!c.coloured) {
      EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
    }
    EXPECT_NE(raw.find("Open http://localhost:8080/ or run quelt link.") != std::string::npos, c.coloured) << raw;
    EXPECT_EQ(run.finish(), 0);
  }
}

}  // namespace
}  // namespace quelt
