#include "tailscale/status.h"

#include <algorithm>

#include "base/blocking_pool.h"
#include "json/nlohmann.h"

namespace quelt::tailscale {

const Json* json_member(const Json& j, std::string_view key) { return quelt::json::json_member_if(j, key); }

std::string json_text(const Json& j, std::string_view key) {
  const Json* m = json_member(j, key);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

std::optional<uint64_t> json_uint(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
  return std::nullopt;
}

std::string trim_trailing_dots(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

TailscaleState tailscale_state_of(const Result<Json>& status, bool answers) {
  if (!status) return answers ? TailscaleState(state::NotRunning{}) : TailscaleState(state::NotInstalled{});
  const Json* backend = json_member(*status, "BackendState");
  if (backend == nullptr || !backend->is_string() || backend->get<std::string>() != "Running")
    return state::SignedOut{};
  const Json* domains = json_member(*status, "CertDomains");
  if (domains != nullptr && domains->is_array() && !domains->empty() && (*domains)[0].is_string()) {
    return state::Ready{(*domains)[0].get<std::string>()};
  }
  const Json* self = json_member(*status, "Self");
  return state::NoCertificate{self == nullptr ? std::string() : trim_trailing_dots(json_text(*self, "DNSName"))};
}

Task<TailscaleState> tailscale_status_summary() {
  auto run = tailscale_run({"status", "--json"});
  auto status = co_await std::move(run);
  bool answers = false;
  if (!status) {
    auto probe = run_blocking([] { return tailscale_version_answers(); });
    answers = (co_await std::move(probe)).value_or(false);
  }
  co_return tailscale_state_of(status, answers);
}

namespace {

TailnetPeer peer_record(const Json& node, bool online, bool self) {
  TailnetPeer p;
  p.name = json_text(node, "HostName");
  p.dns = trim_trailing_dots(json_text(node, "DNSName"));
  p.os = json_text(node, "OS");
  p.online = online;
  p.self = self;
  return p;
}

}  // namespace

void tailscale_own_peers(const Json& peers, std::optional<uint64_t> own_id, std::vector<TailnetPeer>& out) {
  if (!peers.is_object()) return;
  for (const auto& [key, peer] : peers.items()) {
    (void)key;
    if (json_uint(json_member(peer, "UserID")) != own_id) continue;
    const Json* online = json_member(peer, "Online");
    out.push_back(peer_record(peer, online != nullptr && online->is_boolean() && online->get<bool>(), false));
  }
}

void peers_drop_mobile(std::vector<TailnetPeer>& peers) {
  std::erase_if(peers, [](const TailnetPeer& p) { return p.dns.empty() || p.os == "iOS" || p.os == "android"; });
}

std::vector<std::string> json_string_list(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_array()) return out;
  for (const auto& v : values) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::vector<TailnetPeer> tailnet_peers_of(const Json& status) {
  static const Json kNone;
  const Json* self = json_member(status, "Self");
  const Json& me = self == nullptr ? kNone : *self;
  std::vector<TailnetPeer> out;
  out.push_back(peer_record(me, true, true));
  if (const Json* peers = json_member(status, "Peer"))
    tailscale_own_peers(*peers, json_uint(json_member(me, "UserID")), out);
  peers_drop_mobile(out);
  return out;
}

Task<Result<std::vector<TailnetPeer>>> tailnet_peers() {
  auto run = tailscale_run({"status", "--json"});
  auto status = co_await std::move(run);
  if (!status) co_return status.error();
  co_return tailnet_peers_of(*status);
}

Result<std::vector<IpAddress>> tailscale_addresses(const Json& status) {
  const Json* backend = json_member(status, "BackendState");
  std::string word = backend != nullptr && backend->is_string() ? backend->get<std::string>() : "unknown";
  if (word != "Running") {
    return make_error("Tailscale isn't up (" + word + "). Run `tailscale up`, or pass an IP address.");
  }
  std::vector<IpAddress> out;
  const Json* self = json_member(status, "Self");
  const Json* ips = self == nullptr ? nullptr : json_member(*self, "TailscaleIPs");
  if (ips != nullptr && ips->is_array()) {
    for (const auto& entry : *ips) {
      if (!entry.is_string()) continue;
      auto ip = ip_parse(entry.get<std::string>());
      if (!ip) continue;
      if (std::find_if(out.begin(), out.end(),
                       [&](const IpAddress& a) { return a.v6 == ip->v6 && a.bytes == ip->bytes; }) != out.end()) {
        continue;
      }
      out.push_back(*ip);
    }
  }
  if (out.empty()) return make_error("Tailscale is running but reported no addresses.");
  return out;
}

std::vector<std::string> tailscale_self_names(const Json& status) {
  std::vector<const Json*> candidates;
  if (const Json* self = json_member(status, "Self")) candidates.push_back(json_member(*self, "DNSName"));
  if (const Json* domains = json_member(status, "CertDomains"); domains != nullptr && domains->is_array()) {
    for (const auto& d : *domains) candidates.push_back(&d);
  }
  std::vector<std::string> out;
  for (const Json* c : candidates) {
    if (c == nullptr || !c->is_string()) continue;
    std::string name = trim_trailing_dots(c->get<std::string>());
    if (name.empty()) continue;
    for (char& ch : name) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

Result<std::string> tailscale_self_login(const Json& status) {
  const Json* self = json_member(status, "Self");
  auto id = json_uint(self == nullptr ? nullptr : json_member(*self, "UserID"));
  if (!id) return make_error("no Self.UserID");
  const Json* users = json_member(status, "User");
  const Json* user = users == nullptr ? nullptr : json_member(*users, std::to_string(*id));
  const Json* login = user == nullptr ? nullptr : json_member(*user, "LoginName");
  if (login == nullptr || !login->is_string()) return make_error("no login name for self");
  return login->get<std::string>();
}

bool tailscale_serve_proxies_port(const Json& serve, uint16_t port) {
  const std::string target = "localhost:" + std::to_string(port);
  const Json* web = json_member(serve, "Web");
  if (web == nullptr || !web->is_object()) return false;
  for (const auto& [name, entry] : web->items()) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ":443") != 0) continue;
    const Json* handlers = json_member(entry, "Handlers");
    const Json* root = handlers == nullptr ? nullptr : json_member(*handlers, "/");
    const Json* proxy = root == nullptr ? nullptr : json_member(*root, "Proxy");
    if (proxy != nullptr && proxy->is_string() && proxy->get<std::string>().find(target) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace quelt::tailscale
