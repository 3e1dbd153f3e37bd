#include "mcp/host_client.h"

#include "base/text_case.h"
#include "json/nlohmann.h"
#include "platform/http_client.h"

namespace quelt::mcp {
namespace {

const Json& member(const Json& v, const char* key) { return json::json_member_or_null(v, key); }

std::string text_or_empty(const Json& v, const char* key) {
  const Json& m = member(v, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

std::string strip_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Json parse(const std::string& body) { return Json::parse(body, nullptr, false); }

bool header_value_ok(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

Result<Json> mcp_host_request(const HostTarget& target, std::string_view method, std::string_view path,
                              const std::optional<Json>& body) {
  if (target.token && !header_value_ok(*target.token)) {
    return make_error("can't reach Quelt on " + target.name + ": the token isn't a valid header value");
  }
  HttpRequest request;
  request.method = method == "GET" ? "GET" : "POST";
  request.url = target.base_url + std::string(path);
  request.headers = {{"User-Agent", "Quelt MCP"}, {"Accept", "application/json"}};
  if (target.token) request.headers.emplace_back("Authorization", "Bearer " + *target.token);
  if (request.method != "GET") {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body ? body->dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
  }
  request.timeout = kHttpNoTimeLimit;
  request.connect_timeout = kConnectLimit;
  request.max_body = kReplyBodyMax;
  request.answer_without_body = true;
  request.keep_connection = true;
  // Straight to the host, as before: a proxy from the environment must never
  // see this computer's token.
  request.proxy_from_env = false;
  auto answer = http_client().send(request);
  if (!answer) return make_error("can't reach Quelt on " + target.name + ": " + answer.message());
  if (answer->body_too_large) answer->body_error = "the reply is over 10 MiB";
  const int status = answer->status;
  if (status >= 200 && status <= 299) {
    if (answer->body_error) return make_error("bad reply from Quelt on " + target.name + ": " + *answer->body_error);
    if (answer->body.empty()) return make_error("bad reply from Quelt on " + target.name + ": an empty body");
    Json value = parse(answer->body);
    if (value.is_discarded()) return make_error("bad reply from Quelt on " + target.name + ": not JSON");
    return value;
  }
  if (status == 403) {
    return make_error(target.name +
                      " only lets its owner's devices use it: sign this computer into Tailscale as the "
                      "same user as " +
                      target.name + "'s owner");
  }
  if (status == 404)
    return make_error("Quelt on " + target.name + " is too old for agents; update it there (quelt update)");
  Json value = answer->body_error ? Json(nullptr) : parse(answer->body);
  const Json& error = member(value, "error");
  return make_error(error.is_string() ? error.get<std::string>() : "failed");
}

Result<Json> mcp_post_act(const HostTarget& target, const Json& action) {
  return mcp_host_request(target, "POST", "/agent/v1/act", action);
}

Result<std::vector<Json>> mcp_fetch_machines(const HostTarget& target) {
  auto reply = mcp_host_request(target, "GET", "/machines.json", std::nullopt);
  if (!reply) return reply.error();
  const Json& list = member(*reply, "machines");
  std::vector<Json> out;
  if (list.is_array()) out.assign(list.begin(), list.end());
  return out;
}

std::vector<std::string> mcp_machine_names(const std::vector<Json>& records) {
  std::vector<std::string> names;
  for (const auto& r : records) {
    const Json& name = member(r, "name");
    if (name.is_string()) names.push_back(name.get<std::string>());
  }
  return names;
}

Json mcp_machine_summaries(const std::vector<Json>& records) {
  Json out = Json::array();
  for (const auto& r : records) {
    Json s = Json::object();
    s["name"] = member(r, "name");
    s["os"] = member(r, "os");
    s["quelt"] = member(r, "quelt");
    s["online"] = member(r, "online");
    s["this_computer"] = member(r, "self");
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::string> mcp_list_machines(McpContext& context) {
  auto records = mcp_fetch_machines(context.self);
  if (!records) return records.error();
  return mcp_machine_summaries(*records).dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<HostTarget> mcp_resolve_machine(McpContext& context, const std::string& machine) {
  {
    std::lock_guard lock(context.cache_mutex);
    if (auto it = context.cache.find(machine); it != context.cache.end()) return it->second;
  }
  auto records = mcp_fetch_machines(context.self);
  if (!records) return records.error();
  const std::string wanted = text::lower_full(machine);
  const Json* found = nullptr;
  for (const auto& r : *records) {
    const std::string name = text::lower_full(text_or_empty(r, "name"));
    const std::string dns = text::lower_full(text_or_empty(r, "dns"));
    if (name == wanted || dns == wanted || dns.substr(0, dns.find('.')) == wanted) {
      found = &r;
      break;
    }
  }
  if (!found) {
    std::string names;
    for (const auto& n : mcp_machine_names(*records)) names += (names.empty() ? "" : ", ") + n;
    return make_error("no machine called " + machine + " (known: " + names + ")");
  }
  const Json& r = *found;
  const std::string label = member(r, "name").is_string() ? member(r, "name").get<std::string>() : machine;
  if (member(r, "self") == Json(true)) return context.self;
  if (member(r, "online") == Json(false)) return make_error(label + " is offline");
  if (member(r, "quelt") != Json(true)) {
    // The page, not a piped install script: nobody is told to run code unchecked.
    return make_error("Quelt isn't running on " + label + "; install it there first (" + std::string(kDownloadPage) +
                      ")");
  }
  std::vector<std::string> candidates;
  if (member(r, "url").is_string()) {
    candidates.push_back(strip_slashes(member(r, "url").get<std::string>()));
  } else {
    const std::string dns = text_or_empty(r, "dns");
    candidates = {"https://" + dns, "https://" + dns + ":8080"};
  }
  for (const auto& base : candidates) {
    HostTarget t{label, base, std::nullopt};
    if (!mcp_host_request(t, "GET", "/config.json", std::nullopt)) continue;
    std::lock_guard lock(context.cache_mutex);
    context.cache[machine] = t;
    return t;
  }
  return make_error("can't reach Quelt on " + label);
}

}  // namespace quelt::mcp
