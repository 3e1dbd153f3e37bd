// Commands for the owner's own agents: one line in the login shell, with a
// time limit, optional input, and the end of both outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "computer/actions.h"

namespace quelt::computer {

// The owner's `agent-shell` on and the "terminal" policy absent or "on".
bool agent_shell_allowed();

// The latest output of one stream: whatever is read past 128 KiB keeps only
// its last 64 KiB, so a chatty command can't fill memory.
struct OutputBuffer {
  std::mutex mu;
  std::string bytes;
  uint64_t dropped = 0;
  void append(std::string_view chunk);
  // The last 64 KiB as UTF-8 (a cut or broken character shows as U+FFFD) and
  // the count of earlier bytes.
  std::pair<std::string, uint64_t> take();
};

// The whole process group is killed at the time limit and when agents are
// stopped; a child that left the group on purpose is beyond reach.
Outcome agent_run_command(AgentServices& s, const AgentCall& call, const messages::action::RunCommand& a);

}  // namespace quelt::computer
