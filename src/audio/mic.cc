#include "audio/mic.h"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "audio/pcm.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "platform/sound.h"
#include "testmode/switch.h"

namespace quelt {

namespace {

using namespace std::chrono_literals;
using StopFlag = std::shared_ptr<std::atomic<bool>>;

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
bool starts_with(const std::string& s, std::string_view start) { return s.rfind(start, 0) == 0; }
bool own_output(const std::string& name) {
  return ends_with(name, "(Quelt Microphone)") && !starts_with(name, "Microphone");
}

std::optional<std::string> override_text() {
  const char* v = std::getenv("QUELT_MIC_DEVICE");
  if (!v || !text::utf8_valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

struct MicPlayer::Queue {
  std::mutex mu;
  std::deque<int16_t> samples;
};

namespace {

// One playback run, until the stop flag (clean) or a failure (error).
Result<void> render_run(MicPlayer::Queue& queue, const std::atomic<bool>& stop) {
  auto server = SoundServer::connect("quelt microphone");
  if (!server) return make_error("no virtual cable: " + server.message());
  auto cable = mic_find_virtual_cable(**server);
  if (!cable) return make_error("no virtual cable; install Quelt Microphone first (quelt mic install)");
  std::string name = (*server)->friendly_name(cable->device).value_or(cable->apps_name);
  auto stream = (*server)->open_playback(cable->device, playback_format_requested(), 30ms);
  if (!stream) return make_error("couldn't play into " + name + ": " + stream.message());
  const CaptureFormat format = (*stream)->format();
  const size_t n = (*stream)->buffer_frames();
  const size_t frame_bytes = (format.integer ? format.bytes_per_sample : 4) * format.channels;
  std::vector<uint8_t> bytes(n * frame_bytes, 0);
  if (auto w = (*stream)->write(bytes); !w) return w;  // the whole buffer as silence first
  // Turned off again while the device opened: say nothing of playing.
  if (stop.load()) return {};
  spdlog::info("microphone: playing into {} ({}); apps pick \"{}\"", name, capture_format_label(format),
               cable->apps_name);
  double position = 0;
  std::vector<float> values;
  const size_t low_water = std::max<size_t>(1, format.sample_rate / 100);  // 10 ms
  while (!stop.load()) {
    // The server asks for room in bigger pieces than a device period, so it
    // is asked often; the wait ends early whenever it asks.
    if (auto w = (*server)->wait(10ms); !w) return w;
    auto room = (*stream)->writable_frames();
    if (!room) return room.error();
    if (*room == 0) continue;
    {
      std::lock_guard lock(queue.mu);
      size_t frames = *room;
      // While the device still holds sound, fill only what the queue has:
      // padding with silence then would cut a gap into speech that is
      // arriving on time.
      if (n - *room >= low_water) {
        frames = std::min(frames, mic_queue_frames(queue.samples, position, format.sample_rate));
      }
      if (frames == 0) continue;
      mic_queue_take(queue.samples, position, format.sample_rate, values, frames);
    }
    bytes.resize(values.size() * frame_bytes);
    size_t written = pcm_write_mono_frames(values.data(), values.size(), format, bytes.data(), bytes.size());
    if (auto w = (*stream)->write(std::span<const uint8_t>(bytes.data(), written * frame_bytes)); !w) return w;
  }
  return (*stream)->stop();
}

void render_thread(const std::shared_ptr<MicPlayer::Queue>& queue, StopFlag stop) {
  set_thread_name("quelt-mic");
  std::string last_logged;
  while (!stop->load()) {
    auto r = render_run(*queue, *stop);
    if (r || stop->load()) return;
    if (r.message() != last_logged) {
      spdlog::warn("microphone: {}", r.message());
      last_logged = r.message();
    }
    for (int i = 0; i < 20 && !stop->load(); ++i) std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

std::string device_base_name(const std::string& name) {
  std::string base = name.substr(0, name.find(" ("));
  return std::string(text::trim(base));
}

std::optional<int> mic_match_device(const std::optional<std::string>& override_text, const std::string& name) {
  if (override_text) {
    if (name.find(*override_text) != std::string::npos) return 0;
    return std::nullopt;
  }
  if (own_output(name)) return 0;
  const std::string base = device_base_name(name);
  if (base == "CABLE Input") return 1;
  std::string lower = base;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ends_with(base, "Input") && lower.find("cable") != std::string::npos) return 2;
  if (ends_with(name, "(Virtual Audio Cable)")) return 3;
  return std::nullopt;
}

std::string mic_apps_name(const std::string& name) {
  if (own_output(name)) return "Microphone (Quelt Microphone)";
  const std::string base = device_base_name(name);
  if (base.size() > 4 && ends_with(base, "Input")) return base.substr(0, base.size() - 5) + "Output";
  return name;
}

std::optional<size_t> mic_choose_device(const std::vector<std::string>& names,
                                        const std::optional<std::string>& override_text) {
  std::optional<size_t> best;
  int best_priority = 4;
  for (size_t i = 0; i < names.size(); ++i) {
    auto p = mic_match_device(override_text, names[i]);
    if (p && *p < best_priority) {
      best = i;
      best_priority = *p;
    }
  }
  return best;
}

std::optional<VirtualCable> mic_find_virtual_cable(SoundServer& server) {
  auto outputs = server.outputs();
  if (!outputs) return std::nullopt;
  std::vector<std::string> names;
  std::vector<std::string> ids;
  for (auto& o : *outputs) {
    if (!o.friendly) continue;  // an output without a name can't be matched
    names.push_back(*o.friendly);
    ids.push_back(o.id);
  }
  auto chosen = mic_choose_device(names, override_text());
  if (!chosen) return std::nullopt;
  return VirtualCable{ids[*chosen], names[*chosen], mic_apps_name(names[*chosen])};
}

std::optional<VirtualCable> mic_find_virtual_cable() {
  auto server = SoundServer::connect("quelt microphone");
  if (!server) return std::nullopt;
  return mic_find_virtual_cable(**server);
}

std::optional<std::vector<int16_t>> mic_packet_samples(const uint8_t* bytes, size_t length) {
  if (length <= 15 || bytes[0] != AudioPacket::kMic) return std::nullopt;
  const size_t channels = bytes[1];
  if (channels != 1 && channels != 2) return std::nullopt;
  const size_t payload = length - 16;
  if (payload % (2 * channels) != 0) return std::nullopt;
  auto at = [&](size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[16 + 2 * i] | bytes[17 + 2 * i] << 8));
  };
  std::vector<int16_t> out;
  const size_t values = payload / 2;
  out.reserve(values / channels);
  for (size_t i = 0; i < values; i += channels) {
    out.push_back(channels == 1 ? at(i) : static_cast<int16_t>((at(i) + at(i + 1)) / 2));
  }
  return out;
}

void mic_queue_extend(std::deque<int16_t>& queue, const std::vector<int16_t>& samples) {
  queue.insert(queue.end(), samples.begin(), samples.end());
  if (queue.size() > kMicQueueLimit) queue.erase(queue.begin(), queue.end() - kMicQueueKeep);
}

size_t mic_queue_frames(const std::deque<int16_t>& queue, double position, uint32_t device_rate) {
  const double step = 48000.0 / static_cast<double>(device_rate ? device_rate : 48000);
  const double left = static_cast<double>(queue.size()) - position;
  return left > 0 ? static_cast<size_t>(left / step) : 0;
}

void mic_queue_take(std::deque<int16_t>& queue, double& position, uint32_t device_rate, std::vector<float>& out,
                    size_t frames) {
  out.clear();
  out.reserve(frames);
  const double step = 48000.0 / static_cast<double>(device_rate ? device_rate : 48000);
  for (size_t i = 0; i < frames; ++i) {
    auto index = static_cast<size_t>(position);
    out.push_back(index < queue.size() ? static_cast<float>(queue[index]) / 32768.0f : 0.0f);
    position += step;
  }
  const auto k = static_cast<size_t>(position);
  const size_t length = queue.size();
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(std::min(k, length)));
  // Past the end of what was queued: silence was played, start afresh.
  if (k > length) {
    position = 0;
  } else {
    position -= static_cast<double>(k);
  }
}

MicPlayer::MicPlayer() : queue_(std::make_shared<Queue>()) {}

MicPlayer::~MicPlayer() {
  std::lock_guard lock(state_mu_);
  if (handle_) handle_->store(true);
}

std::shared_ptr<MicPlayer> mic_player_make() { return std::make_shared<MicPlayer>(); }

void MicPlayer::set_active(SessionMic& session, bool on) {
  std::lock_guard count_lock(count_mu_);
  if (session.on && !on) {
    if (users_ > 0) --users_;
    if (users_ == 0 && !test_mode_enabled()) {
      std::lock_guard state_lock(state_mu_);
      if (handle_) {
        handle_->store(true);
        spdlog::info("microphone: off");
        handle_.reset();
      }
    }
    session.on = false;
  } else if (!session.on && on) {
    if (users_ > 0) {
      ++users_;
      session.on = true;
    } else if (test_mode_enabled()) {
      users_ = 1;
      session.on = true;
    } else {
      {
        std::lock_guard queue_lock(queue_->mu);
        queue_->samples.clear();
      }
      auto stop = std::make_shared<std::atomic<bool>>(false);
      try {
        // Ends by its stop flag, which the next start or stop sets, and the host's stop.
        host_threads().start(
            "quelt-mic", [queue = queue_, stop](const ThreadStop&) { render_thread(queue, stop); },
            [stop] { stop->store(true); });
        std::lock_guard state_lock(state_mu_);
        handle_ = stop;
        users_ = 1;
        session.on = true;
      } catch (const std::system_error& e) {
        spdlog::warn("microphone: {}", e.what());
      }
    }
  }
  session.shared->store(session.on);
}

void MicPlayer::push_samples(const uint8_t* bytes, size_t length) {
  if (test_mode_enabled()) {
    testmode_record("mic", length);
    return;
  }
  auto samples = mic_packet_samples(bytes, length);
  if (!samples) return;
  {
    std::lock_guard state_lock(state_mu_);
    if (!handle_) return;
  }
  std::lock_guard queue_lock(queue_->mu);
  mic_queue_extend(queue_->samples, *samples);
}

size_t MicPlayer::queue_length() const {
  std::lock_guard lock(queue_->mu);
  return queue_->samples.size();
}

bool MicPlayer::playing() const {
  std::lock_guard lock(state_mu_);
  return handle_ != nullptr;
}

}  // namespace quelt
