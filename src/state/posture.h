// Device posture: what the owner demands of a viewer's device (tailnet tags,
// operating system, browser version) before letting it in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct Settings;
struct TailnetWhois;

struct PostureRules {
  std::vector<std::string> tailnet_tags;  // empty: no tag rule
  std::vector<std::string> os;            // empty: no OS rule
  uint32_t min_browser = 0;               // 0: no browser rule
};

// The rules as the settings hold them now.
PostureRules posture_rules(const Settings& settings);

// What the tailnet says about the connecting device.
struct TailnetFacts {
  std::vector<std::string> tags;
  std::optional<std::string> os;  // already in lower case
  bool same_user = false;         // the device belongs to this computer's own tailnet user
};

struct DeviceFacts {
  std::optional<TailnetFacts> tailnet;
  std::optional<std::string> user_agent;
};

// Facts from the tailnet's identity answer for the viewer's address.
TailnetFacts posture_whois_facts(const TailnetWhois& whois, const std::optional<std::string>& own_login);

// Nothing when the device may come in, else the refusal text.
std::optional<std::string> posture_check(const PostureRules& rules, const DeviceFacts& device);

// The decimal digits right after the first `marker` in the User-Agent;
// nothing when there are none or they do not fit in 32 bits.
std::optional<uint32_t> posture_browser_version(std::string_view user_agent, std::string_view marker);

}  // namespace quelt
