// The digest that names a viewer's open grant: the host and the account
// service see only it, never the secret the viewer holds. A host keeps the
// grants its "open" commands left until a viewer takes one or it expires.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt {

// The unpadded base64url SHA-256 of "quelt-open-grant-v1\n" and the viewer's
// grant secret: what an "open" command carries as its arg.
std::string fleet_open_grant_digest(std::string_view secret);

// One host's grants: each lives 180 s and is used once; at most 64 at once.
class FleetOpenGrants {
 public:
  // `clock`: the wall clock in unix seconds that the host's signed commands
  // are checked against too; none: the system's.
  explicit FleetOpenGrants(std::function<uint64_t()> clock = {});

  uint64_t now() const;
  // "too many at once; try again in a few minutes" when 64 are live.
  Result<void> add(std::string digest);
  // True when a live grant for `secret` existed; it is used up.
  bool take(std::string_view secret);

 private:
  struct Grant {
    std::string digest;
    uint64_t expires = 0;
  };
  void drop_expired(uint64_t now);

  std::function<uint64_t()> clock_;
  std::mutex mu_;
  std::vector<Grant> grants_;
};

// For holders that declare the grants without their header.
std::shared_ptr<FleetOpenGrants> fleet_open_grants_make();

}  // namespace quelt
