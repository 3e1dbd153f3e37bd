// This program's MCP server ("quelt", run as `{program} mcp`) in the three
// coding-agent clients: whether each is installed, whether it knows the
// server, adding it, and the snippet for any other client. Blocking (files,
// the `claude` program): the app runs these as jobs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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
// replaced whole through a temporary file, keeping its mode; one that can't
// be read or isn't a JSON object is left as it is.
Result<std::string> mcp_register(McpClient client);
Result<std::string> mcp_register(McpClient client, const std::filesystem::path& program);

// {"mcpServers": {"quelt": {"command": ..., "args": ["mcp"]}}}, indented by
// two spaces, no line end after the last brace; empty when the path can't
// be written as text.
std::string mcp_config_snippet();
std::string mcp_config_snippet(const std::filesystem::path& program);

}  // namespace quelt::app
