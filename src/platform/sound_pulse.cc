// The sound server layer over PulseAudio's asynchronous API, on a main loop
// the owning thread runs itself (pa_mainloop), so waits have time limits.

#include <cstring>
#include <utility>

#include "platform/pulse_lib.h"
#include "platform/sound.h"

namespace quelt {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kOperationLimit = std::chrono::seconds(5);

// Only reached once `SoundServer::connect` has opened the library.
const PulseLib& pulse() { return **pulse_lib(); }

// Speaker bits of the wave-format channel mask, by server position.
int speaker_bit(pa_channel_position_t p) {
  switch (p) {
    case PA_CHANNEL_POSITION_FRONT_LEFT: return 0;
    case PA_CHANNEL_POSITION_FRONT_RIGHT: return 1;
    case PA_CHANNEL_POSITION_FRONT_CENTER: return 2;
    case PA_CHANNEL_POSITION_LFE: return 3;
    case PA_CHANNEL_POSITION_REAR_LEFT: return 4;
    case PA_CHANNEL_POSITION_REAR_RIGHT: return 5;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return 6;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return 7;
    case PA_CHANNEL_POSITION_REAR_CENTER: return 8;
    case PA_CHANNEL_POSITION_SIDE_LEFT: return 9;
    case PA_CHANNEL_POSITION_SIDE_RIGHT: return 10;
    case PA_CHANNEL_POSITION_TOP_CENTER: return 11;
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: return 12;
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER: return 13;
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: return 14;
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT: return 15;
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER: return 16;
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: return 17;
    default: return -1;
  }
}

// The server's format as a wave-format description. A channel order the
// mask cannot express (positions out of bit order, or unnamed) gives mask 0,
// so only the first two channels are heard rather than the wrong ones.
WaveFormat wave_from_spec(const pa_sample_spec& s, const pa_channel_map& map) {
  WaveFormat f;
  f.channels = s.channels;
  f.sample_rate = s.rate;
  uint16_t tag = 0, bits = 0, bytes = 0;
  switch (s.format) {
    case PA_SAMPLE_S16LE: tag = WaveFormat::kPcm, bits = 16, bytes = 2; break;
    case PA_SAMPLE_S24LE: tag = WaveFormat::kPcm, bits = 24, bytes = 3; break;
    case PA_SAMPLE_S32LE: tag = WaveFormat::kPcm, bits = 32, bytes = 4; break;
    case PA_SAMPLE_FLOAT32LE: tag = WaveFormat::kFloat, bits = 32, bytes = 4; break;
    default:
      tag = 0, bits = static_cast<uint16_t>(8 * pulse().pa_sample_size(&s)), bytes = static_cast<uint16_t>(bits / 8);
  }
  f.bits_per_sample = bits;
  f.block_align = static_cast<uint16_t>(bytes * s.channels);
  uint32_t mask = 0;
  int last = -1;
  for (unsigned i = 0; i < map.channels; ++i) {
    int bit = speaker_bit(map.map[i]);
    if (bit <= last) {
      mask = 0;
      break;
    }
    mask |= 1u << bit;
    last = bit;
  }
  if (map.channels != s.channels) mask = 0;
  f.tag = WaveFormat::kExtensible;
  f.extension_size = 22;
  f.subformat_word = tag;
  f.channel_mask = mask;
  return f;
}

// The wave-format request as the server's format; nothing for one it lacks.
std::optional<pa_sample_spec> spec_from_wave(const WaveFormat& w) {
  auto f = capture_format_read(w);
  if (!f || f->channels > PA_CHANNELS_MAX) return std::nullopt;
  pa_sample_spec s{};
  s.channels = static_cast<uint8_t>(f->channels);
  s.rate = f->sample_rate;
  if (!f->integer) {
    s.format = PA_SAMPLE_FLOAT32LE;
  } else if (f->bytes_per_sample == 2) {
    s.format = PA_SAMPLE_S16LE;
  } else if (f->bytes_per_sample == 3) {
    s.format = PA_SAMPLE_S24LE;
  } else {
    // A 24-bit sample in a 4-byte container sits in the top bytes: 32-bit PCM.
    s.format = PA_SAMPLE_S32LE;
  }
  if (w.bits_per_sample == 16 && f->bytes_per_sample != 2) return std::nullopt;
  return s;
}

}  // namespace

struct SoundServer::Impl {
  pa_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;

  ~Impl() {
    if (ctx) {
      pulse().pa_context_disconnect(ctx);
      pulse().pa_context_unref(ctx);
    }
    if (loop) pulse().pa_mainloop_free(loop);
  }

  Error failure(const std::string& what) const {
    int e = ctx ? pulse().pa_context_errno(ctx) : PA_ERR_INTERNAL;
    return make_error(what + ": " + pulse().pa_strerror(e));
  }

  bool alive() const { return ctx && pulse().pa_context_get_state(ctx) == PA_CONTEXT_READY; }

  Result<void> gone() const { return failure("the sound server went away"); }

  // One pass of the main loop, waiting at most `limit`.
  Result<void> iterate(std::chrono::microseconds limit) {
    if (pulse().pa_mainloop_prepare(loop, static_cast<int>(std::max<int64_t>(0, limit.count()))) < 0 ||
        pulse().pa_mainloop_poll(loop) < 0 || pulse().pa_mainloop_dispatch(loop) < 0) {
      return make_error("the sound server's event loop stopped");
    }
    return {};
  }

  // Runs the loop until `done` holds or the server fails or time runs out.
  template <class Done>
  Result<void> run_until(Done done, const std::string& what) {
    auto deadline = Clock::now() + kOperationLimit;
    while (!done()) {
      if (!alive()) return failure(what);
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return make_error(what + ": the sound server didn't answer");
      if (auto r = iterate(left); !r) return r;
    }
    return {};
  }

  Result<void> finish(pa_operation* op, const std::string& what) {
    if (!op) return failure(what);
    auto r = run_until([&] { return pulse().pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, what);
    if (r && pulse().pa_operation_get_state(op) != PA_OPERATION_DONE) r = failure(what);
    if (!r) pulse().pa_operation_cancel(op);
    pulse().pa_operation_unref(op);
    return r;
  }

  struct SinkFacts {
    std::string name;
    std::optional<std::string> description;
    std::string monitor;
    pa_sample_spec spec{};
    pa_channel_map map{};
  };

  Result<std::vector<SinkFacts>> sinks(const std::string* only) {
    struct Ctx {
      std::vector<SinkFacts> list;
    } c;
    auto cb = [](pa_context*, const pa_sink_info* i, int eol, void* u) {
      if (eol != 0 || i == nullptr) return;
      SinkFacts f;
      f.name = i->name ? i->name : "";
      if (i->description && *i->description) f.description = i->description;
      f.monitor = i->monitor_source_name ? i->monitor_source_name : "";
      f.spec = i->sample_spec;
      f.map = i->channel_map;
      static_cast<Ctx*>(u)->list.push_back(std::move(f));
    };
    pa_operation* op = only ? pulse().pa_context_get_sink_info_by_name(ctx, only->c_str(), cb, &c)
                            : pulse().pa_context_get_sink_info_list(ctx, cb, &c);
    if (auto r = finish(op, "list the sound outputs"); !r) {
      // A name that no longer exists ends the operation with an error: no such output.
      if (only && alive()) return std::vector<SinkFacts>{};
      return r.error();
    }
    return std::move(c.list);
  }
};

struct SoundStream::Impl {
  std::shared_ptr<SoundServer::Impl> server;
  pa_stream* stream = nullptr;
  CaptureFormat format;
  size_t frame_bytes = 1;
  size_t buffer_frames = 0;

  ~Impl() {
    if (stream) {
      pulse().pa_stream_set_state_callback(stream, nullptr, nullptr);
      pulse().pa_stream_disconnect(stream);
      pulse().pa_stream_unref(stream);
    }
  }

  Result<void> check() const {
    if (!server->alive()) return server->gone();
    if (pulse().pa_stream_get_state(stream) != PA_STREAM_READY) return make_error("the sound stream ended");
    return {};
  }
};

SoundStream::SoundStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundStream::~SoundStream() = default;

const CaptureFormat& SoundStream::format() const { return impl_->format; }
size_t SoundStream::buffer_frames() const { return impl_->buffer_frames; }

Result<std::optional<SoundStream::Piece>> SoundStream::peek() {
  if (auto r = impl_->check(); !r) return r.error();
  const void* data = nullptr;
  size_t n = 0;
  if (pulse().pa_stream_peek(impl_->stream, &data, &n) < 0) return impl_->server->failure("read the recording");
  if (n == 0) return std::optional<Piece>();
  return std::optional<Piece>(Piece{static_cast<const uint8_t*>(data), n});
}

Result<void> SoundStream::drop() {
  if (pulse().pa_stream_drop(impl_->stream) < 0) return impl_->server->failure("release the recording's buffer");
  return {};
}

Result<size_t> SoundStream::writable_frames() {
  if (auto r = impl_->check(); !r) return r.error();
  size_t n = pulse().pa_stream_writable_size(impl_->stream);
  if (n == static_cast<size_t>(-1)) return impl_->server->failure("ask for room in the playback buffer");
  return std::min(n / impl_->frame_bytes, impl_->buffer_frames);
}

Result<void> SoundStream::write(std::span<const uint8_t> bytes) {
  if (auto r = impl_->check(); !r) return r;
  if (pulse().pa_stream_write(impl_->stream, bytes.data(), bytes.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
    return impl_->server->failure("play into the output");
  }
  return {};
}

Result<void> SoundStream::stop() {
  if (!impl_->server->alive()) return impl_->server->gone();
  return impl_->server->finish(pulse().pa_stream_cork(impl_->stream, 1, nullptr, nullptr), "stop the stream");
}

SoundServer::SoundServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
SoundServer::~SoundServer() = default;

Result<std::unique_ptr<SoundServer>> SoundServer::connect(const std::string& client_name) {
  if (auto lib = pulse_lib(); !lib) return make_error("couldn't reach the sound server: " + lib.error().message);
  auto impl = std::make_shared<Impl>();
  impl->loop = pulse().pa_mainloop_new();
  if (!impl->loop) return make_error("couldn't reach the sound server: out of memory");
  impl->ctx = pulse().pa_context_new(pulse().pa_mainloop_get_api(impl->loop), client_name.c_str());
  if (!impl->ctx) return make_error("couldn't reach the sound server: out of memory");
  if (pulse().pa_context_connect(impl->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return impl->failure("couldn't reach the sound server");
  }
  auto deadline = Clock::now() + kOperationLimit;
  for (;;) {
    auto state = pulse().pa_context_get_state(impl->ctx);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return impl->failure("couldn't reach the sound server");
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return make_error("couldn't reach the sound server: it didn't answer");
    if (auto r = impl->iterate(left); !r) return r.error();
  }
  return std::unique_ptr<SoundServer>(new SoundServer(std::move(impl)));
}

std::optional<CaptureFormat> SoundServer::output_format(const std::string& id) {
  auto sinks = impl_->sinks(&id);
  if (!sinks || sinks->empty()) return std::nullopt;
  pa_sample_spec own = sinks->front().spec;
  if (own.format == PA_SAMPLE_S24_32LE) own.format = PA_SAMPLE_S32LE;
  return capture_format_read(wave_from_spec(own, sinks->front().map));
}

Result<SoundOutput> SoundServer::default_input() {
  struct Ctx {
    std::optional<std::string> name;
    std::optional<std::string> description;
  } c;
  auto cb = [](pa_context*, const pa_server_info* i, void* u) {
    if (i && i->default_source_name && *i->default_source_name) static_cast<Ctx*>(u)->name = i->default_source_name;
  };
  if (auto r = impl_->finish(pulse().pa_context_get_server_info(impl_->ctx, cb, &c), "ask for the default input"); !r) {
    return r.error();
  }
  if (!c.name) return make_error("there is no default input");
  bool found = false;
  auto info = [](pa_context*, const pa_source_info* i, int eol, void* u) {
    if (eol != 0 || !i) return;
    auto* p = static_cast<std::pair<Ctx*, bool*>*>(u);
    *p->second = true;
    if (i->description && *i->description) p->first->description = i->description;
  };
  std::pair<Ctx*, bool*> both{&c, &found};
  if (auto r = impl_->finish(pulse().pa_context_get_source_info_by_name(impl_->ctx, c.name->c_str(), info, &both),
                             "ask for the default input");
      !r || !found) {
    return make_error("there is no default input");
  }
  return SoundOutput{*c.name, c.description};
}

Result<std::string> SoundServer::default_output() {
  struct Ctx {
    std::optional<std::string> name;
  } c;
  auto cb = [](pa_context*, const pa_server_info* i, void* u) {
    if (i && i->default_sink_name && *i->default_sink_name) static_cast<Ctx*>(u)->name = i->default_sink_name;
  };
  if (auto r = impl_->finish(pulse().pa_context_get_server_info(impl_->ctx, cb, &c), "ask for the default output");
      !r) {
    return r.error();
  }
  if (!c.name) return make_error("there is no default output");
  // The server may name a default that has gone; only an existing one counts.
  auto sinks = impl_->sinks(&*c.name);
  if (!sinks) return sinks.error();
  if (sinks->empty()) return make_error("there is no default output");
  return *c.name;
}

std::optional<std::string> SoundServer::friendly_name(const std::string& id) {
  auto sinks = impl_->sinks(&id);
  if (!sinks || sinks->empty()) return std::nullopt;
  return sinks->front().description;
}

Result<std::vector<SoundOutput>> SoundServer::outputs() {
  auto sinks = impl_->sinks(nullptr);
  if (!sinks) return sinks.error();
  std::vector<SoundOutput> out;
  for (auto& s : *sinks) out.push_back(SoundOutput{s.name, s.description});
  return out;
}

namespace {

struct StreamOpen {
  std::string device;  // source for recordings, sink for playback
  pa_sample_spec spec{};
  bool record = true;
  std::chrono::milliseconds buffer{0};
};

}  // namespace

static Result<std::unique_ptr<SoundStream::Impl>> open_stream(const std::shared_ptr<SoundServer::Impl>& server,
                                                              const StreamOpen& o) {
  pa_channel_map map;
  if (!pulse().pa_channel_map_init_extend(&map, o.spec.channels, PA_CHANNEL_MAP_WAVEEX)) {
    return make_error("the sound server has no channel layout for this format");
  }
  auto impl = std::make_unique<SoundStream::Impl>();
  impl->server = server;
  impl->stream = pulse().pa_stream_new(server->ctx, o.record ? "system sound" : "microphone", &o.spec, &map);
  if (!impl->stream) return server->failure("make a stream");
  const size_t frame = pulse().pa_frame_size(&o.spec);
  const uint32_t bytes = static_cast<uint32_t>(pulse().pa_usec_to_bytes(o.buffer.count() * 1000, &o.spec));
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = o.record ? static_cast<uint32_t>(-1) : bytes;
  // Playback never waits to refill after running dry: like a device, it
  // plays silence and goes on.
  attr.prebuf = o.record ? static_cast<uint32_t>(-1) : 0;
  attr.minreq = static_cast<uint32_t>(-1);
  // Recordings arrive in 10 ms pieces whatever the buffer, like a device period.
  attr.fragsize =
      o.record ? static_cast<uint32_t>(pulse().pa_usec_to_bytes(10000, &o.spec)) : static_cast<uint32_t>(-1);
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
  int rc = o.record
               ? pulse().pa_stream_connect_record(impl->stream, o.device.c_str(), &attr, flags)
               : pulse().pa_stream_connect_playback(impl->stream, o.device.c_str(), &attr, flags, nullptr, nullptr);
  if (rc < 0) return server->failure("connect the stream");
  pa_stream* s = impl->stream;
  auto ready = server->run_until(
      [s] {
        auto st = pulse().pa_stream_get_state(s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      },
      "open the stream");
  if (!ready) return ready.error();
  if (pulse().pa_stream_get_state(s) != PA_STREAM_READY) return server->failure("open the stream");
  const pa_sample_spec* got = pulse().pa_stream_get_sample_spec(s);
  const pa_channel_map* got_map = pulse().pa_stream_get_channel_map(s);
  auto format = capture_format_read(wave_from_spec(*got, *got_map));
  if (!format) return make_error("the output's format isn't PCM");
  impl->format = *format;
  impl->frame_bytes = pulse().pa_frame_size(got);
  if (const pa_buffer_attr* a = pulse().pa_stream_get_buffer_attr(s); a && !o.record) {
    impl->buffer_frames = a->tlength / impl->frame_bytes;
  } else {
    impl->buffer_frames = bytes / frame;
  }
  return impl;
}

Result<std::unique_ptr<SoundStream>> SoundServer::open_output_monitor(const std::string& id,
                                                                      const WaveFormat& requested,
                                                                      std::chrono::milliseconds buffer) {
  auto sinks = impl_->sinks(&id);
  if (!sinks) return sinks.error();
  if (sinks->empty()) return make_error("the output is gone");
  const auto& sink = sinks->front();
  Error first = make_error("the requested format isn't supported");
  if (auto spec = spec_from_wave(requested)) {
    auto s = open_stream(impl_, StreamOpen{sink.monitor, *spec, true, buffer});
    if (s) return std::unique_ptr<SoundStream>(new SoundStream(std::move(*s)));
    first = s.error();
    if (!impl_->alive()) return first;
  }
  // The output's own format, when it is usable PCM. The server keeps 24-bit
  // samples of 4-byte containers in the low bytes; read as 32-bit they come
  // out the same as a container holding them in its top bytes.
  pa_sample_spec own = sink.spec;
  if (own.format == PA_SAMPLE_S24_32LE) own.format = PA_SAMPLE_S32LE;
  if (!capture_format_read(wave_from_spec(own, sink.map))) return make_error("the output's format isn't PCM");
  auto s = open_stream(impl_, StreamOpen{sink.monitor, own, true, buffer});
  if (!s) return s.error();
  return std::unique_ptr<SoundStream>(new SoundStream(std::move(*s)));
}

Result<std::unique_ptr<SoundStream>> SoundServer::open_playback(const std::string& id, const WaveFormat& requested,
                                                                std::chrono::milliseconds buffer) {
  auto spec = spec_from_wave(requested);
  if (!spec) return make_error("the requested format isn't supported");
  auto s = open_stream(impl_, StreamOpen{id, *spec, false, buffer});
  if (!s) return s.error();
  return std::unique_ptr<SoundStream>(new SoundStream(std::move(*s)));
}

Result<std::unique_ptr<SoundStream>> SoundServer::open_input(const std::string& id, const WaveFormat& requested,
                                                             std::chrono::milliseconds buffer) {
  auto spec = spec_from_wave(requested);
  if (!spec) return make_error("the requested format isn't supported");
  auto s = open_stream(impl_, StreamOpen{id, *spec, true, buffer});
  if (!s) return s.error();
  return std::unique_ptr<SoundStream>(new SoundStream(std::move(*s)));
}

Result<void> SoundServer::wait(std::chrono::milliseconds limit) {
  if (!impl_->alive()) return impl_->gone();
  if (auto r = impl_->iterate(limit); !r) return r;
  if (!impl_->alive()) return impl_->gone();
  return {};
}

}  // namespace quelt
