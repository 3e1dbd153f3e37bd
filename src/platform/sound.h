// The machine's sound server as the host's sound capture and virtual
// microphone see it: outputs with their names, the default output, a
// recording of what an output plays, and playback into an output. The
// connection is driven by the thread that owns it (no thread of its own), so
// a sound loop waits for its stream with a time limit it chooses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace quelt {

// The sample format of an opened stream.
struct CaptureFormat {
  bool integer = false;           // false: 32-bit float
  uint64_t bytes_per_sample = 4;  // block alignment / channels
  uint64_t channels = 2;
  uint32_t sample_rate = 48000;
  uint32_t channel_mask = 0;  // speaker bits, 0 when the format names none
  bool operator==(const CaptureFormat&) const = default;
};

// A format as sound drivers describe it (the wave-format header's fields).
struct WaveFormat {
  static constexpr uint16_t kPcm = 1;
  static constexpr uint16_t kFloat = 3;
  static constexpr uint16_t kExtensible = 0xFFFE;
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
  // Extensible formats only.
  uint16_t extension_size = 0;
  uint32_t subformat_word = 0;  // first 32-bit word of the subformat: the real tag
  uint32_t channel_mask = 0;
};

// The format as the converter reads it, or nothing when it isn't usable PCM.
std::optional<CaptureFormat> capture_format_read(const WaveFormat& format);

// What the system-sound capture asks for: 48 kHz stereo 32-bit float.
WaveFormat capture_format_requested();
// What the virtual microphone plays: 48 kHz mono 16-bit.
WaveFormat playback_format_requested();

// "48000 Hz, 2 ch, float", "44100 Hz, 2 ch, 16-bit".
std::string capture_format_label(const CaptureFormat& format);

struct SoundOutput {
  std::string id;                       // stable while the output exists
  std::optional<std::string> friendly;  // the name people see
};

class SoundServer;

// One open stream. A stream may outlive a call, never its server's thread.
class SoundStream {
 public:
  ~SoundStream();
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;

  const CaptureFormat& format() const;

  // Recording. The next captured piece, or nothing when none is waiting;
  // `data` null means a stretch the server lost, to be played as silence.
  struct Piece {
    const uint8_t* data = nullptr;
    size_t bytes = 0;
  };
  Result<std::optional<Piece>> peek();
  // Releases the piece returned by the last peek.
  Result<void> drop();

  // Playback. The device buffer's size and the frames that fit in it now.
  size_t buffer_frames() const;
  Result<size_t> writable_frames();
  Result<void> write(std::span<const uint8_t> bytes);

  // Stops the stream; it is released with the object.
  Result<void> stop();

  struct Impl;

 private:
  friend class SoundServer;
  explicit SoundStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class SoundServer {
 public:
  // Connects to the user's sound server; a server that isn't there is an
  // error at once (nothing is started on the caller's behalf).
  static Result<std::unique_ptr<SoundServer>> connect(const std::string& client_name);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // The default output's id; an error when there is none.
  Result<std::string> default_output();
  // The output's name for people, when it has one.
  std::optional<std::string> friendly_name(const std::string& id);
  // Every output in the server's order.
  Result<std::vector<SoundOutput>> outputs();
  // The output's own format (its rate and channel count), when it exists.
  std::optional<CaptureFormat> output_format(const std::string& id);

  // The default input (microphone) and its name; an error when there is none.
  Result<SoundOutput> default_input();
  // Records an input in `requested`.
  Result<std::unique_ptr<SoundStream>> open_input(const std::string& id, const WaveFormat& requested,
                                                  std::chrono::milliseconds buffer);

  // Records what the output plays, in `requested` when the server converts to
  // it, else in the output's own format (which must be usable PCM).
  Result<std::unique_ptr<SoundStream>> open_output_monitor(const std::string& id, const WaveFormat& requested,
                                                           std::chrono::milliseconds buffer);
  // Plays into the output in `requested`, through a buffer of about `buffer`.
  Result<std::unique_ptr<SoundStream>> open_playback(const std::string& id, const WaveFormat& requested,
                                                     std::chrono::milliseconds buffer);

  // Runs the server's events for at most `limit` (less when something
  // arrives); an error once the server went away.
  Result<void> wait(std::chrono::milliseconds limit);

  struct Impl;

 private:
  explicit SoundServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace quelt
