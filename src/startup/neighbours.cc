#include "startup/neighbours.h"

#include "audio/pcm.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <type_traits>

namespace quelt {

namespace {

std::string real(float v) {
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 1 reads as 1.0, like a float
  return s;
}

}  // namespace

std::string input_event_debug_text(const InputEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, MouseMove>) {
          return fmt::format("MouseMove {{ x: {}, y: {}, stream: {} }}", real(e.x), real(e.y), e.stream);
        } else if constexpr (std::is_same_v<T, MouseDown>) {
          return fmt::format("MouseDown {{ button: {} }}", e.button);
        } else if constexpr (std::is_same_v<T, MouseUp>) {
          return fmt::format("MouseUp {{ button: {} }}", e.button);
        } else if constexpr (std::is_same_v<T, Scroll>) {
          return fmt::format("Scroll {{ dx: {}, dy: {} }}", real(e.dx), real(e.dy));
        } else if constexpr (std::is_same_v<T, MouseMoveBy>) {
          return fmt::format("MouseMoveBy {{ dx: {}, dy: {} }}", real(e.dx), real(e.dy));
        } else if constexpr (std::is_same_v<T, KeyDown>) {
          return fmt::format("KeyDown {{ keycode: {} }}", e.keycode);
        } else if constexpr (std::is_same_v<T, KeyUp>) {
          return fmt::format("KeyUp {{ keycode: {} }}", e.keycode);
        } else if constexpr (std::is_same_v<T, Gamepad>) {
          return fmt::format("Gamepad {{ pad: {}, kind: {}, index: {}, value: {} }}", e.pad, e.kind, e.index,
                             real(e.value));
        } else if constexpr (std::is_same_v<T, Pen>) {
          return fmt::format("Pen {{ near: {}, pressure: {}, tilt_x: {}, tilt_y: {}, twist: {} }}", e.near,
                             real(e.pressure), e.tilt_x, e.tilt_y, real(e.twist));
        } else {
          return fmt::format("Text {{ len: {}, last: {}, bytes: [{}] }}", e.len, e.last, fmt::join(e.bytes, ", "));
        }
      },
      event);
}

void testmode_audio_loop(const AudioSender& sender, const AudioListened& listened) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPeriod = std::chrono::milliseconds(5);
  constexpr auto kLookAgain = std::chrono::milliseconds(100);
  constexpr size_t kFrames = 240;
  PcmChunker chunker;
  std::vector<int16_t> samples(2 * kFrames);
  uint64_t frame = 0;
  bool open = true;
  const AudioPacketSink sink = [&](AudioPacket p) { open = sender(std::move(p)); };
  auto next = Clock::now();
  auto looked = next;
  while (open) {
    if (listened && next >= looked) {
      while (!listened()) std::this_thread::sleep_for(kLookAgain);
      looked = Clock::now() + kLookAgain;
      // Back on the clock from now: the time asleep is not made up for.
      next = std::max(next, Clock::now());
    }
    for (size_t i = 0; i < kFrames; ++i, ++frame) {
      // The phase comes from the frame count, so the tone has no seams.
      double phase = 2 * M_PI * kTestToneHz * static_cast<double>(frame % 48000) / 48000.0;
      auto v = static_cast<int16_t>(kTestToneAmplitude * std::sin(phase) * 32767.0);
      samples[2 * i] = samples[2 * i + 1] = v;
    }
    chunker.push(samples, sink);
    // Paced by the clock, not by the sleep, so the rate does not drift.
    next += kPeriod;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace quelt
