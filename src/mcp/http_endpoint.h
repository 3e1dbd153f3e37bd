// POST /mcp: MCP over HTTP for agents holding an access token of a grant in
// agents.json. One JSON-RPC message per request, one JSON answer, nothing
// kept between requests; tools run in this process under the grant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/records.h"
#include "mcp/json.h"
#include "web/router.h"

namespace quelt::computer {
struct AgentServices;
}

namespace quelt::mcp {

inline constexpr std::string_view kHttpProtocolDefault = "2025-11-25";
inline constexpr uint64_t kHttpWaitSecondsMax = 50;
inline constexpr uint64_t kHttpWaitSecondsDefault = 20;
inline constexpr double kHttpRecordSecondsMax = 50;

struct McpHttpOptions {
  // The request's public base URL; none answers 421.
  std::function<std::optional<std::string>(const web::Request&)> base_url;
  std::function<oauth::Store()> load_store;
  std::function<uint64_t()> now_s;
  // What tool calls act through; none: every tool call answers that the
  // computer isn't ready.
  std::shared_ptr<computer::AgentServices> agents;
  // A quick-support host: every request answers 404.
  bool support = false;
};

// The defaults: the agents store with the managed policy and the system
// clock. The public base URL is the listener's to give (the host gives the
// OAuth server's reading of the Host header); without one every request
// answers 421.
McpHttpOptions mcp_http_options_default();

// The handler of POST /mcp, for any listener to mount.
web::Handler mcp_http_handler(McpHttpOptions options = mcp_http_options_default());

std::optional<std::string> mcp_protocol_version_supported(const std::string& version);
// The grant of a live access entry whose hash matches the token's.
std::optional<oauth::Grant> mcp_grant_for_token(const oauth::Store& store, const std::string& token, uint64_t now);
Json mcp_tools_for_grant(const oauth::Grant& grant);
// The arguments with the waits a remote agent may ask for capped.
Json mcp_http_capped_arguments(const std::string& tool, Json arguments);
Json mcp_tool_call_run(computer::AgentServices& agents, const oauth::Grant& grant, const std::string& tool,
                       Json arguments, uint64_t now_s);

}  // namespace quelt::mcp
