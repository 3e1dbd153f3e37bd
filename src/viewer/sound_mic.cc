#include "viewer/sound_mic.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>

#include "base/thread_name.h"
#include "platform/sound.h"
#include "proto/framing.h"

namespace quelt::viewer {

using namespace std::chrono_literals;

MicPacketizer::MicPacketizer(unsigned channels, uint32_t device_rate, DatagramSend send)
    : channels_(std::max(1u, channels)),
      step_(static_cast<double>(device_rate ? device_rate : 48000) / 48000.0),
      send_(std::move(send)) {
  buffer_.reserve(240);
}

void MicPacketizer::push(const float* samples, size_t frames) {
  for (size_t f = 0; f < frames; ++f) {
    float x = 0;
    for (unsigned c = 0; c < channels_; ++c) x += samples[f * channels_ + c];
    x /= static_cast<float>(channels_);
    while (phase_ < 1) {
      float y = previous_ + static_cast<float>(phase_) * (x - previous_);
      y = std::clamp(y, -1.0f, 1.0f);
      buffer_.push_back(static_cast<int16_t>(std::clamp(y * 32767.0f, -32768.0f, 32767.0f)));
      phase_ += step_;
      if (buffer_.size() == 240) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
        Bytes packet = proto_packet_header(DatagramKind::kMicPcm, sequence_, static_cast<uint64_t>(us.count()), 1, 480);
        for (int16_t v : buffer_) {
          packet.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
          packet.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
        send_(std::move(packet));
        ++sequence_;
        buffer_.clear();
      }
    }
    phase_ -= 1;
    previous_ = x;
  }
}

struct MicHandle::Impl {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  ~Impl() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
};

MicHandle::MicHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MicHandle::~MicHandle() = default;

namespace {

void mic_thread(DatagramSend send, std::shared_ptr<std::atomic<bool>> stop, std::promise<Result<void>> started) {
  set_thread_name("quelt-viewer-mic");
  auto server = SoundServer::connect("quelt viewer microphone");
  if (!server) {
    started.set_value(make_error("no microphone"));
    return;
  }
  auto input = (*server)->default_input();
  if (!input) {
    started.set_value(make_error("no microphone"));
    return;
  }
  WaveFormat want = capture_format_requested();  // float stereo 48 kHz
  auto stream = (*server)->open_input(input->id, want, 20ms);
  if (!stream) {
    started.set_value(make_error(stream.message()));
    return;
  }
  const CaptureFormat f = (*stream)->format();
  spdlog::info("viewer mic: {} at {} Hz, {} channel(s), {}", input->friendly.value_or(""), f.sample_rate, f.channels,
               f.integer ? "i16" : "f32");
  started.set_value(Result<void>());
  MicPacketizer packets(static_cast<unsigned>(f.channels), f.sample_rate, std::move(send));
  const size_t frame_bytes = 4 * f.channels;
  std::vector<float> silence;
  bool first = true;
  while (!stop->load()) {
    if (auto w = (*server)->wait(10ms); !w) {
      spdlog::warn("viewer mic: {}", w.message());
      return;
    }
    for (;;) {
      auto piece = (*stream)->peek();
      if (!piece) {
        spdlog::warn("viewer mic: {}", piece.message());
        return;
      }
      if (!*piece) break;
      const size_t frames = (*piece)->bytes / frame_bytes;
      const float* data = reinterpret_cast<const float*>((*piece)->data);
      if (!data) {
        silence.assign(frames * f.channels, 0.0f);
        data = silence.data();
      }
      if (first) {
        spdlog::info("viewer mic: first {} samples", frames * f.channels);
        first = false;
      }
      packets.push(data, frames);
      if (auto d = (*stream)->drop(); !d) {
        spdlog::warn("viewer mic: {}", d.message());
        return;
      }
    }
  }
}

}  // namespace

Result<std::unique_ptr<MicHandle>> viewer_mic_start(DatagramSend send) {
  auto impl = std::make_unique<MicHandle::Impl>();
  std::promise<Result<void>> started;
  auto result = started.get_future();
  try {
    impl->thread = std::thread(mic_thread, std::move(send), impl->stop, std::move(started));
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  if (result.wait_for(10s) != std::future_status::ready) return make_error("microphone thread ended");
  if (auto r = result.get(); !r) return r.error();
  return std::make_unique<MicHandle>(std::move(impl));
}

}  // namespace quelt::viewer
