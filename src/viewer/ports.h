// Where the engine meets sound playback, the microphone, passkeys and the
// local display's refresh rate. Each answers "not available" until its own
// code installs an implementation with the setter beside it.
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
void set_sound_player_factory(SoundPlayerFactory factory);
// Sets the factory only when none is set, so that a test's own stays.
void set_default_sound_player_factory(SoundPlayerFactory factory);
Result<std::unique_ptr<SoundPort>> sound_player_create(std::shared_ptr<ViewerShared> shared);

// A running microphone sends its packets through `send`; dropping it stops it.
class Microphone {
 public:
  virtual ~Microphone() = default;
};
using MicrophoneFactory = std::function<Result<std::unique_ptr<Microphone>>(std::function<void(Bytes)> send)>;
void set_microphone_factory(MicrophoneFactory factory);
void set_default_microphone_factory(MicrophoneFactory factory);
Result<std::unique_ptr<Microphone>> microphone_start(std::function<void(Bytes)> send);

// The answer to a host's passkey request: origin, computer name, request,
// and whether the answer is still wanted (it may ask the person, and so
// block: the engine calls it on a thread of its own).
using PasskeyDropped = std::shared_ptr<const std::atomic<bool>>;  // true once no longer wanted
using PasskeyAnswerer =
    std::function<Result<messages::Response>(std::string, std::string, messages::Challenge, PasskeyDropped)>;
void set_passkey_answerer(PasskeyAnswerer answerer);
Result<messages::Response> viewer_passkey_answer(std::string origin, std::string computer, messages::Challenge request,
                                                 PasskeyDropped dropped);

// The local primary display's refresh rate in Hz, when known.
using RefreshRateSource = std::function<std::optional<double>()>;
void set_refresh_rate_source(RefreshRateSource source);
std::optional<double> local_refresh_hz();

}  // namespace quelt::viewer
