#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/thread_owner.h"
#include "base/unique_fd.h"
#include "terminal/output_reader.h"
#include "terminal/shell_threads.h"

extern char** environ;

namespace quelt::terminal {

// How long typing may wait for a shell that doesn't read its input before
// the request fails, so a stuck program can't hold the session's loop.
constexpr int kInputStallMs = 5000;

struct OpenTerminal {
  std::shared_ptr<ShellProcess> process;
  std::shared_ptr<ConsoleCell> console;
  UniqueFd input;  // closed after the shell is gone

  ~OpenTerminal() { process->kill_and_wait(); }
};

namespace {

Error sys_error(const char* step, int err) { return make_error(std::string(step) + ": " + std::strerror(err)); }

// Ends the shell's session and wakes its reader; nothing once the console is gone.
std::function<void()> close_at_stop(const std::shared_ptr<ConsoleCell>& console) {
  return [weak = std::weak_ptr<ConsoleCell>(console)] {
    if (auto held = weak.lock()) held->close();
  };
}

std::optional<std::filesystem::path> shell_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  return std::nullopt;
}

Result<void> open_terminal(std::unique_ptr<OpenTerminal>& into, const messages::term::Open& req, const TermSink& sink,
                           const boost::asio::any_io_executor& reader_executor) {
  std::string shell = terminal_shell_path();
  PtyCommand command;
  command.program = shell;
  command.environment = terminal_environment();
  command.cwd = shell_folder();
  command.size = {messages::term_cells(req.cols), messages::term_cells(req.rows)};
  auto child = pty_spawn(command);
  if (!child) return child.error();
  const pid_t pid = child->pid;
  UniqueFd master = std::move(child->master);

  // Each holder has its own descriptor of the one terminal: the input, the
  // reader, and the console cell (resizing; closed to end the terminal).
  // Whatever is not handed on closes when this returns.
  UniqueFd reader, input, wake_read, wake_write;
  auto abandon = [&](Error error) {
    pty_session_kill(pid);
    if (child_wait_keep(pid)) child_reap(pid);
    return error;
  };
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  reader.reset(::fcntl(master.get(), F_DUPFD_CLOEXEC, 3));
  if (!reader.valid()) return abandon(sys_error("dup", errno));
  input.reset(::fcntl(master.get(), F_DUPFD_CLOEXEC, 3));
  if (!input.valid()) return abandon(sys_error("dup", errno));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return abandon(sys_error("pipe", errno));
  wake_read.reset(wake[0]);
  wake_write.reset(wake[1]);

  auto process = std::make_shared<ShellProcess>(pid);
  auto console = std::make_shared<ConsoleCell>(pid, std::move(master), std::move(wake_write));
  try {
    // Ends with the shell (and its console); it owns the shell's handles.
    host_threads().start(
        "quelt-term-wait", [process, console](const ThreadStop&) { shell_wait_close(process, console); },
        close_at_stop(console));
  } catch (const std::system_error& e) {
    pty_session_kill(pid);
    auto end = child_wait_keep(pid);
    console.reset();
    if (end) child_reap(pid);
    return make_error(std::string("couldn't start the terminal: ") + e.what());
  }
  // The host's stop closes the console, which ends the reader.
  start_output_reader(reader_executor, std::move(reader), std::move(wake_read), process, sink, req.shell);
  spdlog::info("terminal: started {}", shell);
  into = std::make_unique<OpenTerminal>();
  into->process = std::move(process);
  into->console = std::move(console);
  into->input = std::move(input);
  return {};
}

// Writes all of `bytes`, waiting while the terminal's input is full.
Result<void> write_input(int fd, std::string_view bytes) {
  auto stalled_since = std::chrono::steady_clock::now();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      stalled_since = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return make_error(std::strerror(errno));
    auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stalled_since).count();
    if (waited >= kInputStallMs) return make_error("the terminal isn't taking input");
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(kInputStallMs - waited));
  }
  return {};
}

}  // namespace

TerminalSlot::TerminalSlot() = default;
TerminalSlot::~TerminalSlot() = default;
TerminalSlot::TerminalSlot(TerminalSlot&&) noexcept = default;
TerminalSlot& TerminalSlot::operator=(TerminalSlot&&) noexcept = default;

std::optional<pid_t> TerminalSlot::shell_pid() const {
  if (!open_) return std::nullopt;
  return open_->process->pid();
}

Result<void> terminal_handle(TerminalSlot& slot, const messages::ClientTerm& request, const TermSink& sink,
                             const boost::asio::any_io_executor& reader) {
  using namespace messages::term;
  if (const auto* open = std::get_if<Open>(&request)) {
    slot.open_.reset();
    return open_terminal(slot.open_, *open, sink, reader);
  }
  if (const auto* input = std::get_if<Input>(&request)) {
    if (!slot.open_) return make_error(std::string(messages::kTermNotOpen));
    auto bytes = messages::term_input_bytes(*input);
    if (!bytes) return bytes.error();
    if (bytes->empty()) return {};
    if (slot.open_->console->closed()) return make_error(std::strerror(EPIPE));
    return write_input(slot.open_->input.get(), *bytes);
  }
  if (const auto* resize = std::get_if<Resize>(&request)) {
    if (!slot.open_) return {};
    return slot.open_->console->resize({messages::term_cells(resize->cols), messages::term_cells(resize->rows)});
  }
  slot.open_.reset();  // close
  return {};
}

void terminal_kill(TerminalSlot& slot) {
  if (slot.open_) slot.open_->process->kill_and_wait();
}

std::string terminal_shell_path() { return login_shell_path(); }

std::vector<std::string> terminal_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    auto is = [&](std::string_view other) {
      return name.size() == other.size() && ::strncasecmp(name.data(), other.data(), name.size()) == 0;
    };
    if (is("TERM") || is("COLORTERM")) continue;
    out.emplace_back(entry);
  }
  out.emplace_back("TERM=xterm-256color");
  out.emplace_back("COLORTERM=truecolor");
  return out;
}

}  // namespace quelt::terminal
