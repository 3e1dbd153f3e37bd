// The target probe: where a computer typed by its local name or address
// answers, proven, and under which name.
#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "viewer/machine.h"

namespace quelt::viewer {

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(6);

// Compared byte for byte with the end of the host as written.
constexpr std::string_view kLocalEndings[] = {".local", ".lan", ".home", ".home.arpa", ".localdomain", ".internal"};

bool worth_probing(const std::string& host) {
  if (host.empty() || ip_parse(host) || host.find('.') == std::string::npos) return true;
  for (std::string_view ending : kLocalEndings) {
    if (host.ends_with(ending)) return true;
  }
  return false;
}

bool in_v4(const IpAddress& ip, uint8_t a, uint8_t b_mask, uint8_t b) {
  return !ip.v6 && ip.bytes[0] == a && (ip.bytes[1] & b_mask) == b;
}

// The first private IPv4 address, else the first IPv4, else the first.
IpAddress choose_address(const std::vector<IpAddress>& list) {
  for (const IpAddress& ip : list) {
    if (in_v4(ip, 10, 0, 0) || in_v4(ip, 169, 0xFF, 254) || in_v4(ip, 172, 0xF0, 16) || in_v4(ip, 192, 0xFF, 168))
      return ip;
  }
  for (const IpAddress& ip : list) {
    if (!ip.v6) return ip;
  }
  return list.front();
}

std::string url_host(const IpAddress& ip) { return ip.v6 ? "[" + ip_text(ip) + "]" : ip_text(ip); }

// The number after the last ":" when it fits 16 bits (one leading "+" allowed).
std::optional<uint16_t> port_after_colon(std::string_view base) {
  const size_t colon = base.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = base.substr(colon + 1);
  if (digits.starts_with("+")) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool name_chars_ok(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// Attempt 2 reads only the name a self-signed host gives for itself.
std::optional<std::string> tls_name_of(const std::string& body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto self = doc.find("self");
  if (self == doc.end() || !self->is_object()) return std::nullopt;
  auto tls = self->find("tls");
  if (tls == self->end() || !tls->is_string()) return std::nullopt;
  std::string name = tls->get<std::string>();
  if (!name_chars_ok(name)) return std::nullopt;
  return name;
}

// An answer counts as the computer's only when proven: over https with a
// checked certificate, or with a certificate hash whose signature verified.
// A plain-http answer without a hash could come from anyone on the network.
Result<ComputerConfig> proven_config(const Result<MachineAnswer>& answer) {
  if (!answer) return answer.error();
  auto config = machine_identity_verify(*answer);
  if (!config) return config.error();
  if (!config->base.starts_with("https://") && !(config->pinned && config->identity)) {
    return make_error(config->base + ": the computer there couldn't prove who it is");
  }
  return config;
}

}  // namespace

std::vector<std::string> probe_candidates(std::string_view url, std::string_view host) {
  constexpr std::string_view kHttps = "https://";
  if (url.starts_with(kHttps)) {
    std::string_view rest = url.substr(kHttps.size());
    if (rest.starts_with(host) && rest.substr(host.size()).starts_with(":")) {
      return {std::string(url), "http://" + std::string(rest)};
    }
    return machine_url_parse(url).candidates;
  }
  if (url.find("://") != std::string_view::npos) return machine_url_parse(url).candidates;
  const std::string h(host);
  return {"https://" + h + ":8080", "http://" + h + ":8080", "https://" + h};
}

std::vector<std::string> candidates_with_address(std::vector<std::string> candidates, std::string_view host,
                                                 const IpAddress& address) {
  const std::string from = "://" + std::string(host);
  const std::string to = "://" + url_host(address);
  const size_t count = candidates.size();
  for (size_t i = 0; i < count; ++i) {
    if (!candidates[i].starts_with("http://")) continue;
    std::string copy = candidates[i];
    if (size_t at = copy.find(from); at != std::string::npos) copy.replace(at, from.size(), to);
    candidates.push_back(std::move(copy));
  }
  return candidates;
}

Result<Target> machine_probe(const Target& target, const HostResolver& resolve) {
  if (target.rendezvous || target.known_ip || target.own_host) return target;
  const MachineUrl parsed = machine_url_parse(target.address);
  const std::string& host = parsed.host;
  const std::optional<IpAddress> literal = ip_parse(host);
  // A literal is its own answer, whatever resolver is given.
  Result<std::vector<IpAddress>> resolved =
      literal ? Result<std::vector<IpAddress>>(std::vector<IpAddress>{*literal}) : resolve(host);
  if (!worth_probing(host)) {
    if (!resolved) return target;
    const bool private_v4 = std::any_of(resolved->begin(), resolved->end(),
                                        [](const IpAddress& ip) { return !ip.v6 && ip_is_private(ip); });
    if (!private_v4) return target;
  }
  if (!resolved) return make_error("Can't find " + host + ": " + resolved.message());
  if (resolved->empty()) return make_error("Can't find " + host);
  const IpAddress address = choose_address(*resolved);

  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::vector<std::string> candidates = probe_candidates(target.address, h);
  if (!literal) candidates = candidates_with_address(std::move(candidates), host, address);
  const PinnedResolver pin{host, address};

  Result<ComputerConfig> config = proven_config(machine_config_fetch(candidates, pin, kProbeLimit, false));
  if (!config) {
    const std::string first = config.message();
    std::vector<std::string> https;
    for (const std::string& c : candidates) {
      if (c.starts_with("https://")) https.push_back(c);
    }
    auto lax = machine_config_fetch(https, pin, kProbeLimit, true);
    if (!lax) return make_error("Quelt isn't answering there: " + first);
    auto tls = tls_name_of(lax->body);
    if (!tls) return make_error("Quelt isn't answering there: " + first);
    std::string suffix;
    if (auto port = port_after_colon(lax->base)) suffix = ":" + std::to_string(*port);
    const MachineUrl again = machine_url_parse("https://" + *tls + suffix);
    config =
        proven_config(machine_config_fetch(again.candidates, PinnedResolver{again.host, address}, kProbeLimit, false));
    if (!config) return config.error();
  }

  Target settled = target;
  settled.known_ip = ip_text(address);
  settled.host_name = literal ? std::nullopt : std::optional<std::string>(host);
  settled.address = config->base;
  if (config->identity) {
    settled.name = config->identity->name;
    if (config->pinned && config->base.starts_with("http://")) {
      const uint16_t port = port_after_colon(config->base).value_or(8080);
      settled.address = "http://quelt-" + config->identity->id + ".local:" + std::to_string(port);
    }
  }
  return settled;
}

}  // namespace quelt::viewer
