// The local stream between the user's host and the root helper that sees
// the sign-in screen. Fixed sizes, little-endian, no framing beyond the
// operation byte: both ends are this program, so the bytes bind both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "proto/framing.h"

namespace quelt {

inline constexpr size_t kSecureHelloSize = 32;
inline constexpr size_t kSecureFrameHeaderSize = 15;
inline constexpr uint32_t kSecureFrameMax = 16 * 1024 * 1024;
inline constexpr uint8_t kSecureDisplayMax = 3;
inline constexpr uint8_t kSecureAllDisplays = 0xFF;
inline constexpr uint8_t kSecureFrameOp = 'F';

using SecureHello = std::array<uint8_t, kSecureHelloSize>;

// "QUELT " and the version, then zeros to 32 bytes.
SecureHello secure_hello(std::string_view version);
// This build's hello.
const SecureHello& secure_hello_ours();

// Host to helper: the operation byte and its fixed payload size.
enum class SecureHelperOp : uint8_t {
  kBitrate = 'B',
  kInput = 'I',
  kKeyframe = 'K',
  kMove = 'M',
  kPaste = 'P',
  kRelease = 'R',
  kSas = 'S',
  kVideo = 'V',
};

// The payload size of `op`, or nothing for a byte outside the table.
std::optional<size_t> secure_op_payload_size(uint8_t op);

inline constexpr size_t kSecureOpPayloadMax = kInputRecordSize;

// One operation as it travels.
struct SecureOp {
  SecureHelperOp op = SecureHelperOp::kRelease;
  std::array<uint8_t, kSecureOpPayloadMax> payload{};
  size_t len = 0;

  std::span<const uint8_t> bytes() const { return {payload.data(), len}; }
  // The payload read as its operation's value; meaningless for another op.
  uint32_t bitrate() const;
  uint8_t display() const { return payload[0]; }
  bool video_on() const { return payload[0] != 0; }
  int32_t x() const;
  int32_t y() const;
  // The I record's event; nothing for a record that doesn't decode.
  std::optional<InputEvent> event() const;
};

SecureOp secure_op_bitrate(uint32_t bits_per_second);
SecureOp secure_op_input(const InputEvent& event);
SecureOp secure_op_keyframe(uint8_t display);
SecureOp secure_op_move(int32_t x, int32_t y);
SecureOp secure_op_plain(SecureHelperOp op);  // P, R, S: no payload
SecureOp secure_op_video(bool on);

// The operation byte followed by its payload.
std::vector<uint8_t> secure_op_encode(const SecureOp& op);
// A viewer's event as operations: an absolute move as M at the pixel
// `to_pixels` gives, other pointer, wheel, key and pen events as I. Gamepad
// and text events are not single records and give nothing; text travels as
// `secure_ops_for_text`'s run of I records of at most 10 bytes each.
using SecureToPixels = std::function<std::array<int32_t, 2>(const MouseMove&)>;
std::vector<SecureOp> secure_ops_for_event(const InputEvent& event, const SecureToPixels& to_pixels);
std::vector<SecureOp> secure_ops_for_text(std::string_view text);

struct SecureFrame {
  uint8_t display = 0;
  bool keyframe = false;
  uint64_t timestamp = 0;
  std::vector<uint8_t> payload;
  bool operator==(const SecureFrame&) const = default;
};

std::vector<uint8_t> secure_frame_encode(const SecureFrame& frame);

// Fills the whole span or says false (end of stream, error): a short read
// ends the connection.
using SecureReadExact = std::function<bool(std::span<uint8_t>)>;

// The helper's reader: the next operation, or nothing when the connection
// ends (a short read, a byte outside the table).
std::optional<SecureOp> secure_read_op(const SecureReadExact& read);
// The host's reader: the next frame, or nothing when the connection ends
// (a byte other than F, a display above 3, a length above 16 MiB, a short
// read).
std::optional<SecureFrame> secure_read_frame(const SecureReadExact& read);
// Reads 32 bytes and compares them with ours.
enum class SecureHelloCheck { kMatch, kMismatch, kClosed };
SecureHelloCheck secure_read_hello(const SecureReadExact& read);

// Writes of one connection: each operation, or a run of them, goes out
// under one lock hold so that senders on several threads never interleave.
class SecureWriter {
 public:
  using WriteAll = std::function<bool(std::span<const uint8_t>)>;
  explicit SecureWriter(WriteAll write) : write_(std::move(write)) {}

  bool send(const SecureOp& op) { return send(std::span<const SecureOp>(&op, 1)); }
  bool send(std::span<const SecureOp> ops);
  bool send_frame(const SecureFrame& frame);

 private:
  std::mutex mu_;
  WriteAll write_;
};

// Blocking whole reads and writes on a descriptor, retried on EINTR.
bool fd_read_exact(int fd, std::span<uint8_t> out);
bool fd_write_all(int fd, std::span<const uint8_t> data);

}  // namespace quelt
