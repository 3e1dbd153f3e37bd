// The lines a person types, read on a plain thread of their own and handed,
// trimmed and lower-cased, to one task on the runtime: "YES", " yes " and
// "Yes" all arrive as "yes". The reader writes nothing anywhere.
#pragma once

#include <string>

#include "base/unbounded_channel.h"

namespace quelt {

using LineChannel = UnboundedChannel<std::string>;

// Reads `fd` until its end (on a terminal: Ctrl+D at the start of a line)
// or the first failure, a line that isn't UTF-8 included; each line (up to
// and including a line feed, or what is left before the end) is sent
// trimmed of Unicode White_Space and fully lower-cased, an empty one too.
// Lines the receiver is gone for are read and dropped. The channel closes
// when this returns.
void console_line_reader(int fd, LineChannel::Sender sender);

// console_line_reader on a detached, unnamed-purpose thread; the receiving end.
LineChannel::Receiver console_lines_start(int fd = 0);

}  // namespace quelt
