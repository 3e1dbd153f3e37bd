#include <fmt/format.h>

#include "platform/sound.h"

namespace quelt {

std::optional<CaptureFormat> capture_format_read(const WaveFormat& f) {
  uint16_t tag = f.tag;
  CaptureFormat out;
  if (tag == WaveFormat::kExtensible) {
    if (f.extension_size < 22 || f.subformat_word > 0xFFFF) return std::nullopt;
    tag = static_cast<uint16_t>(f.subformat_word);
    out.channel_mask = f.channel_mask;
  }
  if (f.channels == 0 || f.sample_rate == 0) return std::nullopt;
  out.channels = f.channels;
  out.sample_rate = f.sample_rate;
  out.bytes_per_sample = f.block_align / f.channels;
  const uint64_t b = out.bytes_per_sample;
  if (tag == WaveFormat::kPcm) {
    out.integer = true;
    bool usable = (f.bits_per_sample == 16 && (b == 2 || b == 3 || b == 4)) ||
                  (f.bits_per_sample == 24 && (b == 3 || b == 4)) || (f.bits_per_sample == 32 && b == 4);
    if (!usable) return std::nullopt;
    return out;
  }
  if (tag == WaveFormat::kFloat) {
    if (f.bits_per_sample != 32 || b != 4) return std::nullopt;
    out.integer = false;
    return out;
  }
  return std::nullopt;
}

WaveFormat capture_format_requested() {
  WaveFormat f;
  f.tag = WaveFormat::kFloat;
  f.channels = 2;
  f.sample_rate = 48000;
  f.block_align = 8;
  f.bits_per_sample = 32;
  return f;
}

WaveFormat playback_format_requested() {
  WaveFormat f;
  f.tag = WaveFormat::kPcm;
  f.channels = 1;
  f.sample_rate = 48000;
  f.block_align = 2;
  f.bits_per_sample = 16;
  return f;
}

std::string capture_format_label(const CaptureFormat& f) {
  std::string kind = f.integer ? fmt::format("{}-bit", 8 * f.bytes_per_sample) : "float";
  return fmt::format("{} Hz, {} ch, {}", f.sample_rate, f.channels, kind);
}

}  // namespace quelt
