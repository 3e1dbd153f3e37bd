// Handing a notification from anywhere in the host to the devices that want
// it: selection, the unread bump, and a sending thread of its own.
#pragma once

#include <vector>

#include "push/send.h"

namespace quelt::push {

// Whether a subscription receives a notification of this kind.
bool push_wants(const Subscription& s, PushKind kind);

// Returns at once; the network work runs on a thread that is not joined.
void push_deliver(const PushNotification& n);

// The activity notices of the host (agents, chats, updates and others).
void push_notify(const std::string& title, const std::string& body, const std::string& tag);

}  // namespace quelt::push
