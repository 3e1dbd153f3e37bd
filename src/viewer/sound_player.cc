#include "viewer/sound_player.h"

#include <opus/opus.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_name.h"
#include "platform/sound.h"

namespace quelt::viewer {

namespace {

using namespace std::chrono_literals;

// Plays the queue on the default output until `stop`; reports its start.
void output_thread(std::shared_ptr<SoundQueue> queue, std::function<float()> volume,
                   std::shared_ptr<std::atomic<bool>> stop, std::promise<Result<void>> started) {
  set_thread_name("quelt-viewer-audio");
  SoundOutputState st;
  st.muted = std::getenv("QUELT_VIEWER_MUTE") != nullptr;
  std::vector<float> buffer;
  std::unique_ptr<SoundServer> server;
  std::unique_ptr<SoundStream> stream;
  if (!st.muted) {
    if (auto s = SoundServer::connect("quelt viewer")) {
      auto id = (*s)->default_output();
      if (!id) {
        started.set_value(make_error("no sound output"));
        return;
      }
      auto own = (*s)->output_format(*id);
      WaveFormat want = capture_format_requested();  // float
      want.channels = static_cast<uint16_t>(own ? std::max<uint64_t>(1, own->channels) : 2);
      want.sample_rate = own ? own->sample_rate : 48000;
      want.block_align = static_cast<uint16_t>(4 * want.channels);
      auto opened = (*s)->open_playback(*id, want, 30ms);
      if (!opened) {
        started.set_value(make_error(opened.message()));
        return;
      }
      stream = std::move(*opened);
      server = std::move(*s);
    } else {
      // Played into nothing, the host's sound would seem to be on: say it isn't.
      spdlog::warn("viewer audio: no sound output here ({}); the computer's sound isn't played", s.message());
    }
  }
  const CaptureFormat format = stream ? stream->format() : CaptureFormat{false, 4, 2, 48000, 0};
  st.channels = static_cast<unsigned>(format.channels);
  st.step = 48000.0 / static_cast<double>(format.sample_rate);
  started.set_value(Result<void>());
  bool warned = false;
  auto next = std::chrono::steady_clock::now();
  while (!stop->load()) {
    size_t frames = 0;
    if (stream) {
      auto w = server->wait(10ms);
      auto room = w ? stream->writable_frames() : Result<size_t>(w.error());
      if (!room) {
        // The device is gone: log once and drain like a null output.
        spdlog::warn("viewer audio: {}", room.message());
        stream.reset();
        server.reset();
        next = std::chrono::steady_clock::now();
        continue;
      }
      frames = *room;
    } else {
      // A null output: 10 ms of frames every 10 ms, by the clock.
      next += 10ms;
      std::this_thread::sleep_until(next);
      frames = format.sample_rate / 100;
    }
    if (frames == 0) continue;
    buffer.resize(frames * st.channels);
    sound_output_fill(*queue, st, volume ? volume() : 1.0f, buffer.data(), frames);
    if (stream) {
      auto w = stream->write(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size() * sizeof(float)));
      if (!w && !warned) {
        spdlog::warn("viewer audio: {}", w.message());
        warned = true;
      }
    }
  }
}

}  // namespace

struct SoundPlayer::Output {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  ~Output() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
};

struct SoundPlayer::Decoder {
  OpusDecoder* dec = nullptr;
  std::vector<int16_t> buffer = std::vector<int16_t>(11520, 0);
  ~Decoder() {
    if (dec) opus_decoder_destroy(dec);
  }
};

SoundPlayer::~SoundPlayer() = default;

Result<std::unique_ptr<SoundPlayer>> SoundPlayer::make(std::function<float()> volume) {
  std::unique_ptr<SoundPlayer> p(new SoundPlayer());
  p->queue_ = std::make_shared<SoundQueue>();
  p->output_ = std::make_unique<Output>();
  std::promise<Result<void>> started;
  auto result = started.get_future();
  try {
    p->output_->thread = std::thread(output_thread, p->queue_, std::move(volume), p->output_->stop, std::move(started));
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  if (result.wait_for(10s) != std::future_status::ready) return make_error("sound thread ended");
  if (auto r = result.get(); !r) return r.error();
  p->decoder_ = std::make_unique<Decoder>();
  int err = 0;
  p->decoder_->dec = opus_decoder_create(48000, 2, &err);
  if (err != OPUS_OK || !p->decoder_->dec) return make_error("opus_decoder_create: " + std::to_string(err));
  return p;
}

void SoundPlayer::opus(std::span<const uint8_t> payload) {
  int n = opus_decode(decoder_->dec, payload.empty() ? nullptr : payload.data(),
                      static_cast<opus_int32>(payload.size()), decoder_->buffer.data(), 5760, 0);
  if (n < 0) {
    spdlog::debug("viewer audio: opus: opus_decode {}", n);
    return;
  }
  pcm(std::span<const int16_t>(decoder_->buffer.data(), static_cast<size_t>(2 * n)), 2);
}

void SoundPlayer::pcm(std::span<const int16_t> samples, unsigned channels) {
  sound_queue_push(*queue_, samples, channels);
}

float sound_volume_from_percent(double percent) { return static_cast<float>(std::clamp(percent / 100.0, 0.0, 1.0)); }

}  // namespace quelt::viewer
