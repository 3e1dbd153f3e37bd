// Where the engine meets sound playback, the microphone, passkeys and the
// local display's refresh rate: one viewer's ports, given at its spawn. An
// empty port answers "not available".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "messages/hello.h"
#include "messages/server_msg.h"
#include "proto/framing.h"

namespace quelt::viewer {

class ViewerShared;

// What the engine plays the host's sound packets into (their payloads, after
// the 16-byte header).
class SoundPort {
 public:
  virtual ~SoundPort() = default;
  virtual void play_opus(ByteView frame) = 0;
  virtual void play_pcm(ByteView samples, uint8_t channels) = 0;
};
using SoundPlayerFactory = std::function<Result<std::unique_ptr<SoundPort>>(std::shared_ptr<ViewerShared>)>;

// A running microphone sends its packets through `send`; dropping it stops it.
class Microphone {
 public:
  virtual ~Microphone() = default;
};
using MicrophoneFactory = std::function<Result<std::unique_ptr<Microphone>>(std::function<void(Bytes)> send)>;

// The answer to a host's passkey request: origin, computer name, request,
// and whether the answer is still wanted (it may ask the person, and so
// block: the engine calls it on a thread of its own).
using PasskeyDropped = std::shared_ptr<const std::atomic<bool>>;  // true once no longer wanted
using PasskeyAnswerer =
    std::function<Result<messages::Response>(std::string, std::string, messages::Challenge, PasskeyDropped)>;

// The local primary display's refresh rate in Hz, when known.
using RefreshRateSource = std::function<std::optional<double>()>;

struct ViewerPorts {
  SoundPlayerFactory sound;
  MicrophoneFactory microphone;
  PasskeyAnswerer passkey;
  RefreshRateSource refresh_rate;
};

Result<std::unique_ptr<SoundPort>> sound_player_create(const ViewerPorts& ports, std::shared_ptr<ViewerShared> shared);
Result<std::unique_ptr<Microphone>> microphone_start(const ViewerPorts& ports, std::function<void(Bytes)> send);
Result<messages::Response> viewer_passkey_answer(const ViewerPorts& ports, std::string origin, std::string computer,
                                                 messages::Challenge request, PasskeyDropped dropped);
std::optional<double> local_refresh_hz(const ViewerPorts& ports);

}  // namespace quelt::viewer
