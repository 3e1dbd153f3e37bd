#include "viewer/machine.h"
#include "base/blocking_pool.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "viewer/http_fetch.h"
#include "web/identity.h"

namespace quelt::viewer {

MachineUrl machine_url_parse(std::string_view address) {
  MachineUrl out;
  size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) {
    out.host = std::string(address);
    out.candidates = {"https://" + out.host, "https://" + out.host + ":8080"};
    return out;
  }
  std::string_view rest = address.substr(scheme + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority;
  size_t last = authority.rfind(':');
  if (last != std::string_view::npos) {
    size_t first = authority.find(':');
    bool bracket = last > 0 && authority[last - 1] == ']';
    if (first == last || bracket) host = authority.substr(0, last);
  }
  if (host.starts_with("[")) host.remove_prefix(1);
  if (host.ends_with("]")) host.remove_suffix(1);
  out.host = std::string(host);
  std::string base(address);
  while (base.ends_with("/")) base.pop_back();
  out.candidates = {base};
  return out;
}

Result<MachineAnswer> machine_address_candidates(const std::vector<std::string>& candidates,
                                                 const std::optional<PinnedResolver>& pin,
                                                 std::chrono::milliseconds limit, bool lax) {
  (void)lax;  // every caller here checks certificates
  Result<MachineAnswer> current = make_error("no address to try");
  for (const auto& candidate : candidates) {
    auto answer = http_get(candidate + "/config.json", pin, limit);
    if (!answer) {
      current = make_error(candidate + ": " + answer.message());
      continue;
    }
    if (answer->status < 200 || answer->status > 299) {
      current = make_error(candidate + ": the server answered " + std::to_string(answer->status));
      continue;
    }
    auto doc = nlohmann::json::parse(answer->body, nullptr, false);
    if (doc.is_discarded()) {
      current = make_error(candidate + ": not JSON");
      continue;
    }
    if (!doc.is_object() || !doc.contains("wtPort")) {
      current = make_error(candidate + " isn't Quelt");
      continue;
    }
    return MachineAnswer{std::move(answer->body), candidate};
  }
  return current;
}

Result<ComputerConfig> machine_identity_verify(const MachineAnswer& answer) {
  auto read = web::host_identity_read(answer.body);
  if (!read) return read.error();
  ComputerConfig c;
  c.base = answer.base;
  c.wt_host = read->wt_host;
  c.wt_port = read->wt_port;
  if (read->cert_hash) {
    c.pinned = true;
    c.cert_hash = *read->cert_hash;
  }
  if (read->identity) {
    const auto& r = *read->identity;
    c.identity = ComputerIdentity{r.id, r.name, r.os, r.key, r.tls, r.host};
  }
  return c;
}

std::vector<IpAddress> machine_probe_thread(const std::string& host) {
  std::promise<std::vector<IpAddress>> promise;
  auto answer = promise.get_future();
  // On the blocking pool: a resolver that hangs past the wait holds a pool
  // thread until it answers, never a thread of its own.
  boost::asio::post(blocking_executor(), [host, promise = std::move(promise)]() mutable {
    std::vector<IpAddress> found;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0) {
      for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        char buf[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        std::string text = buf;
        if (auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);  // zone of a link-local address
        if (auto ip = ip_parse(text)) found.push_back(*ip);
      }
      ::freeaddrinfo(list);
    }
    promise.set_value(std::move(found));
  });
  if (answer.wait_for(std::chrono::milliseconds(1'500)) != std::future_status::ready) return {};
  return answer.get();
}

Result<Target> machine_probe(const Target& target) {
  if (target.rendezvous || target.known_ip || target.own_host) return target;
  MachineUrl url = machine_url_parse(target.address);
  std::vector<IpAddress> addresses;
  if (auto literal = ip_parse(url.host)) {
    addresses.push_back(*literal);
  } else if (auto pinned = resolve_overrides_env(); pinned && pinned->name == url.host) {
    addresses.push_back(pinned->ip);
  } else {
    addresses = machine_probe_thread(url.host);
  }
  if (addresses.empty()) return make_error("couldn't find " + target.name + ": its name doesn't resolve");
  for (const IpAddress& ip : addresses) {
    auto answer = machine_address_candidates(url.candidates, PinnedResolver{url.host, ip},
                                             std::chrono::milliseconds(1'500), false);
    if (!answer || !machine_identity_verify(*answer)) continue;
    Target settled = target;
    settled.known_ip = ip_text(ip);
    return settled;
  }
  return make_error("couldn't reach " + target.name + ": it doesn't answer as itself at any of its addresses");
}

std::optional<PinnedResolver> resolve_overrides_env() {
  const char* value = std::getenv("QUELT_VIEWER_RESOLVE");
  if (value == nullptr || !text::utf8_valid(value)) return std::nullopt;
  std::string_view v = value;
  size_t eq = v.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto ip = ip_parse(v.substr(eq + 1));
  if (!ip) return std::nullopt;
  return PinnedResolver{std::string(v.substr(0, eq)), *ip};
}

}  // namespace quelt::viewer
