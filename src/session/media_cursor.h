// The host's pointer to a viewer that draws it itself: one 16-byte datagram
// for every change of the pointer's state, while the viewer is in, its
// video runs and it asked for the pointer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace quelt {
struct CursorState;
}

namespace quelt::session {

struct SessionShared;

// Whether a change goes to this viewer now: admitted, video on, the pointer
// asked for, and not an app link whose app is not there.
bool cursor_wanted(const SessionShared& shared);

// The datagram for this session (the mover bit set for the viewer that moved it).
std::array<uint8_t, 16> cursor_datagram_for(const CursorState& state, uint64_t session_id);

// Sends the pointer's current state when wanted; the bytes sent (0 when not
// wanted). A failed send is the session's end.
Result<size_t> cursor_forward(SessionShared& shared);

}  // namespace quelt::session
