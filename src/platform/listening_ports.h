// The TCP ports a process listens on, read from /proc: its socket
// descriptors matched against the kernel's tables of listening sockets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>

namespace quelt {

// Both address families; empty when the process is gone or can't be read
// (another user's, without the rights).
std::set<uint16_t> process_listening_tcp_ports(pid_t pid);

}  // namespace quelt
