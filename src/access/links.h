// Guest links: one-time secrets the owner hands out. Redeeming one turns it
// into a device pass; one link serves up to three devices of the same
// network and operating system within the grant of the first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "access/records.h"
#include "base/result.h"

namespace quelt {

struct NewLink {
  std::string token;  // the only copy
  Scope scope;
  AccessDuration grant{};  // as clamped; keeps its fraction when not clamped
  uint64_t expires = 0;
};

// How long a link from link_create_checked can be redeemed.
inline constexpr uint64_t kLinkLifetimeSecs = 900;
inline constexpr uint8_t kMaxLinkDevices = 3;

// A link for kLinkLifetimeSecs, unless the guest-links policy refuses.
Result<NewLink> link_create_checked(const std::filesystem::path& path, AccessDuration grant, const Scope& scope);

Result<NewLink> access_create_link(const std::filesystem::path& path, uint64_t lifetime_secs, AccessDuration grant,
                                   const Scope& scope, std::optional<uint32_t> owner);

// The scope of the live link with this token. Lock-free.
std::optional<Scope> access_find_link(const std::filesystem::path& path, std::string_view token);

// A new pass for a device presenting the token, or nothing when the link
// cannot be redeemed. A token that matches no live link takes no lock and
// writes nothing.
Result<std::optional<IssuedPass>> access_redeem_magic_link(const std::filesystem::path& path, std::string_view token,
                                                           std::string_view device_label, std::string_view client_ip);

// Ends the link's live time; passes already issued stay.
Result<void> access_expire_link(const std::filesystem::path& path, std::string_view token);

// Removes the passes issued through the link, and the link when asked;
// answers the number of passes removed.
Result<size_t> access_remove_link_and_passes(const std::filesystem::path& path, std::string_view token,
                                             bool remove_link);

// The operating-system part of a label like "Chrome on Windows".
std::string device_label_os(std::string_view label);

// The network a device is counted in: the /64 of an IPv6 address
// ("2001:db8:5:6::/64"), or an IPv4 address itself. Text that is not an
// address is kept as given, so it only ever matches itself.
std::string ip_network_key(std::string_view address);

}  // namespace quelt
