// Logins in the provisioned directory: which person a login belongs to, the
// `removed` list of logins that lost their last holder, the logins a change
// takes away, and what directory sign-in learns of a login.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "directory/store.h"

namespace quelt::directory {

// Whether the login is the user's name or one of its addresses, ignoring
// ASCII case only (no trimming, no Unicode folding).
bool directory_user_matches(const User& user, std::string_view login);

// The user name, then the addresses in order, duplicates kept.
std::vector<std::string> directory_user_logins(const User& user);

// Appends each login to `removed` unless it is there already (exactly) or
// some user still holds it.
void directory_mark_removed(Directory& directory, const std::vector<std::string>& logins);

// Takes every entry equal to one of the logins (exactly) out of `removed`.
void directory_unmark_removed(Directory& directory, const std::vector<std::string>& logins);

// The logins an update took away: the old ones the new ones lack; for a
// user that was just deactivated, every old login and then the new ones
// that are not among them.
std::vector<std::string> directory_lost_logins(const std::vector<std::string>& old_logins,
                                               const std::vector<std::string>& new_logins, bool deactivated);

// What the directory says of a login at sign-in.
struct DirectoryStanding {
  enum class Kind { kNotFound, kFound, kRemoved };
  Kind kind = Kind::kNotFound;
  std::vector<std::string> groups;  // when found: display names, in file order
  bool operator==(const DirectoryStanding&) const = default;
};

// The first user holding the login decides: active, found with the groups
// that list its id; inactive, removed. Without one, a login on `removed`
// (both sides ASCII lower-cased) is removed, any other not found.
DirectoryStanding directory_user_groups(const Directory& directory, std::string_view login);

}  // namespace quelt::directory
