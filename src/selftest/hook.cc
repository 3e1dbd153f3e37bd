#include "selftest/hook.h"

#include <chrono>

#include "base/text.h"
#include "platform/http_client.h"

namespace quelt::selftest {

namespace {

constexpr auto kHookLimit = std::chrono::seconds(20);

struct Authority {
  std::string host;
  std::string port;
  std::string prefix;  // a path the base itself carries
};

Result<Authority> split_base(std::string_view base) {
  if (base.starts_with("https://")) return make_error("the test host's routes are plain HTTP");
  if (base.starts_with("http://")) base.remove_prefix(7);
  Authority a;
  const size_t slash = base.find('/');
  std::string_view hostport = base.substr(0, slash);
  if (slash != std::string_view::npos) a.prefix = std::string(base.substr(slash));
  if (hostport.starts_with('[')) {
    const size_t close = hostport.find(']');
    if (close == std::string_view::npos) return make_error("bad test host address");
    a.host = std::string(hostport.substr(1, close - 1));
    std::string_view rest = hostport.substr(close + 1);
    a.port = rest.starts_with(':') ? std::string(rest.substr(1)) : "80";
  } else {
    const size_t colon = hostport.rfind(':');
    a.host = std::string(hostport.substr(0, colon));
    a.port = colon == std::string_view::npos ? "80" : std::string(hostport.substr(colon + 1));
  }
  if (a.host.empty() || a.port.empty()) return make_error("bad test host address");
  return a;
}

}  // namespace

Result<std::string> hook_request(std::string_view base, std::string_view method, std::string_view path,
                                 const std::optional<std::string>& json_body) {
  auto where = split_base(base);
  if (!where) return where.error();
  const bool v6 = where->host.find(':') != std::string::npos;
  HttpRequest r;
  r.method = std::string(method);
  r.url =
      "http://" + (v6 ? "[" + where->host + "]" : where->host) + ":" + where->port + where->prefix + std::string(path);
  r.protocols = "http";
  // One deadline from connecting to the end of the body.
  r.timeout = kHookLimit;
  r.max_body = kHookBodyLimit;
  r.proxy_from_env = false;  // the test host is this computer's
  if (json_body) {
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = *json_body;
  } else if (method != "GET" && method != "HEAD") {
    r.body = std::string();
  }
  auto answer = http_client().send(r);
  if (!answer) return make_error(std::string(path) + ": " + answer.message());
  if (answer->status >= 400) return make_error(std::string(path) + " answered " + std::to_string(answer->status));
  return std::move(answer->body);
}

Result<nlohmann::json> hook_get_json(std::string_view base, std::string_view path) {
  auto body = hook_request(base, "GET", path);
  if (!body) return body.error();
  auto parsed = nlohmann::json::parse(*body, nullptr, false);
  if (parsed.is_discarded()) return make_error(std::string(path) + " didn't answer with JSON");
  return parsed;
}

Result<std::string> hook_get_text(std::string_view base, std::string_view path) {
  auto body = hook_request(base, "GET", path);
  if (!body) return body.error();
  if (!text::utf8_valid(*body)) return make_error(std::string(path) + " didn't answer with UTF-8 text");
  return body;
}

std::vector<nlohmann::json> hook_records(std::string_view base, std::string_view kind) {
  auto got = hook_get_json(base, "/test/records?kind=" + std::string(kind));
  if (!got || !got->is_object()) return {};
  auto it = got->find("records");
  if (it == got->end() || !it->is_array()) return {};
  return std::vector<nlohmann::json>(it->begin(), it->end());
}

}  // namespace quelt::selftest
