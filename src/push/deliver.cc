#include "push/deliver.h"

#include "base/blocking_pool.h"
#include "push/prune.h"

#include <limits>

namespace quelt::push {

bool push_wants(const Subscription& s, PushKind kind) {
  switch (kind) {
    case PushKind::chat: return s.kinds.chat;
    case PushKind::asks: return s.owner && s.kinds.asks;
    case PushKind::activity: return s.owner && s.kinds.activity;
  }
  return false;
}

void PushSender::prune_revoked() const {
  if (facts_) push_prune_revoked(facts_());
}

void PushSender::deliver(const PushNotification& n) const {
  prune_revoked();
  std::vector<Subscription> chosen;
  for (auto& s : push_store_load().subscriptions) {
    if (push_wants(s, n.kind)) chosen.push_back(std::move(s));
  }
  if (chosen.empty()) return;
  UnreadMap unread;
  {
    auto hold = push_lock();
    PushStore store = push_store_load();
    for (auto& s : store.subscriptions) {
      const bool picked =
          std::any_of(chosen.begin(), chosen.end(), [&](const Subscription& c) { return c.endpoint == s.endpoint; });
      if (!picked) continue;
      if (s.unread < std::numeric_limits<uint32_t>::max()) ++s.unread;
      unread[s.endpoint] = s.unread;
    }
    // The badges then fall back to the counts read before.
    if (!hold || !push_store_save(store)) unread.clear();
  }
  // On the blocking pool: each send waits on push services far away.
  boost::asio::post(blocking_executor(),
                    [n, chosen = std::move(chosen), unread = std::move(unread)] { push_send(n, chosen, unread); });
}

void PushSender::notify(const std::string& title, const std::string& body, const std::string& tag) const {
  deliver(PushNotification{title, body, tag, std::nullopt, PushKind::activity});
}

void push_chat_notify(const PushSender& push, const std::string& name, const std::string& text) {
  push.deliver({name, text, "chat", std::nullopt, PushKind::chat});
}

}  // namespace quelt::push
