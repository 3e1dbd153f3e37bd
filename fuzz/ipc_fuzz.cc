// Feeds arbitrary request lines to the host's control socket answer, as any
// local program may send them, in test mode with a configuration folder of
// its own. Each answer is one line that reads back as a reply; nothing may
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "computer/questions.h"
#include "ipc/dispatch.h"
#include "messages/pipe.h"
#include "push/deliver.h"
#include "session/host_viewers.h"
#include "testmode/switch.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/quelt-fuzz-ipc-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) std::abort();
  static std::string made;
  made = dir;
  std::atexit([] { std::filesystem::remove_all(made); });
  ::setenv("QUELT_CONFIG_DIR", dir, 1);
  ::setenv("HOME", dir, 1);
  ::unsetenv("QUELT_SUPERVISED");
  quelt::test_mode_enable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelt;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  // The server reads up to a line end; what it hands over holds none.
  if (line.find('\n') != std::string_view::npos || !messages::pipe_line_readable(line)) return 0;
  // The host's board and a way to devices that forgets none, for the whole run.
  static const ipc::ControlHost host{std::make_shared<computer::QuestionBoard>(),
                                     std::make_shared<push::PushSender>(),
                                     {},
                                     std::make_shared<session::HostViewers>()};
  const std::string reply = ipc::ipc_answer_line(host, line);
  check(!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1);
  // A reply object, or an error the client reads as its message.
  auto read = messages::pipe_reply_from_line(std::string_view(reply).substr(0, reply.size() - 1));
  check(read.ok() || read.message() != "no reply from Quelt");
  return 0;
}
