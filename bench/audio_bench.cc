// What system sound costs the host per second of sound: conversion, 5 ms
// chunks and Opus on the same PCM, and the live capture from a PulseAudio
// server of the benchmark's own (process CPU time per second of sound, the
// server itself not counted). Reference: libopus alone encoding the same
// second of 48 kHz stereo in 10 ms frames with the same settings.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/opus_thread.h"
#include "audio/pcm.h"
#include "bench/ratio_main.h"
#include "platform/process.h"
#include "testing/pulse_server.h"
#include "tests/sound/tone.h"

namespace {

using namespace std::chrono_literals;

std::vector<float> tone_float(uint32_t rate) {
  std::vector<float> v(2 * rate);
  for (uint32_t i = 0; i < rate; ++i) {
    v[2 * i] = v[2 * i + 1] = 0.25f * std::sin(2.0f * float(M_PI) * 1000.0f * i / rate);
  }
  return v;
}

void BM_OpusAlone(benchmark::State& state) {
  std::vector<int16_t> pcm(2 * 48000);
  for (int i = 0; i < 48000; ++i) pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 1000.0 * i / 48000));
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(96000));
  std::vector<uint8_t> out(1275);
  for (auto _ : state) {
    for (int f = 0; f < 100; ++f) {
      int n = opus_encode(enc, pcm.data() + f * 960, 480, out.data(), 1275);
      benchmark::DoNotOptimize(n);
    }
  }
  opus_encoder_destroy(enc);
  state.SetLabel("per second of sound");
}

// One second of float stereo, as the capture stream delivers it, in 10 ms
// pieces through the converter, the chunker and the encoder.
void convert_chunk_opus(benchmark::State& state, uint32_t rate) {
  auto input = tone_float(rate);
  quelt::PcmConverter converter(quelt::CaptureFormat{false, 4, 2, rate, 0});
  quelt::PcmChunker chunker;
  auto enc = quelt::OpusAudioEncoder::make();
  std::vector<int16_t> converted;
  size_t opus_packets = 0;
  const quelt::AudioPacketSink to_opus = [&](quelt::AudioPacket p) {
    (*enc)->encode_packets(p.view(), [&](quelt::AudioPacket) { ++opus_packets; });
  };
  const size_t piece = rate / 100 * 2 * sizeof(float);
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  for (auto _ : state) {
    for (size_t at = 0; at + piece <= input.size() * sizeof(float); at += piece) {
      converter.push(bytes + at, piece, converted);
      chunker.push(converted, to_opus);
      converted.clear();
    }
  }
  state.counters["opus_per_s"] = benchmark::Counter(double(opus_packets) / double(state.iterations()));
  state.SetLabel("per second of sound");
}
void BM_ConvertChunkOpus48k(benchmark::State& state) { convert_chunk_opus(state, 48000); }
void BM_ConvertChunkOpus44k(benchmark::State& state) { convert_chunk_opus(state, 44100); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The live path: the capture thread recording a tone played into the default
// output, the Opus thread encoding it for one listener. Each iteration is one
// second of sound; its time is the process's CPU time in that second.
void BM_CaptureLive(benchmark::State& state) {
  quelt::testing::PulseServer server;
  if (!server.running()) {
    state.SkipWithError(server.reason().c_str());
    return;
  }
  auto wav = server.dir() / "tone.wav";
  quelt::testing::write_sine_wav(wav, 1000, 0.25, 44100, 2, 12.0);
  std::thread player([&] {
    quelt::ProcessCommand c;
    c.program = "paplay";
    c.args = {wav.string()};
    c.timeout = 14s;
    (void)quelt::process_run(c);
  });
  auto sender = quelt::AudioChannel::make(quelt::kAudioChannelCapacity);
  auto rx = sender.subscribe();
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> listeners{1};
  std::thread opus(quelt::opus_thread_main, sender.subscribe(), sender, std::cref(listeners), std::cref(stop));
  quelt::SoundProblem problem;
  std::thread capture([&] { quelt::audio_capture_thread(sender, problem, stop); });
  std::atomic<size_t> opus_packets{0};
  std::thread drain([&] {
    while (!stop) {
      auto r = rx.recv_for(50ms);
      if (r.value && r.value->type() == 7) ++opus_packets;
    }
  });
  std::this_thread::sleep_for(1500ms);  // connected and playing
  size_t before = opus_packets;
  for (auto _ : state) {
    double c0 = cpu_seconds();
    std::this_thread::sleep_for(1s);
    state.SetIterationTime(cpu_seconds() - c0);
  }
  state.counters["opus_per_s"] = benchmark::Counter(double(opus_packets - before) / double(state.iterations()));
  stop = true;
  capture.join();
  opus.join();
  drain.join();
  player.join();
  state.SetLabel("process CPU per second of sound");
}

BENCHMARK(BM_OpusAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertChunkOpus48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertChunkOpus44k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureLive)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return quelt::bench::run_with_ratios(argc, argv,
                                       {{"BM_ConvertChunkOpus48k", "BM_OpusAlone"},
                                        {"BM_ConvertChunkOpus44k", "BM_OpusAlone"},
                                        {"BM_CaptureLive/iterations:8/manual_time", "BM_OpusAlone"}});
}
