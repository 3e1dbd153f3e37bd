// Finding the coding agent's program, the command line of a chat run, and
// the short probe run that says whether it is installed and signed in.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "messages/chats.h"
#include "platform/process.h"

namespace quelt::chats {

inline constexpr auto kProbeLimit = std::chrono::seconds(25);
inline constexpr const char* kNotInstalled = "Claude Code isn't installed on this computer.";

// QUELT_CLAUDE_PATH alone when set; else ~/.local/bin/claude, else `claude`
// on PATH. Only an existing regular file (links followed) counts. Searched
// afresh on every call.
std::optional<std::filesystem::path> chat_claude_find();

// The five stream-JSON arguments, then `extra`; all three streams piped,
// the editor hooks turned off, CLAUDECODE removed; started in its own
// process group, ending with this process.
ProcessCommand chat_claude_command(const std::filesystem::path& program, const std::filesystem::path& cwd,
                                   const std::vector<std::string>& extra);

// The extra arguments of a chat run, resuming `session` when given and
// attaching this program's MCP server when its path is known.
std::vector<std::string> chat_claude_args(const std::optional<std::string>& model, const std::string& mode,
                                          const std::optional<std::string>& session,
                                          const std::optional<std::filesystem::path>& self);

// This program's own executable, when the system can say.
std::optional<std::filesystem::path> chat_self_path();

// "Couldn't start <program>: <reason>" for a start that failed; the process
// runner's own "couldn't run <runner_program>" before the reason is dropped.
Error chats_context_couldnt_start(const std::filesystem::path& program, const std::string& runner_program,
                                  const Error& failure);

messages::ChatProvider chat_provider_fresh();

// The whole probe: never fails, every problem ends in the entry's `error`.
// The child's process group is gone when it returns.
boost::asio::awaitable<messages::ChatProvider> chat_claude_provider_probe(
    std::chrono::milliseconds limit = kProbeLimit);

}  // namespace quelt::chats
