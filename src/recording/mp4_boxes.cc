// The movie box: one video track whose media data is a single chunk.
#include <limits>

#include "recording/mp4_writer.h"
#include "recording/sps.h"

namespace quelt {

namespace {

class BoxBuilder {
 public:
  explicit BoxBuilder(size_t reserve) { out_.reserve(reserve); }

  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
  }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void fourcc(const char* t) { bytes({reinterpret_cast<const uint8_t*>(t), 4}); }

  // Boxes nest: open writes a size placeholder, close fills it in.
  void open(const char* type) {
    open_.push_back(out_.size());
    u32(0);
    fourcc(type);
  }
  void open_full(const char* type, uint8_t version, uint32_t flags) {
    open(type);
    u8(version);
    u8(static_cast<uint8_t>(flags >> 16));
    u16(static_cast<uint16_t>(flags));
  }
  void close() {
    size_t start = open_.back();
    open_.pop_back();
    auto size = static_cast<uint32_t>(out_.size() - start);
    for (int i = 0; i < 4; ++i) out_[start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  void matrix() {
    for (uint32_t v : {65536u, 0u, 0u, 0u, 65536u, 0u, 0u, 0u, 1073741824u}) u32(v);
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
  std::vector<size_t> open_;
};

}  // namespace

std::vector<uint32_t> mp4_sample_durations(std::span<const Mp4Sample> samples) {
  std::vector<uint32_t> out;
  if (samples.empty()) return out;
  out.reserve(samples.size());
  for (size_t i = 1; i < samples.size(); ++i) {
    uint64_t gap = samples[i].time > samples[i - 1].time ? samples[i].time - samples[i - 1].time : 0;
    auto ticks = static_cast<uint32_t>(gap * 90000 / 1000000);
    out.push_back(ticks == 0 ? 1 : ticks);
  }
  out.push_back(samples.size() == 1 ? 3000 : out.back());
  return out;
}

std::vector<uint8_t> mp4_moov_build(std::span<const uint8_t> sps, std::span<const uint8_t> pps,
                                    std::span<const Mp4Sample> samples) {
  const std::vector<uint32_t> durations = mp4_sample_durations(samples);
  uint64_t total = 0;
  for (uint32_t d : durations) total += d;
  const uint64_t movie_ms = total * 1000 / 90000;
  // Past the 32-bit fields (about 13 hours at 90 kHz) the header boxes switch
  // to their 64-bit form rather than keep a wrapped duration.
  const bool long_form = total > std::numeric_limits<uint32_t>::max();
  const uint8_t version = long_form ? 1 : 0;
  auto time_field = [&](BoxBuilder& b, uint64_t v) {
    if (long_form) {
      b.u64(v);
    } else {
      b.u32(static_cast<uint32_t>(v));
    }
  };

  const PictureSize size = h264_sps_picture_size(sps);
  std::vector<std::pair<uint32_t, uint32_t>> stts;  // (count, delta)
  for (uint32_t d : durations) {
    if (!stts.empty() && stts.back().second == d) {
      ++stts.back().first;
    } else {
      stts.emplace_back(1, d);
    }
  }
  size_t keys = 0;
  for (const auto& s : samples) keys += s.key ? 1 : 0;

  BoxBuilder b(591 + 36 + sps.size() + pps.size() + 8 * stts.size() + 4 * keys + 4 * samples.size());
  b.open("moov");

  b.open_full("mvhd", version, 0);
  time_field(b, 0);
  time_field(b, 0);
  b.u32(1000);
  time_field(b, movie_ms);
  b.u32(65536);
  b.u16(256);
  b.zeros(10);
  b.matrix();
  b.zeros(24);
  b.u32(2);
  b.close();

  b.open("trak");
  b.open_full("tkhd", version, 3);
  time_field(b, 0);
  time_field(b, 0);
  b.u32(1);
  b.u32(0);
  time_field(b, movie_ms);
  b.zeros(8);
  b.u16(0);
  b.u16(0);
  b.u16(0);
  b.u16(0);
  b.matrix();
  b.u32(size.width << 16);
  b.u32(size.height << 16);
  b.close();

  b.open("mdia");
  b.open_full("mdhd", version, 0);
  time_field(b, 0);
  time_field(b, 0);
  b.u32(90000);
  time_field(b, total);
  b.u16(21956);
  b.u16(0);
  b.close();

  b.open_full("hdlr", 0, 0);
  b.u32(0);
  b.fourcc("vide");
  b.zeros(12);
  b.bytes({reinterpret_cast<const uint8_t*>("Quelt"), 6});
  b.close();

  b.open("minf");
  b.open_full("vmhd", 0, 1);
  b.u16(0);
  b.zeros(6);
  b.close();
  b.open("dinf");
  b.open_full("dref", 0, 0);
  b.u32(1);
  b.open_full("url ", 0, 1);
  b.close();
  b.close();
  b.close();

  b.open("stbl");
  b.open_full("stsd", 0, 0);
  b.u32(1);
  b.open("avc1");
  b.zeros(6);
  b.u16(1);
  b.zeros(16);
  b.u16(static_cast<uint16_t>(size.width));
  b.u16(static_cast<uint16_t>(size.height));
  b.u32(4718592);
  b.u32(4718592);
  b.u32(0);
  b.u16(1);
  b.zeros(32);
  b.u16(24);
  b.u16(65535);
  b.open("avcC");
  b.u8(1);
  b.bytes(sps.subspan(1, 3));
  b.u8(0xFF);
  b.u8(0xE1);
  b.u16(static_cast<uint16_t>(sps.size()));
  b.bytes(sps);
  b.u8(1);
  b.u16(static_cast<uint16_t>(pps.size()));
  b.bytes(pps);
  b.close();
  b.close();
  b.close();

  b.open_full("stts", 0, 0);
  b.u32(static_cast<uint32_t>(stts.size()));
  for (auto [count, delta] : stts) {
    b.u32(count);
    b.u32(delta);
  }
  b.close();

  b.open_full("stss", 0, 0);
  b.u32(static_cast<uint32_t>(keys));
  for (size_t i = 0; i < samples.size(); ++i)
    if (samples[i].key) b.u32(static_cast<uint32_t>(i + 1));
  b.close();

  b.open_full("stsc", 0, 0);
  b.u32(1);
  b.u32(1);
  b.u32(static_cast<uint32_t>(samples.size()));
  b.u32(1);
  b.close();

  b.open_full("stsz", 0, 0);
  b.u32(0);
  b.u32(static_cast<uint32_t>(samples.size()));
  for (const auto& s : samples) b.u32(s.size);
  b.close();

  b.open_full("co64", 0, 0);
  b.u32(1);
  b.u64(kMp4MdatOffset + 16);
  b.close();

  b.close();  // stbl
  b.close();  // minf
  b.close();  // mdia
  b.close();  // trak
  b.close();  // moov
  return b.take();
}

}  // namespace quelt
