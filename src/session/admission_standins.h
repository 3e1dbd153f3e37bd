// What admission needs of subsystems that are not built yet: nearby
// requests, the cloud service's one-time open grants, access rules, web push and the quick-support switch. Each does
// the least admission relies on and is replaced by the real call when its subsystem arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/records.h"
#include "base/result.h"
#include "policy/managed.h"

namespace quelt {
struct Settings;
}

namespace quelt::session::standin {

// ---- Nearby requests -----------------------------------------------------

// Admits a nearby request from the address, taking the one asking slot, and
// answers whether it comes from another private network (true) or this one;
// otherwise the refusal text.
Result<bool> nearby_request_check(std::string_view addr, const Settings& settings);
// Frees the asking slot when the request ends.
void nearby_release();
// The address was told no: its requests are refused for a minute.
void nearby_note_refusal(std::string_view addr);

// Keeps the asking slot until dropped.
class NearbySlot {
 public:
  NearbySlot() = default;
  explicit NearbySlot(bool held) : held_(held) {}
  NearbySlot(NearbySlot&& o) noexcept : held_(std::exchange(o.held_, false)) {}
  NearbySlot& operator=(NearbySlot&&) = delete;
  ~NearbySlot() {
    if (held_) nearby_release();
  }

 private:
  bool held_ = false;
};

// ---- The owner's account passkey (cloud service) -------------------------

// Whether the owner's account may open this computer: not switched off by
// the setting or the "links" policy, and an opener passkey is pinned.
bool fleet_account_may_open(const Settings& settings, const ManagedPolicies& policies);
// Takes the one-time open grant for `grant` when the service delivered it.
bool fleet_open_grant_take(std::string_view grant);
// base64url of SHA-256 over the context text and the grant.
std::string fleet_open_grant_digest(std::string_view grant);
// What the cloud service's client does when it arrives: pins opener
// passkeys and delivers one-time grants.
void fleet_openers_pinned(bool pinned);
void fleet_open_grant_deliver(std::string_view grant);

// ---- Access rules --------------------------------------------------------

// No directory and no access rules exist yet: a tailnet account other than
// the owner's is let in with files and clipboard while `tailnet_members` is
// on, and refused otherwise.
std::optional<Scope> acl_check_account(std::string_view login, const Settings& settings);

// ---- The rendezvous bridge ----------------------------------------------

// Tells the bridge that its viewer was admitted.
void remote_peer_signal(uint64_t bridge_id);
// Whether the bridge forwards video to its viewer.
void remote_peer_set_video(uint64_t bridge_id, bool video);

// ---- Web push and quick support ------------------------------------------

struct PushNotice {
  std::string title;
  std::string body;
  std::string tag;
  std::string subject;  // answer buttons: the subject word, the id and the labels
  uint64_t id = 0;
  std::string allow;
  std::string deny;
};
// Hands a notification to the owner's devices; here a log line and, in test
// mode, a record of kind "push".
void push_deliver(const PushNotice& notice);

// This process runs a quick-support session (QUELT_SUPPORT is set).
bool support_is_session();

}  // namespace quelt::session::standin
