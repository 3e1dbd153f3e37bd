// The terminal's output reader: it waits on the runtime's poller, where a
// reader thread of its own cost a thread's wake-up and a hand-off to the
// runtime on every keystroke's echo.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>

#include "base/unique_fd.h"
#include "terminal/shell_threads.h"
#include "terminal/terminal.h"

namespace quelt::terminal {

// Sends the output read from `master` (its own descriptor, non-blocking,
// closed at the end) in pieces of up to 16384 bytes, each holding what the
// terminal had ready (a short read that ended a wait, as typing's echo,
// alone), until the terminal has no writer left or `wake_read` says it was
// closed; then, once it is closed and the shell has ended, the shell's exit
// code. Stops at once, with no exit event, when the sink refuses a message.
// Runs on `executor`, one piece at a time.
void start_output_reader(const boost::asio::any_io_executor& executor, UniqueFd master, UniqueFd wake_read,
                         std::shared_ptr<ShellProcess> process, TermSink sink, uint64_t shell);

}  // namespace quelt::terminal
