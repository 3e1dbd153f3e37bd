#include "state/posture.h"

#include <algorithm>

#include "base/number.h"
#include "base/text.h"
#include "settings/settings.h"
#include "state/tailnet.h"

namespace quelt {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) { return text::join(parts, sep); }

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Order matters: iPads also say "Macintosh", Android also says "Linux".
struct OsMarker {
  std::string_view marker;
  std::string_view word;
};
constexpr OsMarker kOsMarkers[] = {
    {"iPhone", "ios"},      {"iPad", "ios"},       {"Android", "android"}, {"CrOS", "chromeos"}, {"Windows", "windows"},
    {"Macintosh", "macos"}, {"Mac OS X", "macos"}, {"Linux", "linux"},     {"X11", "linux"},
};

// Order matters: Edge also says "Chrome/" and "Safari/", Chrome "Safari/".
struct BrowserMarker {
  std::string_view marker;
  std::string_view name;
};
constexpr BrowserMarker kBrowserMarkers[] = {
    {"Edg/", "Edge"},      {"EdgiOS/", "Edge"},  {"Firefox/", "Firefox"},
    {"FxiOS/", "Firefox"}, {"CriOS/", "Chrome"}, {"Chrome/", "Chrome"},
};

constexpr std::string_view kNoSystem = "this computer couldn't tell which system this device runs";
constexpr std::string_view kNoVersion = "this computer couldn't tell which browser version this is";

}  // namespace

PostureRules posture_rules(const Settings& s) {
  return PostureRules{s.posture_tailnet_tags, s.posture_os, s.posture_min_browser};
}

TailnetFacts posture_whois_facts(const TailnetWhois& whois, const std::optional<std::string>& own_login) {
  TailnetFacts facts;
  facts.tags = whois_tags(whois);
  if (whois.node && whois.node->hostinfo && whois.node->hostinfo->os) {
    facts.os = text::ascii_lower(*whois.node->hostinfo->os);
  }
  if (own_login && whois.user_profile && whois.user_profile->login_name) {
    facts.same_user = *whois.user_profile->login_name == *own_login;
  }
  return facts;
}

std::optional<uint32_t> posture_browser_version(std::string_view ua, std::string_view marker) {
  size_t at = ua.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + marker.size();
  size_t end = i;
  while (end < ua.size() && ua[end] >= '0' && ua[end] <= '9') ++end;
  return parse_decimal<uint32_t>(ua.substr(i, end - i), false);
}

std::optional<std::string> posture_check(const PostureRules& rules, const DeviceFacts& device) {
  if (!rules.tailnet_tags.empty() && device.tailnet && !device.tailnet->same_user) {
    bool tagged = false;
    for (const auto& tag : device.tailnet->tags) tagged = tagged || contains(rules.tailnet_tags, tag);
    if (!tagged) return "this computer only lets in tailnet devices tagged " + join(rules.tailnet_tags, " or ");
  }

  if (!rules.os.empty()) {
    std::optional<std::string> word;
    std::string_view source;
    if (device.tailnet && device.tailnet->os) {
      word = *device.tailnet->os;
      source = "according to Tailscale";
    } else if (device.user_agent) {
      for (const auto& m : kOsMarkers) {
        if (device.user_agent->find(m.marker) != std::string::npos) {
          word = std::string(m.word);
          break;
        }
      }
      source = "reported by the browser";
    }
    if (!word) return std::string(kNoSystem);
    if (!contains(rules.os, *word)) {
      return "this computer doesn't let in " + *word + " devices (" + std::string(source) +
             "); allowed: " + join(rules.os, ", ");
    }
  }

  if (rules.min_browser > 0) {
    if (!device.user_agent) return std::string(kNoVersion);
    const std::string& ua = *device.user_agent;
    std::optional<uint32_t> version;
    std::string_view browser;
    for (const auto& m : kBrowserMarkers) {
      if ((version = posture_browser_version(ua, m.marker))) {
        browser = m.name;
        break;
      }
    }
    if (!version && ua.find("Safari/") != std::string::npos) {
      version = posture_browser_version(ua, "Version/");
      browser = "Safari";
    }
    if (!version) return std::string(kNoVersion);
    if (*version < rules.min_browser) {
      return "this computer needs version " + std::to_string(rules.min_browser) + " or newer of your browser (" +
             std::string(browser) + " " + std::to_string(*version) + "); update it and try again";
    }
  }
  return std::nullopt;
}

}  // namespace quelt
