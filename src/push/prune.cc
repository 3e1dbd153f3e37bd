#include "push/prune.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "secrets/digest.h"

namespace quelt::push {
bool push_credential_holds(const Subscription& s, const PruneFacts& facts) {
  if (!s.credential) return false;
  auto c = credential_from_json(*s.credential);
  if (!c) return false;
  switch (c->form) {
    case PushCredential::Form::token: return facts.token_digest && constant_time_equal(*facts.token_digest, c->text);
    case PushCredential::Form::tailnet: return true;
    case PushCredential::Form::tailnet_guest: return !facts.guest_allowed || facts.guest_allowed(c->text);
    case PushCredential::Form::pass:
      return std::find(facts.pass_ids.begin(), facts.pass_ids.end(), c->text) != facts.pass_ids.end();
  }
  return false;
}

void push_prune_revoked(const PruneFacts& facts) {
  auto holds = [&](const Subscription& s) { return push_credential_holds(s, facts); };
  const auto first = push_store_load();
  if (std::all_of(first.subscriptions.begin(), first.subscriptions.end(), holds)) return;
  auto hold = push_lock();
  if (!hold) return;
  PushStore store = push_store_load();
  std::erase_if(store.subscriptions, [&](const Subscription& s) {
    if (holds(s)) return false;
    spdlog::info("push: {} no longer holds what it subscribed with; forgetting it", s.device);
    return true;
  });
  (void)push_store_save(store);
}

}  // namespace quelt::push
