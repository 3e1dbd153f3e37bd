#include "settings/firewall_scope.h"

#include "base/atomic_file.h"
#include "base/ip.h"
#include "settings/keys.h"
#include "settings/settings.h"

namespace quelt {

namespace {

enum class Entry { Any, Tailnet, Loopback };

Entry judge_v4(const IpAddress& a) {
  const auto& b = a.bytes;
  if (b[0] == 127) return Entry::Loopback;
  if (b[0] == 100 && (b[1] & 0xC0) == 64) return Entry::Tailnet;
  return Entry::Any;  // 0.0.0.0 and every other address
}

Entry judge(const IpAddress& a) {
  if (!a.v6) return judge_v4(a);
  const auto& b = a.bytes;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(std::begin(kMapped), std::end(kMapped), b.begin())) {
    IpAddress v4;
    std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
    return judge_v4(v4);
  }
  static constexpr uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::equal(std::begin(kLoopback), std::end(kLoopback), b.begin())) return Entry::Loopback;
  static constexpr uint8_t kTailnet[6] = {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0};
  if (std::equal(std::begin(kTailnet), std::end(kTailnet), b.begin())) return Entry::Tailnet;
  return Entry::Any;
}

}  // namespace

std::optional<FirewallScope> firewall_scope_from_bind() {
  auto read = read_file(settings_path());
  if (!read.bytes) {
    if (read.failure.missing) return FirewallScope::Any;
    return std::nullopt;
  }
  auto settings = settings_from_json(*read.bytes);
  if (!settings) return std::nullopt;
  auto entries = parse_listen_address_list(settings->bind);
  if (!entries) return std::nullopt;
  bool tailnet = false;
  bool loopback = false;
  for (const auto& e : *entries) {
    if (e == "tailscale") {
      tailnet = true;
      continue;
    }
    auto address = ip_parse(e);
    if (!address) return FirewallScope::Any;
    switch (judge(*address)) {
      case Entry::Any: return FirewallScope::Any;
      case Entry::Tailnet: tailnet = true; break;
      case Entry::Loopback: loopback = true; break;
    }
  }
  if (tailnet) return FirewallScope::Tailscale;
  if (loopback) return FirewallScope::Loopback;
  return FirewallScope::Any;
}

}  // namespace quelt
