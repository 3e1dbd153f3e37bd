// The browsers and phones that get this computer's notifications
// (`push.json` in the configuration folder) and the operations on the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/lock_file.h"
#include "base/result.h"
#include "base/store_file.h"
#include "json/record.h"
#include "messages/client_view.h"

namespace quelt::push {

// How a subscriber was let in; kept so a later check can forget devices
// whose way in no longer holds.
struct PushCredential {
  enum class Form { token, tailnet, tailnet_guest, pass };
  Form form = Form::tailnet;
  std::string text;  // token digest, login name or pass id; empty for tailnet
  bool operator==(const PushCredential&) const = default;
};

struct Subscription {
  std::string id{};
  std::string endpoint{};
  std::string p256dh{};
  std::string auth{};
  std::string key{};
  std::string device{};
  std::string url{};
  bool owner = false;
  messages::Kinds kinds{};
  int64_t created = 0;
  uint32_t unread = 0;
  // The externally tagged form as it stands in the file.
  std::optional<json::Any> credential{};
  bool operator==(const Subscription&) const = default;
};
QUELT_JSON_DECLARE(Subscription);

struct PushStore {
  std::vector<Subscription> subscriptions;
};
QUELT_JSON_DECLARE(PushStore);

inline constexpr size_t kMaxSubscriptions = 64;
// Per credential of a subscriber that isn't the owner (a pass, a tailnet guest).
inline constexpr size_t kMaxGuestSubscriptions = 2;
inline constexpr size_t kMaxDeviceChars = 80;

json::Any credential_to_json(const PushCredential& credential);
// Nothing for a value of none of the four forms.
std::optional<PushCredential> credential_from_json(const json::Any& value);

// Held around every read-modify-write of `push.json`: a lock on `push.lock`,
// since the command line changes the file from its own process.
Result<LockFile> push_lock();

// What `push.json` holds, and whether it could be used (the store is empty
// unless it is valid). A subscription whose way in is of no known form is
// skipped alone, with a warning.
struct StoredPush {
  StoreFile file;
  PushStore store;
};
StoredPush push_store_read_stored();
// An unreadable or damaged file reads as an empty store.
PushStore push_store_load();
// Under the push lock. A damaged file is kept aside as `push.json.bad`
// (with a warning) before it is replaced; an unreadable one is never
// replaced.
Result<void> push_store_save(const PushStore& store);

// Adds or renews the subscription of one browser; returns its `key`. A
// stored endpoint is renewed only under the credential that stored it; one
// that isn't the owner's holds at most kMaxGuestSubscriptions; a full store
// refuses a new endpoint rather than forget anyone's.
Result<std::string> push_subscribe(const messages::NewSubscription& request, std::string_view device, bool owner,
                                   const std::optional<PushCredential>& credential);
// Removes every subscription with this endpoint, id or key; whether any went.
Result<bool> push_unsubscribe(std::string_view text);
// For a viewer's own request: its endpoint only, never an id or a key, and
// only when it was subscribed under the viewer's credential.
Result<bool> push_unsubscribe_endpoint(std::string_view endpoint, const std::optional<PushCredential>& credential);
// Sets `unread` to 0 for the endpoint subscribed under this credential; a
// save error is dropped.
void push_mark_seen(std::string_view endpoint, const std::optional<PushCredential>& credential);

// The host of an endpoint when it is one of the browser push services.
// Errors: "push endpoint must be https", "unknown push service <host>".
Result<std::string> push_endpoint_host(std::string_view endpoint);

}  // namespace quelt::push
