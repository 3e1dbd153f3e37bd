#include "session/media_sound.h"

#include "rate/viewer_datagrams.h"
#include "session/shared.h"

namespace quelt::session {

Result<size_t> sound_forward(SessionShared& shared, const AudioPacket& packet) {
  const auto bytes = packet.view();
  // Read once per packet: the control session changes it at any time.
  const AudioKind kind = shared.audio_kind.load(std::memory_order_relaxed);
  if (!rate::audio_packet_wanted(bytes, kind)) return size_t{0};
  if (auto sent = shared.conn.send_datagram(bytes); !sent) {
    // A packet the queue can't take is lost sound, never the session's end.
    if (wt::datagram_queue_full(sent.error())) return size_t{0};
    return sent.error();
  }
  return bytes.size();
}

void mic_datagram_in(const SessionShared& shared, std::span<const uint8_t> datagram) {
  if (!shared.mic_on.load()) return;
  shared.services->mic_player->push_samples(datagram.data(), datagram.size());
}

void mic_playback_set(SessionShared& shared, SessionMic& mic, bool on) {
  shared.services->mic_player->set_active(mic, on);
  shared.mic_on.store(mic.on);
}

}  // namespace quelt::session
