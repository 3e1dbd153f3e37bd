// Feeds arbitrary bytes to the MCP JSON-RPC envelope of both transports:
// POST /mcp under a grant that holds no scope (so no tool ever runs), and a
// line of `quelt mcp`, whose tool calls are only translated. Every answer to
// a message with an id carries that id back; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include "agents/records.h"
#include "base/text.h"
#include "mcp/host_client.h"
#include "mcp/http_endpoint.h"
#include "mcp/json.h"
#include "mcp/stdio.h"
#include "mcp/translate.h"
#include "secrets/digest.h"

namespace {

using namespace quelt;
using mcp::Json;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr uint64_t kNow = 1'800'000'000;

oauth::Store store() {
  oauth::Grant g;
  g.id = "grant_fuzz";
  g.client_id = "qtc_x";
  g.subject = "user";
  g.created = g.last_used = kNow - 100;
  g.access.push_back({sha256_b64url("tok"), kNow + 600});
  oauth::Store s;
  s.grants.push_back(std::move(g));
  return s;
}

void over_http(std::string_view body) {
  mcp::McpHttpOptions o;
  o.base_url = [](const web::Request&) { return std::optional<std::string>("https://box.example"); };
  o.load_store = [] { return store(); };
  o.now_s = [] { return kNow; };
  web::Request req;
  req.method = "POST";
  req.path = req.target = "/mcp";
  req.headers = {{"authorization", "Bearer tok"}};
  req.body = std::string(body);
  std::optional<web::Response> got;
  mcp::mcp_http_handler(o)(std::move(req), [&got](web::Response r) { got = std::move(r); });
  check(got.has_value());  // with no scope every answer comes at once
  if (got->status == 200) {
    const Json answer = Json::parse(got->body, nullptr, false);
    check(answer.is_object() && answer.value("jsonrpc", "") == "2.0");
    const Json message = Json::parse(body, nullptr, false);
    check(message.is_object() && message.contains("id") && answer["id"] == message["id"]);
  }
}

void over_stdio(std::string_view line) {
  if (!text::utf8_valid(line) || text::trim(line).empty()) return;
  const Json message = Json::parse(line, nullptr, false);
  if (message.is_discarded()) return;
  const Json* method = message.is_object() && message.contains("method") ? &message["method"] : nullptr;
  if (method && *method == "tools/call") {
    // What would be sent to a host: the translation only.
    const Json params = message.value("params", Json());
    if (params.is_object() && params.contains("name") && params["name"].is_string()) {
      (void)mcp::mcp_tool_to_actions(params["name"].get<std::string>(),
                                     params.contains("arguments") ? params["arguments"] : Json());
    }
    return;
  }
  mcp::McpContext context;
  auto reply = mcp::mcp_stdio_dispatch(context, message);
  if (!message.is_object() || !message.contains("id")) {
    check(!reply);
    return;
  }
  check(reply && (*reply)["id"] == message["id"] && (*reply)["jsonrpc"] == "2.0");
  check(Json::parse(reply->dump(-1, ' ', false, Json::error_handler_t::replace), nullptr, false).is_object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  over_http(text);
  over_stdio(text);
  return 0;
}
