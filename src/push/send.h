// Sending one notification to a list of subscriptions: the payload the
// service worker reads, encrypted per browser, posted with a VAPID token.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "push/store.h"

namespace quelt::push {

enum class PushKind { chat, asks, activity };

// Buttons that answer a question from the notification.
struct PushAnswer {
  std::string what;  // "connect" or "agent"
  std::string yes;
  uint64_t id = 0;
  std::string no;
};

struct PushNotification {
  std::string title;
  std::string body;
  std::string tag;
  std::optional<PushAnswer> answer;
  PushKind kind = PushKind::activity;
};

// Endpoint to the unread count after this delivery's bump.
using UnreadMap = std::map<std::string, uint32_t>;

inline constexpr size_t kMaxBodyChars = 400;
// A 4096-byte record less the delimiter and the tag.
inline constexpr size_t kMaxPayloadBytes = 4096 - 1 - 16;

// The compact payload for one subscription, keys in order; the title, then
// the tag, cut when it would not fit one record.
std::string push_payload(const PushNotification& n, const Subscription& s, const UnreadMap& unread);

// Returns how many subscriptions were reached (2xx; in test mode, every one
// recorded). Errors go to the log; 404 and 410 forget the subscription.
size_t push_send(const PushNotification& n, const std::vector<Subscription>& to, const UnreadMap& unread);

}  // namespace quelt::push
