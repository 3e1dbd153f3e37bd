#include "viewer/sound_ports.h"

#include <vector>

#include "viewer/ports.h"
#include "viewer/shared.h"
#include "viewer/sound_mic.h"
#include "viewer/sound_player.h"

namespace quelt::viewer {
namespace {

class PlayerPort final : public SoundPort {
 public:
  explicit PlayerPort(std::unique_ptr<SoundPlayer> player) : player_(std::move(player)) {}
  void play_opus(ByteView frame) override { player_->opus(frame); }
  void play_pcm(ByteView samples, uint8_t channels) override {
    if (channels == 0) return;
    // Samples arrive little-endian and need not be aligned for int16_t.
    pcm_.resize(samples.size() / 2);
    for (size_t i = 0; i < pcm_.size(); ++i) {
      pcm_[i] = static_cast<int16_t>(static_cast<uint16_t>(samples[2 * i] | samples[2 * i + 1] << 8));
    }
    player_->pcm(pcm_, channels);
  }

 private:
  std::unique_ptr<SoundPlayer> player_;
  std::vector<int16_t> pcm_;
};

class MicPort final : public Microphone {
 public:
  explicit MicPort(std::unique_ptr<MicHandle> handle) : handle_(std::move(handle)) {}

 private:
  std::unique_ptr<MicHandle> handle_;
};

}  // namespace

SoundPlayerFactory viewer_sound_player() {
  return [](std::shared_ptr<ViewerShared> shared) -> Result<std::unique_ptr<SoundPort>> {
    // The volume is read from the viewer's state on every device buffer.
    auto player = SoundPlayer::make([shared] { return shared->volume.load(); });
    if (!player) return player.error();
    return std::unique_ptr<SoundPort>(std::make_unique<PlayerPort>(std::move(*player)));
  };
}

MicrophoneFactory viewer_microphone() {
  return [](std::function<void(Bytes)> send) -> Result<std::unique_ptr<Microphone>> {
    auto handle = viewer_mic_start([send = std::move(send)](std::vector<uint8_t> packet) { send(std::move(packet)); });
    if (!handle) return handle.error();
    return std::unique_ptr<Microphone>(std::make_unique<MicPort>(std::move(*handle)));
  };
}

}  // namespace quelt::viewer
