#include "viewer/http_fetch.h"

#include "base/ip.h"
#include "base/url.h"
#include "platform/http_client.h"

namespace quelt::viewer {

namespace {
constexpr size_t kBodyLimit = 1 << 20;
}  // namespace

Result<HttpAnswer> http_get(std::string_view url, const std::optional<PinnedResolver>& pin,
                            std::chrono::milliseconds limit, bool lax) {
  auto u = url_split(url);
  if (!u) return make_error("not an http or https address");
  const bool literal = ip_parse(u->host).has_value();
  std::string bracketed = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
  auto where = pinned_lookup(pin, bracketed + ":" + std::to_string(u->port));
  if (!where) return make_error("can't look up " + u->host + ": " + where.message());
  if (!*where) return make_error("no address for " + u->host);
  HttpRequest get;
  get.url = std::string(url);
  get.headers = {{"User-Agent", "Quelt viewer"}, {"Accept", "application/json"}};
  get.timeout = limit;
  get.max_body = kBodyLimit;
  get.verify_tls = !lax;
  // Straight to the address looked up here, pinned or not.
  get.proxy_from_env = false;
  if (!literal) get.resolve = HttpRequest::Resolve{u->host, u->port, {ip_text((*where)->address)}};
  if (literal) get.connect_to = std::pair{ip_text((*where)->address), (*where)->port};
  auto answer = http_client().send(get);
  if (!answer) return answer.error();
  return HttpAnswer{answer->status, std::move(answer->body)};
}

}  // namespace quelt::viewer
