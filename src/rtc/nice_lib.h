// libnice, opened on the first ICE agent rather than linked: with its UPnP,
// HTTP and Kerberos libraries it is a fifth of what the program would load at
// every start, and only a WebRTC peer uses it; the command line's short
// commands never do.
#pragma once

#include <nice/agent.h>
#include <nice/interfaces.h>

#include "base/result.h"
#include "base/shared_lib.h"

namespace quelt::rtc {

#define QUELT_NICE_FUNCTIONS(X)        \
  X(nice_address_get_port)             \
  X(nice_address_init)                 \
  X(nice_address_is_valid)             \
  X(nice_address_set_from_string)      \
  X(nice_address_set_port)             \
  X(nice_address_to_string)            \
  X(nice_agent_add_local_address)      \
  X(nice_agent_add_stream)             \
  X(nice_agent_attach_recv)            \
  X(nice_agent_close_async)            \
  X(nice_agent_gather_candidates)      \
  X(nice_agent_get_local_candidates)   \
  X(nice_agent_get_local_credentials)  \
  X(nice_agent_new_full)               \
  X(nice_agent_send)                   \
  X(nice_agent_set_port_range)         \
  X(nice_agent_set_relay_info)         \
  X(nice_agent_set_remote_candidates)  \
  X(nice_agent_set_remote_credentials) \
  X(nice_candidate_free)               \
  X(nice_candidate_new)                \
  X(nice_interfaces_get_local_ips)

// The library's functions under their own names.
struct NiceLib {
  QUELT_NICE_FUNCTIONS(QUELT_SHARED_LIB_POINTER)
};

// Opened once, on the first call, and kept for the life of the process; the
// error names the library and why it couldn't be opened.
Result<const NiceLib*> nice_lib();

}  // namespace quelt::rtc
