#include "fleet/open_grant.h"

#include <openssl/sha.h>

#include <span>

#include "base/base64.h"
#include "base/clock.h"

namespace quelt {

namespace {

constexpr uint64_t kGrantLifeS = 180;
constexpr size_t kGrantsMax = 64;

}  // namespace

std::string fleet_open_grant_digest(std::string_view secret) {
  std::string message = "quelt-open-grant-v1\n";
  message.append(secret);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  return base64::encode_url(std::span<const unsigned char>(digest, sizeof digest));
}

FleetOpenGrants::FleetOpenGrants(std::function<uint64_t()> clock) : clock_(std::move(clock)) {}

uint64_t FleetOpenGrants::now() const { return clock_ ? clock_() : unix_time_s(); }

void FleetOpenGrants::drop_expired(uint64_t now) {
  std::erase_if(grants_, [&](const Grant& g) { return g.expires <= now; });
}

Result<void> FleetOpenGrants::add(std::string digest) {
  const uint64_t at = now();
  std::lock_guard lock(mu_);
  drop_expired(at);
  if (grants_.size() >= kGrantsMax) return make_error("too many at once; try again in a few minutes");
  grants_.push_back({std::move(digest), at + kGrantLifeS});
  return {};
}

bool FleetOpenGrants::take(std::string_view secret) {
  const std::string digest = fleet_open_grant_digest(secret);
  const uint64_t at = now();
  std::lock_guard lock(mu_);
  drop_expired(at);
  return std::erase_if(grants_, [&](const Grant& g) { return g.digest == digest; }) > 0;
}

std::shared_ptr<FleetOpenGrants> fleet_open_grants_make() { return std::make_shared<FleetOpenGrants>(); }

}  // namespace quelt
