// `quelt mcp`: the MCP server over standard input and output. One JSON
// message per input line, each worked out on a worker of its own, one reply
// line per message that has an id, written whole under one lock.
#pragma once

#include <cstdio>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>

#include "base/result.h"
#include "mcp/host_client.h"
#include "mcp/json.h"

namespace quelt::mcp {

inline constexpr std::string_view kStdioProtocolDefault = "2025-06-18";
inline constexpr std::string_view kProgramVersion = "0.21.0";
inline constexpr size_t kStdioWorkers = 64;

// The reply to one message, or nothing for one without an "id".
std::optional<Json> mcp_stdio_dispatch(McpContext& context, const Json& message);

struct TargetChoice {
  std::string target;
  bool token = false;  // this computer's token goes with the requests
};

// Which host the server works on: `url` over `machine` over this computer's
// own address (from status.json).
Result<TargetChoice> mcp_choose_target(const std::optional<std::string>& url, const std::optional<std::string>& machine,
                                       bool token_file_given, const std::optional<std::string>& local_address);

struct McpRunOptions {
  std::optional<std::string> url;
  std::optional<std::string> machine;
  std::optional<std::filesystem::path> token_file;
};

// Serves until `in` ends, then returns once every message read is answered.
// The local address comes from status.json unless `local_address` is given.
Result<void> mcp_run(const McpRunOptions& options, std::istream& in, std::FILE* out, std::FILE* err,
                     std::optional<std::optional<std::string>> local_address = std::nullopt);

}  // namespace quelt::mcp
