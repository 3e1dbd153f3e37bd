// Test tones: a WAV file of a sine, and the frequency and level of a tone
// found in recorded samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace quelt::testing {

// A 16-bit PCM WAV of a sine on every channel.
inline void write_sine_wav(const std::filesystem::path& path, double hz, double amplitude, uint32_t rate,
                           uint16_t channels, double seconds) {
  const auto frames = static_cast<uint32_t>(rate * seconds);
  const uint32_t data = frames * channels * 2;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data);
  for (uint32_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
    for (uint16_t c = 0; c < channels; ++c) u16(static_cast<uint16_t>(v));
  }
}

struct ToneFound {
  double hz = 0;
  double rms_dbfs = -200;  // of the loud stretch
  double seconds = 0;      // length of the loud stretch
};

// The longest stretch of 10 ms windows louder than -40 dBFS, minus 50 ms at
// each end (fades and codec start-up), measured by rising zero crossings.
inline std::optional<ToneFound> find_tone(const std::vector<float>& x, uint32_t rate) {
  const size_t win = rate / 100;
  if (x.size() < win) return std::nullopt;
  size_t best_start = 0, best_len = 0, start = 0, len = 0;
  for (size_t w = 0; w + win <= x.size(); w += win) {
    double sum = 0;
    for (size_t i = w; i < w + win; ++i) sum += x[i] * x[i];
    bool loud = std::sqrt(sum / win) > 0.01;
    if (loud) {
      if (len == 0) start = w;
      len += win;
      if (len > best_len) best_len = len, best_start = start;
    } else {
      len = 0;
    }
  }
  const size_t trim = rate / 20;
  if (best_len < 2 * trim + win * 5) return std::nullopt;
  size_t a = best_start + trim, b = best_start + best_len - trim;
  // The median period between rising zero crossings: a glitch of a busy
  // machine (a dropped or repeated piece) moves a few periods, not the median.
  std::vector<double> periods;
  double sum = 0;
  std::optional<double> previous;
  for (size_t i = a + 1; i < b; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      // Interpolate the crossing between the two samples.
      double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (previous) periods.push_back(at - *previous);
      previous = at;
    }
    sum += x[i] * x[i];
  }
  if (periods.size() < 2) return std::nullopt;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  ToneFound t;
  t.hz = static_cast<double>(rate) / periods[periods.size() / 2];
  t.rms_dbfs = 10 * std::log10(sum / static_cast<double>(b - a - 1));
  t.seconds = static_cast<double>(best_len) / rate;
  return t;
}

// The RMS level of a sine of this amplitude (fraction of full scale).
inline double sine_rms_dbfs(double amplitude) { return 20 * std::log10(amplitude / std::sqrt(2.0)); }

}  // namespace quelt::testing
