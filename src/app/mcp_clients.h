// This program's MCP server ("quelt", run as `{program} mcp`) in the three
// coding-agent clients: whether each is installed, whether it knows the
// server, adding it, and the snippet for any other client. Blocking (files,
// the `claude` program): the app runs these as jobs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::app {

enum class McpClient { claude_code = 0, claude_desktop = 1, cursor = 2 };

inline constexpr const char* kMcpServerName = "quelt";
inline constexpr const char* kMcpPathNotText =
    "the program's path isn't valid text, so it can't go into an MCP configuration";

const char* mcp_client_name(McpClient client);

// Cursor: `.cursor/mcp.json` in the home folder; Claude Desktop:
// `Claude/claude_desktop_config.json` under XDG_CONFIG_HOME, else under
// `.config` in the home folder. None for Claude Code.
std::optional<std::filesystem::path> mcp_client_config_file(McpClient client);

// The first of `~/.local/bin/claude`, `~/.claude/local/claude` and
// `/usr/local/bin/claude` that exists.
std::optional<std::filesystem::path> mcp_find_claude_cli();

// Never fail: every failure inside is "no".
bool mcp_client_installed(McpClient client);
bool mcp_server_registered(McpClient client);

// Adds the server with `program` (by default `installed_exe_path`) as its
// command; the success text says what to do next. A configuration file is
// replaced whole through a temporary file of its own, keeping its mode (a
// link's target, not the link), one registration at a time; one that can't
// be read, isn't a regular file, is too large or too deep, or whose shape
// can't take the entry is left as it is. `claude` gets 30 s.
Result<std::string> mcp_register(McpClient client);
Result<std::string> mcp_register(McpClient client, const std::filesystem::path& program);

// What a client's file may be: larger, or nested deeper, and it isn't read.
inline constexpr size_t kMcpConfigLimit = 4 * 1024 * 1024;
inline constexpr size_t kMcpConfigDepth = 64;

// Whether `text`'s arrays and objects nest at most `limit` deep (strings
// skipped); looked at before parsing, which deep nesting could exhaust.
bool json_nesting_within(std::string_view text, size_t limit);

// A client's file with the server `entry` merged in, or why it can't be:
// `current` (none: no file) must be a JSON object, and its `mcpServers`
// absent, null or an object; every other member stays, in its order.
// `name` names the file in the refusal.
Result<std::string> mcp_config_merge(const std::optional<std::string>& current, const nlohmann::ordered_json& entry,
                                     const std::string& name);

// {"mcpServers": {"quelt": {"command": ..., "args": ["mcp"]}}}, indented by
// two spaces, no line end after the last brace; empty when the path can't
// be written as text.
std::string mcp_config_snippet();
std::string mcp_config_snippet(const std::filesystem::path& program);

}  // namespace quelt::app
