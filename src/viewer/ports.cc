#include "viewer/ports.h"

#include <mutex>

namespace quelt::viewer {
namespace {

std::mutex mu;
SoundPlayerFactory sound_factory;
MicrophoneFactory mic_factory;
PasskeyAnswerer passkey_answerer;
RefreshRateSource refresh_source;

template <class T>
T copy_of(const T& slot) {
  std::lock_guard lock(mu);
  return slot;
}

}  // namespace

void set_sound_player_factory(SoundPlayerFactory f) {
  std::lock_guard lock(mu);
  sound_factory = std::move(f);
}

void set_default_sound_player_factory(SoundPlayerFactory f) {
  std::lock_guard lock(mu);
  if (!sound_factory) sound_factory = std::move(f);
}

Result<std::unique_ptr<SoundPort>> sound_player_create(std::shared_ptr<ViewerShared> shared) {
  auto f = copy_of(sound_factory);
  if (!f) return make_error("sound playback isn't available in this build");
  return f(std::move(shared));
}

void set_microphone_factory(MicrophoneFactory f) {
  std::lock_guard lock(mu);
  mic_factory = std::move(f);
}

void set_default_microphone_factory(MicrophoneFactory f) {
  std::lock_guard lock(mu);
  if (!mic_factory) mic_factory = std::move(f);
}

Result<std::unique_ptr<Microphone>> microphone_start(std::function<void(Bytes)> send) {
  auto f = copy_of(mic_factory);
  if (!f) return make_error("the microphone isn't available in this build");
  return f(std::move(send));
}

void set_passkey_answerer(PasskeyAnswerer a) {
  std::lock_guard lock(mu);
  passkey_answerer = std::move(a);
}

Result<messages::Response> viewer_passkey_answer(std::string origin, std::string computer, messages::Challenge request,
                                                 PasskeyDropped dropped) {
  auto a = copy_of(passkey_answerer);
  if (!a) return make_error("passkeys aren't available in this build");
  return a(std::move(origin), std::move(computer), std::move(request), std::move(dropped));
}

void set_refresh_rate_source(RefreshRateSource s) {
  std::lock_guard lock(mu);
  refresh_source = std::move(s);
}

std::optional<double> local_refresh_hz() {
  auto s = copy_of(refresh_source);
  return s ? s() : std::nullopt;
}

}  // namespace quelt::viewer
