// `queltw`: keeps the host running in the user's session (started at login
// by the user unit or the autostart entry), and opens the app windowless.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quelt::supervisor {

// The host's log folder (`agent.log` lands there).
std::filesystem::path supervisor_log_dir();
// Appends `text` and a line feed to `agent.log` (0600); never fails.
void supervisor_append_log(std::string_view text);
// "quelt", else "quelt-host", beside this program; "quelt" when neither is there.
Result<std::filesystem::path> supervisor_find_host();
// Starts the host with `word` ("app" or "support") in a session of its own; no wait.
void supervisor_open_app(std::string_view word);
// The supervision: success also when another supervisor already runs.
Result<void> supervise();
// The program: 0 for every normal end, 1 when supervision can't begin.
int supervisor_main(int argc, char** argv);

}  // namespace quelt::supervisor
