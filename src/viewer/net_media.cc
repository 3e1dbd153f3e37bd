// What the host's datagrams carry (video fragments, timing answers, sound,
// the pointer, "frame unavailable") and the video pipeline that turns the
// fragments into pictures in the frame slots.
#include <spdlog/spdlog.h>

#include <cstring>

#include "viewer/net_session.h"

namespace quelt::viewer::net {

namespace {

template <class T>
T le(const Bytes& d, size_t at) {
  T v;
  std::memcpy(&v, d.data() + at, sizeof v);  // the wire and this machine are both little-endian
  return v;
}

}  // namespace

void handle_datagram(Attempt& a, Bytes d) {
  if (d.empty()) return;
  const auto now = Clock::now();
  switch (datagram_kind(d)) {
    case DatagramKind::kVideoFragment: {
      if (d.size() < kFragmentHeaderSize) return;
      auto header = proto_fragment_header_read(d);
      if (!header || header->stream >= kSlots) return;
      a.shared->stats.update([&](ViewerStats& s) { s.interval_bytes += d.size(); });
      a.media[header->stream].assembler.push_fragment(*header, d, now);
      return;
    }
    case DatagramKind::kPong: {
      if (d.size() < 24) return;
      viewer_rtt_estimate(a.rtt, le<double>(d, 8), a.ms_since_start(), le<uint64_t>(d, 16));
      const double rtt = a.rtt.smoothed_rtt_ms;
      a.shared->stats.update([&](ViewerStats& s) { s.rtt_ms = rtt; });
      return;
    }
    case DatagramKind::kPcmAudio:
    case DatagramKind::kOpusAudio: {
      if (d.size() < 16 || a.sound_failed || !a.shared->sound_wanted.load()) return;
      if (!a.player) {
        auto made = sound_player_create(a.shared->ports, a.shared);
        if (!made) {
          spdlog::warn("viewer: no sound: {}", made.message());
          a.sound_failed = true;
          return;
        }
        a.player = std::move(*made);
      }
      a.shared->stats.update([](ViewerStats& s) { ++s.audio_packets; });
      ByteView payload(d.data() + 16, d.size() - 16);
      if (datagram_kind(d) == DatagramKind::kOpusAudio) {
        a.player->play_opus(payload);
      } else {
        a.player->play_pcm(payload.first(payload.size() & ~size_t{1}), d[1]);
      }
      return;
    }
    case DatagramKind::kPointer: {
      auto read = proto_pointer_read(d);
      if (!read) return;
      RemotePointer p;
      p.stream = read->display;
      p.flags = read->flags;
      p.x = read->x;
      p.y = read->y;
      p.serial = read->shape_serial;
      a.shared->host.set_pointer(p);
      return;
    }
    case DatagramKind::kRetransmit: {  // the host's "frame unavailable"
      if (d.size() < 8 || d[1] >= kSlots) return;
      a.media[d[1]].assembler.frame_unavailable(le<uint32_t>(d, 4), now);
      return;
    }
    default: return;
  }
}

void pump_video(Attempt& a) {
  auto send = [&](const Bytes& d) {
    if (!d.empty()) (void)a.link.send_datagram(d);
  };
  for (uint8_t display = 0; display < kSlots; ++display) {
    auto& m = a.media[display];
    for (const auto& e : m.assembler.take_events()) send(assembler_event_datagram(e, display));
    for (DeliveredFrame& frame : m.assembler.take_delivered()) {
      if (!frame.keeps_patches) a.shared->frames.drop_patches_before(display, frame.timestamp);
      auto outcome = m.decoder.decode(frame);
      if (outcome.decoded) {
        if (outcome.picture) {
          a.shared->stats.count_picture(frame.keyframe, display);
          a.shared->frames.set(display, outcome.picture);
          send(assembler_event_datagram(Ack{frame.frame}, display));
        }
        if (a.rtt.has_base) {
          auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - a.start).count();
          if (auto ms = latency_sample_ms(since, static_cast<int64_t>(a.rtt.clock_offset_us), frame.timestamp)) {
            a.shared->stats.add_delay(*ms);
          }
        }
      } else {
        m.decoder.drop_if_broken();
        m.assembler.request_keyframe(Clock::now());
        send(assembler_event_datagram(Ack{frame.frame}, display));
      }
    }
    for (const auto& e : m.assembler.take_events()) send(assembler_event_datagram(e, display));
  }
}

}  // namespace quelt::viewer::net
