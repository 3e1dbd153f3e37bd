#include "viewer/identity.h"

#include <algorithm>
#include <chrono>

namespace quelt::viewer {

bool identity_matches_saved(const Computer& computer, const ComputerConfig& config) {
  if (config.base.size() >= 8 && config.base.starts_with("https://") && !config.pinned) return true;
  if (config.pinned && config.identity) return config.identity->key == computer.key;
  return false;
}

bool probe_machine_address(const Computer& computer, const IpAddress& ip) {
  MachineUrl url = machine_url_parse(computer.url);
  auto answer =
      machine_config_fetch(url.candidates, PinnedResolver{url.host, ip}, std::chrono::milliseconds(1'500), false);
  if (!answer) return false;
  auto config = machine_identity_verify(*answer);
  return config && identity_matches_saved(computer, *config);
}

std::optional<IpAddress> find_machine_address(const Computer& computer, const HostResolver& resolve) {
  auto same = [](const IpAddress& a, const IpAddress& b) { return a.v6 == b.v6 && a.bytes == b.bytes; };
  std::vector<IpAddress> tried;
  for (const auto& text : computer.addrs) {
    auto ip = ip_parse(text);
    if (!ip) continue;
    if (probe_machine_address(computer, *ip)) return ip;
    tried.push_back(*ip);
  }
  for (const auto& name : computer.names) {
    for (const IpAddress& ip : machine_probe_thread(name, resolve)) {
      if (!ip_is_private(ip)) continue;
      bool seen = std::any_of(tried.begin(), tried.end(), [&](const IpAddress& t) { return same(t, ip); });
      tried.push_back(ip);
      if (!seen && probe_machine_address(computer, ip)) return ip;
    }
  }
  return std::nullopt;
}

std::vector<std::string> computer_host_names(const std::optional<std::string>& host_name,
                                             const std::optional<std::string>& identity_host) {
  std::vector<std::string> candidates;
  if (host_name) candidates.push_back(*host_name);
  if (identity_host) {
    candidates.push_back(*identity_host);
    candidates.push_back(identity_host->substr(0, identity_host->find('.')));
  }
  std::vector<std::string> out;
  for (std::string c : candidates) {
    while (c.ends_with(".")) c.pop_back();
    if (c.empty()) continue;
    std::transform(c.begin(), c.end(), c.begin(),
                   [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
    std::string bare = c.size() > 2 && c.front() == '[' && c.back() == ']' ? c.substr(1, c.size() - 2) : c;
    if (ip_parse(bare) || c.ends_with(".local") || c == "localhost") continue;
    if (std::find(out.begin(), out.end(), c) != out.end()) continue;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace quelt::viewer
