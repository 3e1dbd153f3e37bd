#include "recording/mp4_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include "recording/test_support.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using testing::TempDir;

std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

uint64_t be(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

std::vector<Mp4Sample> at_times(std::initializer_list<uint64_t> times) {
  std::vector<Mp4Sample> s;
  for (uint64_t t : times) s.push_back({t, 10, false});
  return s;
}

TEST(Mp4Durations, Table) {
  struct Case {
    std::vector<Mp4Sample> samples;
    std::vector<uint32_t> expect;
  };
  const Case cases[] = {
      {{}, {}},
      {at_times({5}), {3000}},
      {at_times({0, 33'333, 66'666}), {2999, 2999, 2999}},
      {at_times({0, 16'667, 33'333, 50'000}), {1500, 1499, 1500, 1500}},
      {at_times({100, 100, 50}), {1, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(mp4_sample_durations(c.samples), c.expect);
}

// Finds a box by path of types under a byte range; returns its offset or npos.
size_t find_box(const std::vector<uint8_t>& b, size_t from, size_t to, const char* type) {
  while (from + 8 <= to) {
    uint64_t size = be(b, from, 4);
    if (size == 1) size = be(b, from + 8, 8);
    if (std::equal(type, type + 4, b.begin() + static_cast<long>(from) + 4)) return from;
    if (size < 8) return std::string::npos;
    from += size;
  }
  return std::string::npos;
}

TEST(Mp4Moov, SizesAndTables) {
  std::vector<uint8_t> sps = {0x67, 66, 0xC0, 0x1F, 0xAA, 0xBB}, pps = {0x68, 0xCE, 0x3C};
  std::vector<Mp4Sample> samples = {{0, 100, true}, {16'667, 50, false}, {33'333, 60, false}, {50'000, 70, true}};
  auto moov = mp4_moov_build(sps, pps, samples);
  // 591 + s + p + 8K + 4S + 4N with three stts entries and two sync samples.
  EXPECT_EQ(moov.size(), 591 + sps.size() + pps.size() + 8 * 3 + 4 * 2 + 4 * 4);
  EXPECT_EQ(be(moov, 0, 4), moov.size());
  size_t mdhd = std::string::npos;
  for (size_t i = 0; i + 4 < moov.size(); ++i)
    if (std::equal(moov.begin() + static_cast<long>(i), moov.begin() + static_cast<long>(i) + 4, "mdhd")) mdhd = i - 4;
  ASSERT_NE(mdhd, std::string::npos);
  EXPECT_EQ(be(moov, mdhd + 20, 4), 90000u);
  EXPECT_EQ(be(moov, mdhd + 24, 4), 5999u);
  EXPECT_EQ(be(moov, mdhd + 28, 2), 21956u);

  auto empty = mp4_moov_build(sps, pps, {});
  EXPECT_EQ(empty.size(), 591 + sps.size() + pps.size());
}

TEST(Mp4Moov, LongRecordingsKeepTheirDuration) {
  // 14 hours at 30 frames a second overflows the 32-bit 90 kHz duration.
  std::vector<Mp4Sample> samples;
  for (uint64_t i = 0; i < 14 * 3600 * 30; ++i) samples.push_back({i * 1'000'000 / 30, 1, i % 300 == 0});
  std::vector<uint8_t> sps = {0x67, 66, 0xC0, 0x1F};
  auto moov = mp4_moov_build(sps, std::vector<uint8_t>{0x68}, samples);
  size_t mdhd = 0;
  for (size_t i = 0; i + 4 < moov.size(); ++i)
    if (std::equal(moov.begin() + static_cast<long>(i), moov.begin() + static_cast<long>(i) + 4, "mdhd")) mdhd = i - 4;
  ASSERT_GT(mdhd, 0u);
  EXPECT_EQ(moov[mdhd + 8], 1) << "64-bit form";
  uint64_t expect = 0;
  for (uint32_t d : mp4_sample_durations(samples)) expect += d;
  ASSERT_GT(expect, uint64_t{UINT32_MAX});
  EXPECT_EQ(be(moov, mdhd + 32, 8), expect);
}

TEST(Mp4Writer, RealFramesMakeAPlayableFile) {
  TempDir dir;
  auto frames = testing::h264_frames(640, 360, 45, {20, 40});
  ASSERT_EQ(frames.size(), 45u);
  std::vector<uint8_t> sps, pps;
  testing::length_prefixed(frames[0], &sps, &pps);
  const auto path = dir / "a.mp4";
  auto w = mp4_writer_create(path, sps, pps);
  ASSERT_TRUE(w.ok()) << w.message();
  uint64_t nal_bytes = 0, nals = 0, total = 0;
  for (const auto& f : frames) {
    auto sample = testing::length_prefixed(f);
    for (auto nal : annexb_split(f.data)) {
      if (nal_type(nal) != kNalSps && nal_type(nal) != kNalPps) {
        nal_bytes += nal.size();
        ++nals;
      }
    }
    total += sample.size();
    ASSERT_TRUE(mp4_writer_append(**w, sample, f.timestamp_us, f.keyframe).ok());
  }
  EXPECT_EQ(total, nal_bytes + 4 * nals);
  ASSERT_TRUE(mp4_write_moov(std::move(*w)).ok());

  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto bytes = read_all(path);
  EXPECT_EQ(be(bytes, 0, 4), 32u);
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 12), "ftypisom");
  EXPECT_EQ(be(bytes, 32, 4), 1u);
  EXPECT_EQ(be(bytes, 40, 8), 16 + total);
  size_t moov = find_box(bytes, 0, bytes.size(), "moov");
  ASSERT_EQ(moov, 48 + total);
  EXPECT_EQ(moov + be(bytes, moov, 4), bytes.size()) << "the movie box ends the file";

  auto probe = testing::ffprobe(path);
  ASSERT_TRUE(probe.opened) << probe.error;
  EXPECT_EQ(probe.width, 640u);
  EXPECT_EQ(probe.height, 360u);
  EXPECT_EQ(probe.packets, 45u);
  EXPECT_NEAR(probe.duration, 1.5, 0.05);
  for (size_t i = 0; i < probe.keys.size(); ++i) EXPECT_EQ(probe.keys[i], frames[i].keyframe) << i;
  uint64_t decoded = 0;
  EXPECT_EQ(testing::ffmpeg_decode_errors(path, &decoded), "");
  EXPECT_EQ(decoded, 45u);
}

TEST(Mp4Writer, NeverReplacesAFile) {
  TempDir dir;
  const auto path = dir / "taken.mp4";
  { std::ofstream(path) << "keep me"; }
  bool exists = false;
  auto w = mp4_writer_create(path, {0x67, 66, 0, 30}, {0x68}, &exists);
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(exists);
  EXPECT_EQ(w.message(), "create " + path.string() + ": File exists");
  auto kept = read_all(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");

  std::filesystem::create_symlink(dir / "elsewhere", dir / "link.mp4");
  EXPECT_FALSE(mp4_writer_create(dir / "link.mp4", {0x67, 66, 0, 30}, {0x68}).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

  auto missing = mp4_writer_create(dir / "no" / "x.mp4", {0x67, 66, 0, 30}, {0x68}, &exists);
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(exists);
  EXPECT_EQ(missing.message(), "create " + (dir / "no" / "x.mp4").string() + ": No such file or directory");
  EXPECT_FALSE(mp4_writer_create(dir / "short.mp4", {0x67, 66}, {0x68}).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "short.mp4"));
}

TEST(Mp4Writer, EmptyFileHasValidTables) {
  TempDir dir;
  auto w = mp4_writer_create(dir / "e.mp4", {0x67, 66, 0xC0, 0x1F}, {0x68, 1});
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(mp4_write_moov(std::move(*w)).ok());
  auto bytes = read_all(dir / "e.mp4");
  EXPECT_EQ(be(bytes, 40, 8), 16u);
  EXPECT_EQ(bytes.size(), 48 + 591 + 4 + 2);
}

// A writer killed before it finished leaves a file that says it is unfinished.
TEST(Mp4Writer, KilledWriterLeavesAnUnfinishedFile) {
  TempDir dir;
  auto frames = testing::h264_frames(640, 360, 60, {20, 40});
  const auto path = dir / "k.mp4";
  pid_t child = testing::run_child([&] {
    std::vector<uint8_t> sps, pps;
    testing::length_prefixed(frames[0], &sps, &pps);
    auto w = mp4_writer_create(path, sps, pps);
    if (!w.ok()) return 1;
    for (const auto& f : frames)
      if (!mp4_writer_append(**w, testing::length_prefixed(f), f.timestamp_us, f.keyframe).ok()) return 2;
    ::raise(SIGKILL);
    return 3;
  });
  EXPECT_EQ(testing::wait_child(child), -1);
  auto bytes = read_all(path);
  ASSERT_GE(bytes.size(), 48u);
  EXPECT_EQ(be(bytes, 40, 8), 0u);
  auto probe = testing::ffprobe(path);
  EXPECT_FALSE(probe.opened);
  EXPECT_NE(probe.error.find("moov atom not found"), std::string::npos) << probe.error;
}

// A full disk (a file-size limit here) stops appending with an error; the file
// keeps its whole samples only and either finishes into a valid file when room
// comes back or stays marked unfinished.
TEST(Mp4Writer, WriteErrorKeepsTheFileConsistent) {
  auto frames = testing::h264_frames(640, 360, 60, {30});
  uint64_t total = 0;
  for (const auto& f : frames) total += testing::length_prefixed(f).size();
  ASSERT_LT(testing::length_prefixed(frames[0]).size(), total / 2);
  for (bool room_comes_back : {true, false}) {
    SCOPED_TRACE(room_comes_back ? "room comes back" : "disk stays full");
    TempDir dir;
    const auto path = dir / "full.mp4";
    pid_t child = testing::run_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{48 + total / 2, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
      std::vector<uint8_t> sps, pps;
      testing::length_prefixed(frames[0], &sps, &pps);
      auto w = mp4_writer_create(path, sps, pps);
      if (!w.ok()) return 11;
      bool failed = false;
      for (const auto& f : frames) {
        auto r = mp4_writer_append(**w, testing::length_prefixed(f), f.timestamp_us, f.keyframe);
        if (!r.ok()) {
          if (r.message().find("File too large") == std::string::npos) return 12;
          failed = true;
          break;
        }
      }
      if (!failed) return 13;
      if (room_comes_back) {
        lim.rlim_cur = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &lim);
      }
      auto done = mp4_write_moov(std::move(*w));
      return done.ok() == room_comes_back ? 0 : 14;
    });
    ASSERT_EQ(testing::wait_child(child), 0);
    auto probe = testing::ffprobe(path);
    if (room_comes_back) {
      ASSERT_TRUE(probe.opened) << probe.error;
      EXPECT_GT(probe.packets, 0u);
      EXPECT_LT(probe.packets, 60u);
      uint64_t decoded = 0;
      EXPECT_EQ(testing::ffmpeg_decode_errors(path, &decoded), "");
      EXPECT_EQ(decoded, probe.packets);
    } else {
      EXPECT_FALSE(probe.opened);
      EXPECT_EQ(be(read_all(path), 40, 8), 0u);
    }
  }
}

}  // namespace
}  // namespace quelt
