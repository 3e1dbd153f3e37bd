// A streaming MP4 writer for one H.264 track: the file-type box and a media
// data box are written at once, samples are appended as they come, and the
// index (the movie box) is built and appended only when the file is finished,
// after which the media data's size is patched in. Until then the media data
// box says size 0, so a file whose recording never ended is plainly unfinished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt {

struct Mp4Sample {
  uint64_t time = 0;  // microseconds
  uint32_t size = 0;  // bytes in the media data
  bool key = false;
};

inline constexpr uint64_t kMp4MdatOffset = 32;
inline constexpr size_t kMp4BufferBytes = 8192;

class Mp4Writer {
 public:
  ~Mp4Writer();  // without mp4_write_moov: flushes what it can and closes; the file has no index
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::vector<uint8_t>& sps() const { return sps_; }
  const std::vector<uint8_t>& pps() const { return pps_; }
  const std::vector<Mp4Sample>& samples() const { return samples_; }
  uint64_t mdat_bytes() const { return mdat_bytes_; }

  // Kept for the recording: set after lost frames, cleared at the next keyframe.
  bool waiting_for_keyframe = false;

 private:
  friend Result<std::unique_ptr<Mp4Writer>> mp4_writer_create(const std::filesystem::path&, std::vector<uint8_t>,
                                                              std::vector<uint8_t>, bool*);
  friend Result<void> mp4_writer_append(Mp4Writer&, std::span<const uint8_t>, uint64_t, bool);
  friend Result<void> mp4_write_moov(std::unique_ptr<Mp4Writer>);

  Mp4Writer() = default;
  Result<void> write_through(std::span<const uint8_t> tail);
  void roll_back_to_disk();
  Result<void> finish();

  std::filesystem::path path_;
  UniqueFd fd_;
  std::vector<uint8_t> buffer_;
  uint64_t on_disk_ = 0;  // bytes of the file written so far
  bool broken_ = false;   // the header never reached the file
  std::vector<uint8_t> sps_, pps_;
  std::vector<Mp4Sample> samples_;
  uint64_t mdat_offset_ = kMp4MdatOffset;
  uint64_t mdat_bytes_ = 0;
};

// Creates the file only when nothing of that name exists: a recording never
// replaces a file. `exists` (when given) tells a name clash from other
// failures, whose text is "create <path>: <reason>". The parameter sets are
// NAL units without start code; the SPS must hold at least 4 bytes.
Result<std::unique_ptr<Mp4Writer>> mp4_writer_create(const std::filesystem::path& path, std::vector<uint8_t> sps,
                                                     std::vector<uint8_t> pps, bool* exists = nullptr);

// One access unit in length-prefixed form. On a write error nothing is
// recorded for it, and samples whose bytes never reached the file are dropped
// again so that the file stays consistent up to its last whole sample.
Result<void> mp4_writer_append(Mp4Writer& writer, std::span<const uint8_t> sample, uint64_t time_us, bool key);

// Appends the index, makes it durable, then patches the media data's size and
// makes that durable. The file is closed whatever the result.
Result<void> mp4_write_moov(std::unique_ptr<Mp4Writer> writer);

// The movie box for these parameter sets and samples.
std::vector<uint8_t> mp4_moov_build(std::span<const uint8_t> sps, std::span<const uint8_t> pps,
                                    std::span<const Mp4Sample> samples);

// Durations in 90 kHz ticks, one per sample.
std::vector<uint32_t> mp4_sample_durations(std::span<const Mp4Sample> samples);

}  // namespace quelt
