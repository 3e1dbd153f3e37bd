#include "rtc/h264_packetizer.h"

#include <algorithm>
#include <cstring>

#include "codec/annexb.h"

namespace quelt::rtc {

size_t PacketPlan::payload_size(size_t i) const {
  size_t n = 0;
  for (size_t k = i == 0 ? 0 : ends[i - 1]; k < ends[i]; ++k) n += pieces[k].literal_size + pieces[k].size;
  return n;
}

void PacketPlan::write(size_t i, uint8_t* out) const {
  for (size_t k = i == 0 ? 0 : ends[i - 1]; k < ends[i]; ++k) {
    const PayloadPiece& p = pieces[k];
    std::memcpy(out, p.literal.data(), p.literal_size);
    out += p.literal_size;
    if (p.size) std::memcpy(out, p.data, p.size);
    out += p.size;
  }
}

PacketPlan h264_packetize(std::span<const uint8_t> access_unit, size_t max_payload) {
  PacketPlan plan;
  if (max_payload < 3) return plan;
  const auto nals = annexb_split(access_unit);
  size_t i = 0;
  while (i < nals.size()) {
    const auto nal = nals[i];
    // A run of units that fit one STAP-A together: header, then size and unit each.
    size_t run_bytes = 1, run = 0;
    uint8_t nri = 0, forbidden = 0;
    while (i + run < nals.size() && run_bytes + 2 + nals[i + run].size() <= max_payload) {
      run_bytes += 2 + nals[i + run].size();
      nri = std::max<uint8_t>(nri, nals[i + run][0] & 0x60);
      forbidden |= nals[i + run][0] & 0x80;
      ++run;
    }
    if (run >= 2) {
      plan.pieces.push_back({{uint8_t(forbidden | nri | kNalStapA)}, 1, nullptr, 0});
      for (size_t k = 0; k < run; ++k) {
        const auto n = nals[i + k];
        plan.pieces.push_back({{uint8_t(n.size() >> 8), uint8_t(n.size())}, 2, n.data(), n.size()});
      }
      plan.ends.push_back(plan.pieces.size());
      i += run;
      continue;
    }
    if (nal.size() <= max_payload) {
      plan.pieces.push_back({{}, 0, nal.data(), nal.size()});
      plan.ends.push_back(plan.pieces.size());
      ++i;
      continue;
    }
    // FU-A: the unit's header becomes the indicator and the FU header; its
    // body is cut into near-equal fragments.
    const uint8_t indicator = uint8_t((nal[0] & 0xE0) | kNalFuA);
    const uint8_t type = nal[0] & 0x1F;
    const auto body = nal.subspan(1);
    const size_t room = max_payload - 2;
    const size_t count = (body.size() + room - 1) / room;
    const size_t base = body.size() / count, extra = body.size() % count;
    size_t at = 0;
    for (size_t k = 0; k < count; ++k) {
      const size_t n = base + (k < extra ? 1 : 0);
      uint8_t fu = type;
      if (k == 0) fu |= 0x80;
      if (k + 1 == count) fu |= 0x40;
      plan.pieces.push_back({{indicator, fu}, 2, body.data() + at, n});
      plan.ends.push_back(plan.pieces.size());
      at += n;
    }
    ++i;
  }
  return plan;
}

namespace {
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
}

void H264Depacketizer::start_nal(std::span<const uint8_t> nal) {
  unit_.insert(unit_.end(), std::begin(kStartCode), std::end(kStartCode));
  unit_.insert(unit_.end(), nal.begin(), nal.end());
}

void H264Depacketizer::drop() {
  if (!unit_.empty() || in_fu_ || broken_) ++lost_units_;
  unit_.clear();
  in_fu_ = false;
  broken_ = false;
  timestamp_.reset();
}

std::optional<std::vector<uint8_t>> H264Depacketizer::push(std::span<const uint8_t> payload, uint16_t sequence,
                                                           uint32_t timestamp, bool marker) {
  const bool gap = last_sequence_ && uint16_t(*last_sequence_ + 1) != sequence;
  last_sequence_ = sequence;
  // A new picture started before the last one's marker.
  if (timestamp_ && *timestamp_ != timestamp) drop();
  // Packets lost between here and the last one may have been this unit's.
  if (gap) broken_ = true;
  timestamp_ = timestamp;
  auto fail = [&] { broken_ = true; };
  if (payload.empty()) {
    fail();
  } else {
    const uint8_t type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      if (in_fu_) fail();
      start_nal(payload);
    } else if (type == kNalStapA) {
      if (in_fu_) fail();
      size_t at = 1;
      if (at >= payload.size()) fail();
      while (at < payload.size()) {
        if (at + 2 > payload.size()) {
          fail();
          break;
        }
        const size_t n = size_t(payload[at]) << 8 | payload[at + 1];
        at += 2;
        if (n == 0 || at + n > payload.size()) {
          fail();
          break;
        }
        start_nal(payload.subspan(at, n));
        at += n;
      }
    } else if (type == kNalFuA) {
      if (payload.size() < 3) {
        fail();
      } else {
        const bool start = payload[1] & 0x80, end = payload[1] & 0x40;
        if (start) {
          if (in_fu_) fail();
          const uint8_t header = uint8_t((payload[0] & 0xE0) | (payload[1] & 0x1F));
          unit_.insert(unit_.end(), std::begin(kStartCode), std::end(kStartCode));
          unit_.push_back(header);
          in_fu_ = true;
        } else if (!in_fu_) {
          fail();
        }
        if (in_fu_) unit_.insert(unit_.end(), payload.begin() + 2, payload.end());
        if (end) in_fu_ = false;
      }
    } else {
      fail();
    }
  }
  if (!marker) return std::nullopt;
  if (broken_ || in_fu_ || unit_.empty()) {
    drop();
    return std::nullopt;
  }
  std::vector<uint8_t> out = std::move(unit_);
  unit_.clear();
  timestamp_.reset();
  return out;
}

}  // namespace quelt::rtc
