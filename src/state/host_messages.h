// The host-wide broadcast of messages to every viewer session: what the
// host tells all viewers at once (clipboard changes and the like). Each
// session subscribes once and forwards what it receives to its viewer; a
// session that falls more than the capacity behind loses the oldest ones, so
// no session slows the others. Messages are shared, never copied per viewer.
#pragma once

#include <cstddef>
#include <memory>

#include "base/broadcast.h"
#include "messages/server_msg.h"

namespace quelt {

using HostMessagePtr = std::shared_ptr<const messages::ServerMsg>;
using HostMessageBroadcast = Broadcast<HostMessagePtr>;

inline constexpr size_t kHostMessagesCapacity = 32;

// A sender of the process's one channel (made at first use, open for the
// life of the process).
HostMessageBroadcast::Sender host_messages_sender();
// Receives what is sent from now on.
HostMessageBroadcast::Receiver host_messages_subscribe();
// Sends to every subscribed session; answers how many there were (0: the
// message was dropped, which is not an error).
size_t host_messages_send(messages::ServerMsg msg);

// Whether the host's viewer sessions hear this channel yet: set once by the
// server assembly when it relays the channel to them.
void host_messages_mark_live();
bool host_messages_live();

}  // namespace quelt
