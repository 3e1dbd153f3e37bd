// What the tailnet tool answers about an address (`tailscale whois --json`),
// as a record of the members this computer reads: read once per admission
// and shared by the identity, the machine name and the device posture.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "json/types.h"

namespace quelt {

// The tool is not ours: a member of another JSON type counts as absent.
struct WhoisHostinfo {
  json::Loose<std::string> hostname;  // "Hostname"
  json::Loose<std::string> os;        // "OS"
};
struct WhoisNode {
  json::Loose<std::string> computed_name;                   // "ComputedName"
  json::Loose<std::vector<json::Loose<std::string>>> tags;  // "Tags"
  json::Loose<WhoisHostinfo> hostinfo;                      // "Hostinfo"
};
struct WhoisProfile {
  json::Loose<std::string> login_name;  // "LoginName"
};
struct TailnetWhois {
  json::Loose<WhoisNode> node;             // "Node"
  json::Loose<WhoisProfile> user_profile;  // "UserProfile"
};
QUELT_JSON_DECLARE(WhoisHostinfo);
QUELT_JSON_DECLARE(WhoisNode);
QUELT_JSON_DECLARE(WhoisProfile);
QUELT_JSON_DECLARE(TailnetWhois);

// The tool's output read into the record: an error when it is not JSON;
// JSON of another shape knows nothing about the device.
Result<TailnetWhois> tailnet_whois_parse(std::string_view text);

// UserProfile.LoginName when it is a non-empty text.
std::optional<std::string> whois_login(const TailnetWhois& whois);
// Node.Tags, the texts among them.
std::vector<std::string> whois_tags(const TailnetWhois& whois);
// Node.ComputedName, else Node.Hostinfo.Hostname; nothing when neither is a
// non-empty text.
std::optional<std::string> whois_machine_name(const TailnetWhois& whois);

}  // namespace quelt
