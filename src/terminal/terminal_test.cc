// The terminal for real: the user's shell in a pseudo terminal, its output
// read through a VT100 screen (libvterm), its exit, resizes seen by the
// shell, and closes that leave no process of its session behind.
#include "terminal/terminal.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "platform/pty.h"
#include "terminal/shell_threads.h"
#include "testing/temp_dir.h"

namespace quelt::terminal {
namespace {

using namespace std::chrono_literals;
using messages::ClientTerm;
namespace term = messages::term;

// The viewer's side: every message the terminal sent, its output joined
// and drawn on a screen of the terminal's size.
class Viewer : public std::enable_shared_from_this<Viewer> {
 public:
  Viewer(int rows, int cols) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Viewer() { vterm_free(vt_); }

  // Holds the viewer, as the reader may send after the test let go of it.
  TermSink sink() {
    return [this, self = shared_from_this()](messages::ServerMsg msg) {
      std::lock_guard lock(mu_);
      ++messages_;
      if (refuse_) {
        ++refused_;
        return false;
      }
      auto* t = std::get_if<messages::ServerTerm>(&msg);
      if (t == nullptr) {
        ADD_FAILURE() << "not a term message";
      } else if (auto* out = std::get_if<term::Output>(t)) {
        auto bytes = base64::decode_canonical(out->data);
        EXPECT_TRUE(bytes.has_value());
        EXPECT_LE(bytes->size(), messages::kTermOutputMaxBytes);
        EXPECT_FALSE(bytes->empty());
        raw_ += *bytes;
        shells_.push_back(out->shell);
        vterm_input_write(vt_, bytes->data(), bytes->size());
      } else {
        exits_.push_back(std::get<term::Exit>(*t));
      }
      return true;
    };
  }

  // Polls `pred`, which takes the viewer's lock itself.
  template <class Pred>
  static bool wait_for(Pred pred, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool wait_raw(const std::string& text) {
    return wait_for([&] { return raw().find(text) != std::string::npos; });
  }
  bool wait_refused() {
    return wait_for([&] { return refused_count() >= 1; });
  }
  bool wait_exits(size_t n) {
    return wait_for([&] { return exits().size() >= n; });
  }
  // A screen row, trailing blanks left out.
  bool screen_has_row(const std::string& text) {
    std::lock_guard lock(mu_);
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    for (int r = 0; r < rows; ++r) {
      std::string line(static_cast<size_t>(cols) * 4, '\0');
      size_t n = vterm_screen_get_text(screen_, line.data(), line.size(), VTermRect{r, r + 1, 0, cols});
      line.resize(n);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line == text) return true;
    }
    return false;
  }
  std::string raw() {
    std::lock_guard lock(mu_);
    return raw_;
  }
  std::vector<term::Exit> exits() {
    std::lock_guard lock(mu_);
    return exits_;
  }
  std::vector<uint64_t> shells() {
    std::lock_guard lock(mu_);
    return shells_;
  }
  size_t refused_count() {
    std::lock_guard lock(mu_);
    return refused_;
  }
  void refuse() {
    std::lock_guard lock(mu_);
    refuse_ = true;
  }

 private:
  std::mutex mu_;
  VTerm* vt_;
  VTermScreen* screen_;
  std::string raw_;
  std::vector<uint64_t> shells_;
  std::vector<term::Exit> exits_;
  size_t messages_ = 0;
  size_t refused_ = 0;
  bool refuse_ = false;
};

ClientTerm open_req(uint16_t cols, uint16_t rows, uint64_t shell = 0) { return term::Open{cols, rows, shell}; }
ClientTerm type(const std::string& text) { return term::Input{base64::encode(text)}; }

// No process left whose session or process group the shell led.
bool session_gone(pid_t leader, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pty_session_members(leader).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The shell starts in a home of its own, so the user's start-up files and
// history are neither read nor written. Output is read on two threads of
// the test's own, as on the host's runtime; at the end every reader must
// have ended, or the threads are never joined and the test times out.
class Terminal : public ::testing::Test {
 protected:
  Terminal() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Terminal() override {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  boost::asio::any_io_executor reader() { return io_.get_executor(); }

  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_{
      boost::asio::make_work_guard(io_)};
  std::vector<std::thread> threads_;
};

TEST_F(Terminal, TypedCommandsShowOnTheScreenAndTheExitCodeComesBack) {
  auto viewer = std::make_shared<Viewer>(24, 80);
  TerminalSlot slot;
  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24, 7), viewer->sink(), reader()).ok());
  ASSERT_TRUE(slot.is_open());
  pid_t pid = *slot.shell_pid();
  auto typed = std::chrono::steady_clock::now();
  ASSERT_TRUE(terminal_handle(slot, type("echo hi; exit 3\r"), viewer->sink(), reader()).ok());
  ASSERT_TRUE(viewer->wait_exits(1)) << viewer->raw();
  // The terminal is closed 100 ms after the shell's end, and only then is
  // the end sent.
  EXPECT_GE(std::chrono::steady_clock::now() - typed, 100ms);
  EXPECT_TRUE(viewer->screen_has_row("hi")) << viewer->raw();
  auto exits = viewer->exits();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].code, 3);
  EXPECT_EQ(exits[0].shell, 7u);
  for (uint64_t s : viewer->shells()) EXPECT_EQ(s, 7u);

  // The slot stays open until closed; typing fails, resizing does nothing.
  ASSERT_TRUE(slot.is_open());
  auto late = terminal_handle(slot, type("echo late\r"), viewer->sink(), reader());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.message(), "Broken pipe");
  EXPECT_TRUE(terminal_handle(slot, term::Resize{100, 30}, viewer->sink(), reader()).ok());
  EXPECT_TRUE(terminal_handle(slot, term::Close{}, viewer->sink(), reader()).ok());
  EXPECT_FALSE(slot.is_open());
  EXPECT_TRUE(session_gone(pid));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(viewer->exits().size(), 1u);
}

// Output far past one message's bound arrives whole and in order: a flood
// is taken in pieces as the terminal has it ready, each within the bound.
TEST_F(Terminal, LongOutputArrivesWholeAndInOrder) {
  auto viewer = std::make_shared<Viewer>(24, 80);
  TerminalSlot slot;
  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24), viewer->sink(), reader()).ok());
  ASSERT_TRUE(terminal_handle(slot, type("seq 1 60000; exit\r"), viewer->sink(), reader()).ok());
  ASSERT_TRUE(viewer->wait_exits(1)) << viewer->raw().size();
  std::string expected;
  for (int i = 1; i <= 60000; ++i) expected += std::to_string(i) + "\r\n";
  const std::string raw = viewer->raw();
  EXPECT_NE(raw.find(expected), std::string::npos) << raw.size();
}

// Output written a byte at a time is read in short pieces that go out as
// they come, cutting characters of two, three and four bytes between
// messages: joined, the viewer still has every byte in order.
TEST_F(Terminal, OutputInBytesCutThroughCharactersArrivesWhole) {
  auto viewer = std::make_shared<Viewer>(24, 80);
  TerminalSlot slot;
  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24), viewer->sink(), reader()).ok());
  ASSERT_TRUE(terminal_handle(slot,
                              type("printf '\\303\\251\\342\\202\\254\\360\\235\\204\\236-%s\\n' $(seq 1 300)"
                                   " | dd bs=1 status=none; exit\r"),
                              viewer->sink(), reader())
                  .ok());
  ASSERT_TRUE(viewer->wait_exits(1)) << viewer->raw().size();
  std::string expected;
  for (int i = 1; i <= 300; ++i) expected += "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e-" + std::to_string(i) + "\r\n";
  const std::string raw = viewer->raw();
  EXPECT_NE(raw.find(expected), std::string::npos) << raw.size();
}

TEST_F(Terminal, SizesAreClampedAndResizesReachTheShell) {
  struct Case {
    uint16_t cols, rows;
    std::string stty;
  };
  // The size alone on its line.
  auto stty_line = [](const std::string& raw, const std::string& size) {
    for (size_t at = raw.find(size + "\r\n"); at != std::string::npos; at = raw.find(size + "\r\n", at + 1)) {
      if (at > 0 && (raw[at - 1] == '\r' || raw[at - 1] == '\n')) return true;
    }
    return false;
  };
  for (const Case& c : {Case{100, 30, "30 100"}, Case{0, 0, "1 1"}, Case{40000, 5, "5 32767"}}) {
    SCOPED_TRACE(c.stty);
    auto viewer = std::make_shared<Viewer>(24, 80);
    TerminalSlot slot;
    ASSERT_TRUE(terminal_handle(slot, open_req(c.cols, c.rows), viewer->sink(), reader()).ok());
    ASSERT_TRUE(terminal_handle(slot, type("stty size\r"), viewer->sink(), reader()).ok());
    EXPECT_TRUE(viewer->wait_for([&] { return stty_line(viewer->raw(), c.stty); })) << viewer->raw();
  }
  auto viewer = std::make_shared<Viewer>(40, 120);
  TerminalSlot slot;
  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24), viewer->sink(), reader()).ok());
  ASSERT_TRUE(terminal_handle(slot, term::Resize{120, 40}, viewer->sink(), reader()).ok());
  ASSERT_TRUE(terminal_handle(slot, type("stty size; echo shell=${#SHELL}x\r"), viewer->sink(), reader()).ok());
  ASSERT_TRUE(viewer->wait_raw("shell=")) << viewer->raw();
  EXPECT_TRUE(viewer->wait_for([&] { return viewer->screen_has_row("40 120"); }, 5s)) << viewer->raw();
  // Without `shell` no event carries one.
  for (uint64_t s : viewer->shells()) EXPECT_EQ(s, 0u);
}

TEST_F(Terminal, ShellGetsItsOwnTermAndColorTerm) {
  testing::ScopedEnv upper("TERM", "vt100");
  testing::ScopedEnv lower("term", "dumb");
  testing::ScopedEnv color("ColorTerm", "no");
  auto env = terminal_environment();
  size_t terms = 0;
  for (const auto& e : env) {
    std::string name = e.substr(0, e.find('='));
    for (auto& ch : name) ch = static_cast<char>(::toupper(static_cast<unsigned char>(ch)));
    if (name == "TERM" || name == "COLORTERM") ++terms;
  }
  EXPECT_EQ(terms, 2u);
  auto viewer = std::make_shared<Viewer>(24, 80);
  TerminalSlot slot;
  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24), viewer->sink(), reader()).ok());
  ASSERT_TRUE(terminal_handle(slot,
                              type("echo \"T=$TERM C=$COLORTERM t=${term-unset} c=${ColorTerm-unset} at=$PWD\"\r"),
                              viewer->sink(), reader())
                  .ok());
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(viewer->wait_raw("T=xterm-256color C=truecolor t=unset c=unset at=" + std::string(home) + "\r\n"))
      << viewer->raw();
}

TEST_F(Terminal, CloseEndsTheShellAndEverythingItStarted) {
  auto viewer = std::make_shared<Viewer>(24, 80);
  TerminalSlot slot;
  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24, 9), viewer->sink(), reader()).ok());
  pid_t pid = *slot.shell_pid();
  ASSERT_TRUE(
      terminal_handle(slot, type("sleep 300 & sleep 301 & (trap '' HUP; sleep 302) &\r"), viewer->sink(), reader())
          .ok());
  ASSERT_TRUE(viewer->wait_for([&] { return pty_session_members(pid).size() >= 4; }, 20s));
  EXPECT_TRUE(terminal_handle(slot, term::Close{}, viewer->sink(), reader()).ok());
  EXPECT_FALSE(slot.is_open());
  EXPECT_TRUE(session_gone(pid)) << pty_session_members(pid).size();
  ASSERT_TRUE(viewer->wait_exits(1));
  EXPECT_EQ(viewer->exits()[0].code, 1);  // ended by the host
  EXPECT_EQ(viewer->exits()[0].shell, 9u);
}

TEST_F(Terminal, ShellEndingByItselfTakesItsJobsWithIt) {
  auto viewer = std::make_shared<Viewer>(24, 80);
  TerminalSlot slot;
  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24), viewer->sink(), reader()).ok());
  pid_t pid = *slot.shell_pid();
  ASSERT_TRUE(terminal_handle(slot, type("(trap '' HUP; sleep 303) & exit 4\r"), viewer->sink(), reader()).ok());
  ASSERT_TRUE(viewer->wait_exits(1)) << viewer->raw();
  EXPECT_EQ(viewer->exits()[0].code, 4);
  EXPECT_TRUE(session_gone(pid));
}

TEST_F(Terminal, OpenAgainEndsTheFirstShell) {
  auto viewer = std::make_shared<Viewer>(24, 80);
  TerminalSlot slot;
  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24, 1), viewer->sink(), reader()).ok());
  pid_t first = *slot.shell_pid();
  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24, 2), viewer->sink(), reader()).ok());
  pid_t second = *slot.shell_pid();
  EXPECT_NE(first, second);
  EXPECT_TRUE(session_gone(first));
  ASSERT_TRUE(viewer->wait_exits(1));
  EXPECT_EQ(viewer->exits()[0].code, 1);
  EXPECT_EQ(viewer->exits()[0].shell, 1u);
  ASSERT_TRUE(terminal_handle(slot, type("echo second\r"), viewer->sink(), reader()).ok());
  EXPECT_TRUE(viewer->wait_for([&] { return viewer->screen_has_row("second"); }, 10s)) << viewer->raw();
}

TEST_F(Terminal, RequestsWithoutATerminalAndBadInput) {
  auto viewer = std::make_shared<Viewer>(24, 80);
  TerminalSlot slot;
  auto input = terminal_handle(slot, type("ls\r"), viewer->sink(), reader());
  ASSERT_FALSE(input.ok());
  EXPECT_EQ(input.message(), "no terminal open");
  EXPECT_TRUE(terminal_handle(slot, term::Resize{10, 10}, viewer->sink(), reader()).ok());
  EXPECT_TRUE(terminal_handle(slot, term::Close{}, viewer->sink(), reader()).ok());
  terminal_kill(slot);  // nothing to end

  ASSERT_TRUE(terminal_handle(slot, open_req(80, 24), viewer->sink(), reader()).ok());
  for (std::string bad : {"aGk", "aGk=\n", "a!==", "aGl="}) {
    auto r = terminal_handle(slot, term::Input{bad}, viewer->sink(), reader());
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.message().rfind("bad terminal input", 0), 0u) << r.message();
  }
  EXPECT_TRUE(terminal_handle(slot, term::Input{""}, viewer->sink(), reader()).ok());
  pid_t pid = *slot.shell_pid();
  terminal_kill(slot);
  EXPECT_TRUE(viewer->wait_exits(1));
  EXPECT_EQ(viewer->exits()[0].code, 1);
  EXPECT_TRUE(session_gone(pid));
}

TEST_F(Terminal, ReaderStopsWhenTheViewerIsGone) {
  auto viewer = std::make_shared<Viewer>(24, 80);
  pid_t pid = 0;
  {
    TerminalSlot slot;
    ASSERT_TRUE(terminal_handle(slot, open_req(80, 24), viewer->sink(), reader()).ok());
    pid = *slot.shell_pid();
    viewer->refuse();
    ASSERT_TRUE(terminal_handle(slot, type("yes | head -c 1000000\r"), viewer->sink(), reader()).ok());
    ASSERT_TRUE(viewer->wait_refused());
    std::this_thread::sleep_for(300ms);
    // One refused message stops the reader: nothing more is offered.
    EXPECT_EQ(viewer->refused_count(), 1u);
  }
  EXPECT_TRUE(session_gone(pid));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(viewer->refused_count(), 1u);
  EXPECT_TRUE(viewer->exits().empty());
}

TEST_F(Terminal, SlotDroppedWithAShellRunning) {
  auto viewer = std::make_shared<Viewer>(24, 80);
  pid_t pid = 0;
  {
    TerminalSlot slot;
    ASSERT_TRUE(terminal_handle(slot, open_req(80, 24, 5), viewer->sink(), reader()).ok());
    pid = *slot.shell_pid();
    TerminalSlot moved = std::move(slot);
    EXPECT_FALSE(slot.is_open());  // NOLINT(bugprone-use-after-move): the moved-from slot is what is tested
    EXPECT_EQ(moved.shell_pid(), pid);
  }
  EXPECT_TRUE(session_gone(pid));
  ASSERT_TRUE(viewer->wait_exits(1));
  EXPECT_EQ(viewer->exits()[0].code, 1);
}

// The reader asks for the shell's end once the terminal is closed, which the
// host's stop does while the shell still runs: the end comes when the waiter
// records it, with the code the signal gives, and whoever asks after gets it
// at once.
TEST(ShellProcessEnd, AnEndAskedForBeforeItCameArrivesWithTheWaitersRecord) {
  PtyCommand command;
  command.program = "/bin/cat";
  auto child = pty_spawn(command);
  ASSERT_TRUE(child.ok()) << child.message();
  ShellProcess process(child->pid);
  std::mutex mu;
  std::vector<std::optional<int32_t>> codes;
  auto record = [&](std::optional<int32_t> code) {
    std::lock_guard lock(mu);
    codes.push_back(code);
  };
  process.when_ended(record);
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(codes.empty());
  }
  std::thread waiter([&] {
    auto end = child_wait_keep(child->pid);
    process.set_ended(end ? std::optional<ChildEnd>(*end) : std::nullopt);
  });
  pty_session_kill(child->pid);
  waiter.join();
  process.when_ended(record);
  child_reap(child->pid);
  std::lock_guard lock(mu);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], 128 + SIGKILL);
  EXPECT_EQ(codes[1], 128 + SIGKILL);
}

}  // namespace
}  // namespace quelt::terminal
