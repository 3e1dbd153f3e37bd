// The reasons a host closes a viewer's session with, that the viewer acts on.
#pragma once

namespace quelt::messages {

// The host is stopping (a signal, the supervisor's stop): the viewer says so
// and tries again, as the host may be back in a moment.
inline constexpr const char* kCloseHostStopped = "host stopped";

}  // namespace quelt::messages
