#include "audio/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/clock.h"
#include "proto/framing.h"

namespace quelt {

namespace {

constexpr float kG = 0.70710677f;

// (left, right) by speaker bit number.
constexpr StereoFrame kSpeakerTable[18] = {
    {1, 0},  {0, 1},  {kG, kG}, {0, 0},  {kG, 0},  {0, kG}, {kG, 0}, {0, kG},  {kG, kG},
    {kG, 0}, {0, kG}, {kG, kG}, {kG, 0}, {kG, kG}, {0, kG}, {kG, 0}, {kG, kG}, {0, kG},
};

size_t frame_bytes(const CaptureFormat& f) { return (f.integer ? f.bytes_per_sample : 4) * f.channels; }

float decode_sample(const uint8_t* p, const CaptureFormat& f, size_t width) {
  if (!f.integer) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
  uint32_t u = 0;
  for (size_t i = 0; i < width; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * (4 - width + i));
  return static_cast<float>(static_cast<int32_t>(u)) / 2147483648.0f;
}

}  // namespace

int16_t to_i16(float v) {
  // A NaN would pass the clamp and make the conversion undefined.
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -1.0f, 1.0f);
  return static_cast<int16_t>(v * 32767.0f);
}

std::vector<uint32_t> channel_mask_speakers(uint32_t mask) {
  std::vector<uint32_t> out;
  for (int bit = 0; bit < 32; ++bit) {
    if (mask & (1u << bit)) out.push_back(1u << bit);
  }
  return out;
}

std::vector<StereoFrame> speaker_gains(const std::vector<uint32_t>& speakers) {
  std::vector<StereoFrame> out;
  out.reserve(speakers.size());
  for (uint32_t s : speakers) {
    if (s == 0 || (s & (s - 1)) != 0) {
      out.push_back({0, 0});
      continue;
    }
    int bit = std::countr_zero(s);
    out.push_back(bit <= 17 ? kSpeakerTable[bit] : StereoFrame{0, 0});
  }
  return out;
}

PcmConverter::PcmConverter(const CaptureFormat& format)
    : format_(format), step_(static_cast<double>(format.sample_rate) / 48000.0) {
  if (format.channels == 1) {
    gains_ = {{1, 1}};
  } else {
    auto speakers = channel_mask_speakers(format.channel_mask);
    if (speakers.size() < format.channels) {
      gains_.assign(format.channels, {0, 0});
      gains_[0] = {1, 0};
      gains_[1] = {0, 1};
    } else {
      speakers.resize(format.channels);
      gains_ = speaker_gains(speakers);
    }
  }
}

void PcmConverter::push(const uint8_t* bytes, size_t count, std::vector<int16_t>& out) {
  const size_t fb = frame_bytes(format_);
  const size_t width = fb / format_.channels;
  const size_t frames = count / fb;
  if (frames == 0) return;
  mixed_.clear();
  const size_t used = std::min<size_t>(format_.channels, gains_.size());
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* frame = bytes + i * fb;
    StereoFrame m;
    for (size_t c = 0; c < used; ++c) {
      float s = decode_sample(frame + c * width, format_, width);
      m.left += s * gains_[c].left;
      m.right += s * gains_[c].right;
    }
    mixed_.push_back(m);
  }
  const std::vector<StereoFrame>* result = &mixed_;
  if (step_ != 1.0) {
    resampled_.clear();
    // V = [previous] + mixed; L = its last index.
    const size_t offset = held_ ? 1 : 0;
    const size_t n = mixed_.size() + offset;
    auto at = [&](size_t k) -> const StereoFrame& { return held_ && k == 0 ? previous_ : mixed_[k - offset]; };
    const double last = static_cast<double>(n - 1);
    while (position_ < last) {
      size_t r = static_cast<size_t>(position_);
      float f = static_cast<float>(position_ - static_cast<double>(r));
      const StereoFrame& a = at(r);
      const StereoFrame& b = at(r + 1);
      resampled_.push_back({a.left + (b.left - a.left) * f, a.right + (b.right - a.right) * f});
      position_ += step_;
    }
    position_ -= last;
    previous_ = mixed_.back();
    held_ = true;
    result = &resampled_;
  }
  out.reserve(out.size() + 2 * result->size());
  for (const auto& fr : *result) {
    out.push_back(to_i16(fr.left));
    out.push_back(to_i16(fr.right));
  }
}

void PcmChunker::push(const std::vector<int16_t>& samples, const AudioPacketSink& sink) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  size_t taken = 0;
  while (pending_.size() - taken >= kChunkSamples) {
    Bytes packet = proto_packet_header(DatagramKind::kPcmAudio, sequence_, process_uptime_us(), 2, 2 * kChunkSamples);
    packet.resize(kPacketBytes);
    for (size_t i = 0; i < kChunkSamples; ++i) {
      auto v = static_cast<uint16_t>(pending_[taken + i]);
      packet[16 + 2 * i] = static_cast<uint8_t>(v & 0xFF);
      packet[17 + 2 * i] = static_cast<uint8_t>(v >> 8);
    }
    sink(AudioPacket{std::make_shared<const std::vector<uint8_t>>(std::move(packet))});
    ++sequence_;
    taken += kChunkSamples;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void PcmChunker::push(const std::vector<int16_t>& samples, AudioChannel::Sender& sender) {
  push(samples, [&sender](AudioPacket p) { sender.send(std::move(p)); });
}

size_t pcm_write_mono_frames(const float* samples, size_t count, const CaptureFormat& format, uint8_t* dest,
                             size_t dest_bytes) {
  const size_t fb = frame_bytes(format);
  const size_t width = fb / format.channels;
  const size_t frames = std::min(dest_bytes / fb, count);
  for (size_t i = 0; i < frames; ++i) {
    uint8_t one[4] = {0, 0, 0, 0};
    if (format.integer) {
      float s = std::clamp(samples[i], -1.0f, 1.0f);
      double scaled = static_cast<double>(s) * 2147483648.0;
      int32_t v;
      if (std::isnan(scaled)) {
        v = 0;
      } else if (scaled >= 2147483647.0) {
        v = 2147483647;
      } else if (scaled <= -2147483648.0) {
        v = INT32_MIN;
      } else {
        v = static_cast<int32_t>(scaled);
      }
      auto u = static_cast<uint32_t>(v);
      for (size_t b = 0; b < width; ++b) one[b] = static_cast<uint8_t>(u >> (8 * (4 - width + b)));
    } else {
      std::memcpy(one, &samples[i], 4);
    }
    uint8_t* frame = dest + i * fb;
    for (size_t c = 0; c < format.channels; ++c) std::memcpy(frame + c * width, one, width);
  }
  return frames;
}

}  // namespace quelt
