// The owner's terminal: one shell per viewer session in a pseudo terminal.
// The session passes each `term` request to terminal_handle with its own
// slot; output and the shell's end reach the viewer through the sink as
// `term` messages. Whoever may use it is the session's decision.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "messages/server_msg.h"
#include "messages/term.h"

namespace quelt::terminal {

// Where the terminal's messages go: the session's queue to its viewer.
// Returns false once that queue is closed; the output reader then stops.
using TermSink = std::function<bool(messages::ServerMsg)>;

struct OpenTerminal;

// A session's terminal, empty while none is open. Dropping it ends the shell
// and everything it started (the shell's `exit` event still goes out, with
// code 1, while the sink takes it).
class TerminalSlot {
 public:
  TerminalSlot();
  ~TerminalSlot();
  TerminalSlot(TerminalSlot&&) noexcept;
  TerminalSlot& operator=(TerminalSlot&&) noexcept;
  TerminalSlot(const TerminalSlot&) = delete;
  TerminalSlot& operator=(const TerminalSlot&) = delete;

  bool is_open() const { return open_ != nullptr; }
  // The shell's process id (it leads its own session) while open.
  std::optional<pid_t> shell_pid() const;

 private:
  friend Result<void> terminal_handle(TerminalSlot&, const messages::ClientTerm&, const TermSink&,
                                      const boost::asio::any_io_executor&);
  friend void terminal_kill(TerminalSlot&);
  std::unique_ptr<OpenTerminal> open_;
};

// Carries out one request: "open" (a terminal already open is dropped
// first), "input", "resize", "close". Failures come back for the session to
// show: "no terminal open", "bad terminal input", the start's step and the
// system's message. An opened terminal's output is read on `reader`'s
// poller (the session's runtime), and the sink is called there.
Result<void> terminal_handle(TerminalSlot& slot, const messages::ClientTerm& request, const TermSink& sink,
                             const boost::asio::any_io_executor& reader);

// Ends the slot's shell, with its session, if it still runs; waits for it.
void terminal_kill(TerminalSlot& slot);

// The shell a terminal runs: the user's login shell.
std::string terminal_shell_path();

// The shell's environment: the host's, with TERM and COLORTERM (in any
// letter case) replaced by TERM=xterm-256color and COLORTERM=truecolor.
std::vector<std::string> terminal_environment();

}  // namespace quelt::terminal
