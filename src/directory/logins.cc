#include "directory/logins.h"

#include <algorithm>

#include "base/text.h"

namespace quelt::directory {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool directory_user_matches(const User& user, std::string_view login) {
  if (text::iequals_ascii(user.user_name, login)) return true;
  return std::any_of(user.emails.begin(), user.emails.end(),
                     [&](const std::string& email) { return text::iequals_ascii(email, login); });
}

std::vector<std::string> directory_user_logins(const User& user) {
  std::vector<std::string> logins{user.user_name};
  logins.insert(logins.end(), user.emails.begin(), user.emails.end());
  return logins;
}

void directory_mark_removed(Directory& directory, const std::vector<std::string>& logins) {
  for (const std::string& login : logins) {
    if (contains(directory.removed, login)) continue;
    bool held = std::any_of(directory.users.begin(), directory.users.end(),
                            [&](const User& user) { return directory_user_matches(user, login); });
    if (!held) directory.removed.push_back(login);
  }
}

void directory_unmark_removed(Directory& directory, const std::vector<std::string>& logins) {
  std::erase_if(directory.removed, [&](const std::string& entry) { return contains(logins, entry); });
}

std::vector<std::string> directory_lost_logins(const std::vector<std::string>& old_logins,
                                               const std::vector<std::string>& new_logins, bool deactivated) {
  std::vector<std::string> lost;
  if (deactivated) {
    lost = old_logins;
    for (const std::string& login : new_logins) {
      if (!contains(old_logins, login)) lost.push_back(login);
    }
    return lost;
  }
  for (const std::string& login : old_logins) {
    if (!contains(new_logins, login)) lost.push_back(login);
  }
  return lost;
}

DirectoryStanding directory_user_groups(const Directory& directory, std::string_view login) {
  DirectoryStanding standing;
  for (const User& user : directory.users) {
    if (!directory_user_matches(user, login)) continue;
    if (!user.active) {
      standing.kind = DirectoryStanding::Kind::kRemoved;
      return standing;
    }
    standing.kind = DirectoryStanding::Kind::kFound;
    for (const DirectoryGroup& group : directory.groups) {
      if (contains(group.members, user.id)) standing.groups.push_back(group.display_name);
    }
    return standing;
  }
  // An entry keeps the case it was provisioned with; the person may type another.
  const bool removed = std::any_of(directory.removed.begin(), directory.removed.end(),
                                   [&](const std::string& entry) { return text::iequals_ascii(entry, login); });
  if (removed) standing.kind = DirectoryStanding::Kind::kRemoved;
  return standing;
}

}  // namespace quelt::directory
