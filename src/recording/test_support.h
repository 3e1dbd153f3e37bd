// Test helpers: real H.264 frames of the test displays, and what ffprobe and
// ffmpeg make of a file.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "capture/video_types.h"
#include "codec/annexb.h"
#include "codec/soft_encoder.h"
#include "platform/process.h"
#include "testmode/displays.h"

namespace quelt::testing {

// `count` frames of test display 0 at 30 a second from `start_us`; keyframes at the given indices (and the first).
inline std::vector<EncodedFrame> h264_frames(uint64_t width, uint64_t height, size_t count,
                                             const std::set<size_t>& keys = {}, uint64_t start_us = 0,
                                             size_t first_counter = 1) {
  std::vector<EncodedFrame> out;
  auto enc = SoftEncoder::create(width, height, 30, 4'000'000, 1.0);
  if (!enc.ok()) return out;
  for (size_t i = 0; i < count; ++i) {
    auto unit = (*enc)->encode(testmode_draw_frame(0, width, height, first_counter + i), i == 0 || keys.count(i));
    if (!unit.ok() || !*unit) continue;
    EncodedFrame f;
    f.data = std::move((*unit)->bytes);
    f.keyframe = (*unit)->keyframe;
    f.timestamp_us = start_us + i * 1'000'000 / 30;
    out.push_back(std::move(f));
  }
  return out;
}

// One access unit in length-prefixed form, without parameter sets and delimiters.
inline std::vector<uint8_t> length_prefixed(const EncodedFrame& f, std::vector<uint8_t>* sps = nullptr,
                                            std::vector<uint8_t>* pps = nullptr) {
  std::vector<uint8_t> out;
  for (auto nal : annexb_split(f.data)) {
    uint8_t t = nal_type(nal);
    if (t == kNalSps) {
      if (sps) sps->assign(nal.begin(), nal.end());
      continue;
    }
    if (t == kNalPps) {
      if (pps) pps->assign(nal.begin(), nal.end());
      continue;
    }
    if (t == kNalAud) continue;
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(nal.size() >> s));
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

struct Probe {
  bool opened = false;
  std::string error;
  uint64_t width = 0, height = 0;
  uint64_t packets = 0;
  double duration = 0;
  std::vector<bool> keys;  // per packet, in file order
};

inline Probe ffprobe(const std::filesystem::path& file) {
  Probe p;
  ProcessCommand cmd;
  cmd.program = "ffprobe";
  cmd.args = {"-v",  "error",         "-select_streams",
              "v:0", "-show_entries", "stream=codec_name,width,height,duration:packet=flags",
              "-of", "json",          file.string()};
  cmd.timeout = std::chrono::seconds(60);
  auto run = process_run(cmd);
  if (!run.ok()) {
    p.error = run.message();
    return p;
  }
  p.error = run->err;
  if (!run->success()) return p;
  auto doc = nlohmann::json::parse(run->out, nullptr, false);
  if (doc.is_discarded() || !doc.contains("streams") || doc["streams"].empty()) return p;
  const auto& s = doc["streams"][0];
  if (s.value("codec_name", "") != "h264") return p;
  p.opened = true;
  p.width = s.value("width", 0u);
  p.height = s.value("height", 0u);
  p.duration = std::stod(s.value("duration", std::string("0")));
  for (const auto& pkt : doc.value("packets", nlohmann::json::array())) {
    p.keys.push_back(pkt.value("flags", "").find('K') != std::string::npos);
  }
  p.packets = p.keys.size();
  return p;
}

// Decodes the whole file; the error output, empty when all went well.
inline std::string ffmpeg_decode_errors(const std::filesystem::path& file, uint64_t* frames = nullptr) {
  ProcessCommand cmd;
  cmd.program = "ffmpeg";
  cmd.args = {"-v", "error", "-xerror", "-i", file.string(), "-fps_mode", "passthrough", "-f", "framemd5", "-"};
  cmd.timeout = std::chrono::seconds(120);
  auto run = process_run(cmd);
  if (!run.ok()) return run.message();
  if (frames) {
    *frames = 0;
    for (size_t pos = 0; (pos = run->out.find('\n', pos)) != std::string::npos; ++pos)
      if (pos + 1 < run->out.size() && run->out[pos + 1] != '#') ++*frames;
  }
  if (!run->success()) return run->err.empty() ? "ffmpeg failed" : run->err;
  return run->err;
}

}  // namespace quelt::testing
