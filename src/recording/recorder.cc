#include "recording/recorder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "capture/video_source.h"
#include "recording/recording_host.h"

namespace quelt {

namespace {

constexpr int kCreateAttempts = 1000;

// The NAL units of an Annex B access unit: each starts after 00 00 01 and
// ends at the next start code; trailing zeros are cut, all-zero units dropped.
template <class F>
void for_each_nal(std::span<const uint8_t> data, F&& f) {
  const size_t n = data.size();
  size_t start = SIZE_MAX;
  auto emit = [&](size_t end) {
    if (start == SIZE_MAX) return;
    while (end > start && data[end - 1] == 0) --end;
    if (end > start) f(data.subspan(start, end - start));
  };
  size_t i = 0;
  while (i + 2 < n) {
    if (data[i + 2] > 1) {
      i += 3;
    } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      emit(i);
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  emit(n);
}

void put_be32(std::vector<uint8_t>& out, size_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

Result<std::unique_ptr<Mp4Writer>> open_part(Recorder& r, std::span<const uint8_t> sps, std::span<const uint8_t> pps) {
  const std::string name = r.part == 1 ? r.stem + ".mp4" : r.stem + " part " + std::to_string(r.part) + ".mp4";
  std::filesystem::path path = r.part == 1 ? r.first_path : unique_file_path(r.dir, name);
  for (int attempt = 0;; ++attempt) {
    bool exists = false;
    auto made = mp4_writer_create(path, {sps.begin(), sps.end()}, {pps.begin(), pps.end()}, &exists);
    // Something else took the name since it was chosen: never replace it, take the next one.
    if (made.ok() || !exists || attempt + 1 >= kCreateAttempts) return made;
    path = unique_file_path(r.dir, name);
  }
}

}  // namespace

Recorder::~Recorder() {
  if (counted && host && host->pointer_wanters_change) host->pointer_wanters_change(-1);
}

std::unique_ptr<Recorder> recorder_new(const std::filesystem::path& folder, std::string_view name) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto r = std::make_unique<Recorder>();
  r->dir = folder;
  r->stem = "Quelt " + recording_date_text(local) + " " + recording_name_clean(name);
  r->first_path = unique_file_path_claimed(folder, r->stem + ".mp4", r->first_claim);
  r->state = std::make_shared<RecordingState>();
  return r;
}

Result<void> recorder_sink_frame(Recorder& r, const EncodedFrame& frame) {
  if (frame.stream != 0) return {};
  if (frame.hevc) {
    if (!r.hevc_warned) {
      r.hevc_warned = true;
      {
        std::lock_guard lock(r.state->mu);
        r.state->hevc_skipped = true;
      }
      spdlog::warn("recording: HEVC frames aren't recorded (H.264 only)");
    }
    return {};
  }

  std::span<const uint8_t> sps, pps;
  bool has_sps = false, has_pps = false;
  std::vector<uint8_t> sample;
  sample.reserve(frame.data.size() + 64);
  for_each_nal(frame.data, [&](std::span<const uint8_t> nal) {
    switch (nal[0] & 0x1F) {
      case 9: break;
      case 7:
        sps = nal;
        has_sps = true;
        break;
      case 8:
        pps = nal;
        has_pps = true;
        break;
      default: put_be32(sample, nal.size()); sample.insert(sample.end(), nal.begin(), nal.end());
    }
  });

  if (r.writer && has_sps && !std::ranges::equal(sps, r.writer->sps())) {
    auto done = mp4_write_moov(std::move(r.writer));
    if (!done) return done;
    ++r.part;
  }
  if (!r.writer) {
    if (!(has_sps && has_pps && frame.keyframe)) return {};
    auto made = open_part(r, sps, pps);
    if (!made) return made.error();
    r.writer = std::move(*made);
    r.first_claim = NameClaim();  // the file exists now and keeps the name itself
    std::lock_guard lock(r.state->mu);
    r.state->files.push_back(r.writer->path());
  }
  if (r.writer->waiting_for_keyframe && !frame.keyframe) return {};
  r.writer->waiting_for_keyframe = false;
  if (sample.empty()) return {};
  return mp4_writer_append(*r.writer, sample, frame.timestamp_us, frame.keyframe);
}

void recorder_close(std::unique_ptr<Recorder> r) {
  if (r && r->writer) {
    std::filesystem::path path = r->writer->path();
    if (auto done = mp4_write_moov(std::move(r->writer)); done) {
      spdlog::info("recording saved: {}", path.string());
    } else {
      spdlog::warn("recording {}: {}", path.string(), done.message());
    }
  }
}

void recording_writer_thread(FrameReceiver frames, std::shared_ptr<RecorderSlot> slot,
                             std::shared_ptr<RecordingState> state, std::filesystem::path first_path,
                             ViewerQueue queue) {
  for (;;) {
    auto got = frames.recv_for(std::chrono::milliseconds(250));
    using Status = FrameBroadcast::Status;
    if (got.status == Status::kClosed) return;
    if (got.status == Status::kEmpty) {
      // Nothing came: end once the recording was stopped, rather than at the next frame.
      std::lock_guard lock(slot->mu);
      if (!slot->recorder) return;
      continue;
    }
    if (got.status == Status::kLagged) {
      std::lock_guard lock(slot->mu);
      if (slot->recorder) {
        if (slot->recorder->writer) slot->recorder->writer->waiting_for_keyframe = true;
        const auto& host = slot->recorder->host;
        if (host && host->video) host->video->request_keyframe(0);
      }
      continue;
    }
    ++slot->frames_seen;
    std::unique_lock lock(slot->mu);
    if (!slot->recorder) return;
    auto sunk = recorder_sink_frame(*slot->recorder, **got.value);
    if (sunk) continue;
    const std::string& text = sunk.message();
    spdlog::warn("recording stopped: {}", text);
    recorder_close(std::move(slot->recorder));
    lock.unlock();
    {
      std::lock_guard state_lock(state->mu);
      state->error = text;
    }
    if (queue) {
      queue(messages::server::Error{std::string(kRecordingStoppedPrefix) + text});
      queue(messages::server::Recording{false, first_path.string()});
    }
    return;
  }
}

}  // namespace quelt
