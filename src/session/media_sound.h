// Sound both ways on a viewer session: the host's audio packets forwarded as
// one datagram each to a viewer that asked for their kind, and the viewer's
// microphone datagrams played into the virtual microphone while its mic is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/audio_packet.h"
#include "audio/mic.h"
#include "base/result.h"

namespace quelt::session {

struct SessionShared;

// Sends `packet` unchanged when its first byte is the session's audio kind;
// the bytes sent (0 when the packet is not for this viewer). A failed send is
// the session's end.
Result<size_t> sound_forward(SessionShared& shared, const AudioPacket& packet);

// A kind-6 datagram from the viewer: to the virtual microphone while `mic_on`
// is set, otherwise dropped. The header is checked by the microphone.
void mic_datagram_in(const SessionShared& shared, std::span<const uint8_t> datagram);

// The viewer's `mic` wish: starts or stops its share of the microphone
// playback and mirrors the outcome into `mic_on` (off when playback could not
// start).
void mic_playback_set(SessionShared& shared, SessionMic& mic, bool on);

}  // namespace quelt::session
