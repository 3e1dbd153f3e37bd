#include "fleet/service_http.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "base/ip.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/http_client.h"

namespace quelt {
namespace {

constexpr size_t kBodyLimit = 1 << 20;

// The service speaks http and https only; the rest of the address is read as
// every client of ours reads one.
Result<UrlParts> url_split_http(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) {
    return make_error("not an http or https address");
  }
  auto u = url_split(url);
  if (!u) return make_error("bad address");
  return *u;
}

const char* method_of(ServiceMethod method) {
  switch (method) {
    case ServiceMethod::kGet: return "GET";
    case ServiceMethod::kDelete: return "DELETE";
    case ServiceMethod::kPost: break;
  }
  return "POST";
}

// Without TLS nothing on the way may read or change the exchange: only this
// computer's own loopback addresses are reached that way, in the resolver's
// order.
Result<std::vector<std::string>> loopback_addresses(const UrlParts& u) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(u.host.c_str(), std::to_string(u.port).c_str(), &hints, &found); rc != 0) {
    return make_error("can't look up " + u.host + ": " + gai_strerror(rc));
  }
  std::vector<std::string> out;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    IpAddress ip;
    if (a->ai_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    if (ip_is_loopback(ip)) out.push_back(ip_text(ip));
  }
  freeaddrinfo(found);
  if (out.empty()) return make_error("plain http reaches only this computer's own addresses");
  return out;
}

// Sets a field, replacing one of the same name set before.
void header_set(HttpHeaders& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return text::iequals_ascii(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

Result<ServiceAnswer> service_request(const ServiceRequest& request) {
  auto u = url_split_http(request.url);
  if (!u) return u.error();
  HttpRequest r;
  r.method = method_of(request.method);
  r.url = request.url;
  r.timeout = request.limit;
  r.max_body = kBodyLimit;
  // No proxy: plain http must reach this computer itself, and the service
  // is reached as it always was.
  r.proxy_from_env = false;
  if (!u->tls) {
    auto addresses = loopback_addresses(*u);
    if (!addresses) return addresses.error();
    r.resolve = HttpRequest::Resolve{u->host, u->port, std::move(*addresses)};
  }
  header_set(r.headers, "User-Agent", "Quelt");
  header_set(r.headers, "Accept", "application/json");
  if (request.bearer) header_set(r.headers, "Authorization", "Bearer " + *request.bearer);
  if (request.json_body) header_set(r.headers, "Content-Type", "application/json");
  for (const auto& [name, value] : request.headers) header_set(r.headers, name, value);
  if (request.json_body) {
    r.body = *request.json_body;
  } else if (request.method != ServiceMethod::kGet) {
    r.body = std::string();
  }
  auto answer = http_client().send(r);
  if (!answer) {
    // The callers name the service themselves ("reach {base}: …").
    std::string why = answer.message();
    if (why.starts_with(request.url + ": ")) why.erase(0, request.url.size() + 2);
    return make_error(why);
  }
  return ServiceAnswer{answer->status, std::move(answer->body)};
}

}  // namespace quelt
