// The one decision both directory sign-ins end in: the first access rule
// that lets the account in gives a device pass with its scope and lifetime.
// Writes no log line; the callers say what happened in their own words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/records.h"
#include "base/result.h"
#include "directory/store.h"

namespace quelt {

// Who a directory sign-in proved: the ASCII lower-cased login and the
// groups the identity provider named.
struct DirectoryIdentity {
  std::string login;
  std::vector<std::string> groups;
};

inline constexpr std::string_view kDirectoryUnreadable =
    "directory sign-in is off while this computer's directory.json can't be read";

struct DirectoryGrant {
  std::string token;  // for the caller's browser alone
  Scope scope;
  uint64_t expires = 0;  // Unix seconds
};

// Reads directory.json; the grant reads it twice.
using DirectoryLoader = std::function<Result<directory::Directory>()>;

// A pass in the access store (none: "host not ready"), or none when no rule
// in force lets the account in or the directory removed it. The directory is read again after the pass is
// issued: an account removed meanwhile loses every pass it holds and is
// refused, so a deprovisioning that ran in between can't miss the new pass.
// A directory that can't be read refuses every sign-in (kDirectoryUnreadable
// and its reason): read as empty, it would let removed people in.
Result<std::optional<DirectoryGrant>> directory_signin_grant(const std::optional<std::filesystem::path>& store,
                                                             const DirectoryIdentity& identity,
                                                             const DirectoryLoader& load = {});

}  // namespace quelt
