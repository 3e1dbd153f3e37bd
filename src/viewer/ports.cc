#include "viewer/ports.h"

namespace quelt::viewer {

Result<std::unique_ptr<SoundPort>> sound_player_create(const ViewerPorts& ports, std::shared_ptr<ViewerShared> shared) {
  if (!ports.sound) return make_error("sound playback isn't available in this build");
  return ports.sound(std::move(shared));
}

Result<std::unique_ptr<Microphone>> microphone_start(const ViewerPorts& ports, std::function<void(Bytes)> send) {
  if (!ports.microphone) return make_error("the microphone isn't available in this build");
  return ports.microphone(std::move(send));
}

Result<messages::Response> viewer_passkey_answer(const ViewerPorts& ports, std::string origin, std::string computer,
                                                 messages::Challenge request, PasskeyDropped dropped) {
  if (!ports.passkey) return make_error("passkeys aren't available in this build");
  return ports.passkey(std::move(origin), std::move(computer), std::move(request), std::move(dropped));
}

std::optional<double> local_refresh_hz(const ViewerPorts& ports) {
  return ports.refresh_rate ? ports.refresh_rate() : std::nullopt;
}

}  // namespace quelt::viewer
