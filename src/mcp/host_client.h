// The client side of the agent API: the host a request goes to, the one
// request function with its messages for the agent, and the machines of the
// tailnet that the `machine` argument names (found once, then kept).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "mcp/json.h"

namespace quelt::mcp {

inline constexpr std::string_view kThisComputer = "this computer";
// Where the not-running message sends the person to install the program.
inline constexpr std::string_view kDownloadPage = "https://quelt.example.net/download";
// A reply body past this is a bad reply, not a cut one.
inline constexpr size_t kReplyBodyMax = 10 * 1024 * 1024;
// To reach a host; after that an action may wait minutes for the person.
inline constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(4);

struct HostTarget {
  std::string name;                  // as messages name it
  std::string base_url;              // no trailing "/"
  std::optional<std::string> token;  // only the server's own target has one
};

struct McpContext {
  HostTarget self;
  std::mutex cache_mutex;
  std::map<std::string, HostTarget> cache;  // only grows
};

Result<Json> mcp_host_request(const HostTarget& target, std::string_view method, std::string_view path,
                              const std::optional<Json>& body);
Result<Json> mcp_post_act(const HostTarget& target, const Json& action);

Result<std::vector<Json>> mcp_fetch_machines(const HostTarget& target);
std::vector<std::string> mcp_machine_names(const std::vector<Json>& records);
Json mcp_machine_summaries(const std::vector<Json>& records);
Result<std::string> mcp_list_machines(McpContext& context);
// `machine` is already trimmed.
Result<HostTarget> mcp_resolve_machine(McpContext& context, const std::string& machine);

}  // namespace quelt::mcp
