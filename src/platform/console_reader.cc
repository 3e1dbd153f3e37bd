#include "platform/console_reader.h"

#include <unistd.h>

#include <cerrno>

#include "base/process_thread.h"
#include "base/text.h"
#include "base/text_case.h"

namespace quelt {

namespace {

// What is read so far and not yet handed out as a line.
struct Input {
  int fd;
  std::string ahead;
  bool ended = false;  // a read brought nothing: on a terminal, Ctrl+D
};

// One line into `line` (emptied first, its storage kept); false at the end
// of the input or on a failed read.
bool read_line(Input& in, std::string& line) {
  line.clear();
  for (;;) {
    size_t lf = in.ahead.find('\n');
    if (lf != std::string::npos) {
      line.append(in.ahead, 0, lf + 1);
      in.ahead.erase(0, lf + 1);
      return true;
    }
    line += in.ahead;
    in.ahead.clear();
    if (in.ended) return !line.empty();
    char buf[4096];
    ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) in.ended = true;
    in.ahead.assign(buf, static_cast<size_t>(n));
  }
}

}  // namespace

void console_line_reader(int fd, LineChannel::Sender sender) {
  Input in{fd, {}};
  std::string line;
  while (read_line(in, line)) {
    if (!text::utf8_valid(line)) break;  // the failing line and all after it are lost
    (void)sender.send(text::lower_full(text::trim(line)));
  }
  line.clear();
  line.shrink_to_fit();
}

LineChannel::Receiver console_lines_start(int fd) {
  auto [sender, receiver] = LineChannel::make();
  // Blocked in a read of the terminal, which no one can interrupt.
  thread_for_process_life("quelt-console", [fd, s = std::make_shared<LineChannel::Sender>(std::move(sender))] {
    console_line_reader(fd, std::move(*s));
  });
  return std::move(receiver);
}

}  // namespace quelt
