// Arbitrary bytes as a sequence parameter set: the size reader must stay in
// bounds, and the index built around it must have the size its tables give.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "recording/mp4_writer.h"
#include "recording/sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> sps(data, size);
  (void)quelt::h264_sps_picture_size(sps);
  if (size < 4 || size > 1000) return 0;
  std::vector<quelt::Mp4Sample> samples;
  for (size_t i = 0; i < size % 17; ++i) samples.push_back({uint64_t{data[i]} * 1000 * i, data[i], (data[i] & 1) != 0});
  const std::vector<uint8_t> pps = {0x68, 0xCE};
  auto moov = quelt::mp4_moov_build(sps, pps, samples);
  size_t runs = 0, keys = 0;
  auto durations = quelt::mp4_sample_durations(samples);
  for (size_t i = 0; i < durations.size(); ++i) runs += (i == 0 || durations[i] != durations[i - 1]) ? 1 : 0;
  for (const auto& s : samples) keys += s.key ? 1 : 0;
  if (moov.size() != 591 + size + pps.size() + 8 * runs + 4 * keys + 4 * samples.size()) __builtin_trap();
  return 0;
}
