// What the tailnet tool answers, as records of the members this computer
// reads: about an address (`tailscale whois --json`; read once per admission
// and shared by the identity, the machine name and the device posture) and
// about this computer (`tailscale status --json`: its login).
#pragma once

#include <cstdint>
#include <map>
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

struct StatusSelf {
  json::Loose<int64_t> user_id;  // "UserID"
};
struct StatusUser {
  json::Loose<std::string> login_name;  // "LoginName"
};
struct TailnetStatusAnswer {
  json::Loose<StatusSelf> self;                                       // "Self"
  json::Loose<std::map<std::string, json::Loose<StatusUser>>> users;  // "User", by user id
};
QUELT_JSON_DECLARE(StatusSelf);
QUELT_JSON_DECLARE(StatusUser);
QUELT_JSON_DECLARE(TailnetStatusAnswer);

// As tailnet_whois_parse, for the status answer.
Result<TailnetStatusAnswer> tailnet_status_parse(std::string_view text);
// `Self.UserID` looked up in `User`: that user's `LoginName` when it is a
// non-empty text.
std::optional<std::string> tailnet_status_login(const TailnetStatusAnswer& status);

}  // namespace quelt
