#include "codec/annexb.h"

namespace quelt {

std::vector<std::span<const uint8_t>> annexb_split(std::span<const uint8_t> b) {
  std::vector<size_t> starts;  // first byte after each 00 00 01
  std::vector<size_t> codes;   // position of each 00 00 01
  for (size_t i = 0; i + 2 < b.size();) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      codes.push_back(i);
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  std::vector<std::span<const uint8_t>> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? codes[k + 1] : b.size();
    if (k + 1 < starts.size()) {
      // The leading zero of a four-byte start code belongs to no unit.
      while (end > starts[k] && b[end - 1] == 0) --end;
    }
    if (end > starts[k]) out.push_back(b.subspan(starts[k], end - starts[k]));
  }
  return out;
}

void param_set_cache_update(ParamSetCache& cache, std::span<const uint8_t> au) {
  for (auto nal : annexb_split(au)) {
    if (nal_type(nal) == kNalSps) cache.sps.emplace(nal.begin(), nal.end());
    if (nal_type(nal) == kNalPps) cache.pps.emplace(nal.begin(), nal.end());
  }
}

PreparedUnit h264_prepend_param_sets(ParamSetCache& cache, std::vector<uint8_t> au) {
  param_set_cache_update(cache, au);
  auto nals = annexb_split(au);
  bool idr = false, has_sps = false, has_pps = false;
  for (auto n : nals) {
    idr |= nal_type(n) == kNalIdr;
    has_sps |= nal_type(n) == kNalSps;
    has_pps |= nal_type(n) == kNalPps;
  }
  if (!idr || (has_sps && has_pps)) return {std::move(au), idr};
  std::vector<uint8_t> out;
  out.reserve(au.size() + 64);
  auto put = [&](std::span<const uint8_t> nal) {
    static constexpr uint8_t kStart[] = {0, 0, 0, 1};
    out.insert(out.end(), std::begin(kStart), std::end(kStart));
    out.insert(out.end(), nal.begin(), nal.end());
  };
  size_t next = 0;
  if (!nals.empty() && nal_type(nals[0]) == kNalAud) put(nals[next++]);
  if (!has_sps && cache.sps) put(*cache.sps);
  if (!has_pps && cache.pps) put(*cache.pps);
  for (; next < nals.size(); ++next) put(nals[next]);
  return {std::move(out), true};
}

}  // namespace quelt
