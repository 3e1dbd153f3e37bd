// Handing a notification from anywhere in the host to the devices that want
// it: selection, the unread bump, and a sending thread of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "push/prune.h"
#include "push/send.h"

namespace quelt::push {

// Whether a subscription receives a notification of this kind.
bool push_wants(const Subscription& s, PushKind kind);

// One host's way to the owner's devices. Before each notification it forgets
// the devices whose way in no longer holds, by what `facts` tells of the
// host now (none, as in the app and the command line: nothing is forgotten).
class PushSender {
 public:
  explicit PushSender(std::function<PruneFacts()> facts = nullptr) : facts_(std::move(facts)) {}

  // Returns at once; the network work runs on a thread that is not joined.
  void deliver(const PushNotification& n) const;
  // The activity notices of the host (agents, chats, updates and others).
  void notify(const std::string& title, const std::string& body, const std::string& tag) const;
  // The forgetting alone.
  void prune_revoked() const;

 private:
  std::function<PruneFacts()> facts_;
};

// A chat line for every device that takes chat, the owner's and guests'.
void push_chat_notify(const PushSender& push, const std::string& name, const std::string& text);

}  // namespace quelt::push
