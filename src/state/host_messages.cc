#include "state/host_messages.h"

#include <atomic>

namespace quelt {

namespace {

std::atomic<bool> g_live{false};

HostMessageBroadcast::Sender& channel() {
  static HostMessageBroadcast::Sender sender = HostMessageBroadcast::make(kHostMessagesCapacity);
  return sender;
}

}  // namespace

HostMessageBroadcast::Sender host_messages_sender() { return channel(); }

HostMessageBroadcast::Receiver host_messages_subscribe() { return channel().subscribe(); }

size_t host_messages_send(messages::ServerMsg msg) {
  return channel().send(std::make_shared<const messages::ServerMsg>(std::move(msg)));
}

void host_messages_mark_live() { g_live.store(true); }

bool host_messages_live() { return g_live.load(); }

}  // namespace quelt
