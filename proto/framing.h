// Binary records exchanged between host and viewer outside the JSON control
// messages: video fragments, retransmit requests, sound packet headers, the
// pointer, the 12-byte input records and typed text carried as small text
// events.
// Everything here is a pure function of its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace quelt {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Byte 0 of every datagram, one space for both directions.
enum class DatagramKind : uint8_t {
  kVideoFragment = 1,    // host to viewer
  kPing = 2,             // viewer to host: the viewer's clock
  kPong = 3,             // host to viewer: the ping echoed with the host's clock
  kKeyframeRequest = 4,  // viewer to host
  kPcmAudio = 5,         // host to viewer: raw 16-bit sound
  kMicPcm = 6,           // viewer to host: the viewer's microphone
  kOpusAudio = 7,        // host to viewer: one Opus frame
  kFrameAck = 8,         // viewer to host
  kPointer = 9,          // host to viewer: the pointer's place and shape serial
  kRetransmit = 10,      // viewer to host: resend request; host to viewer: frame unavailable
};

constexpr uint8_t kind_byte(DatagramKind kind) { return static_cast<uint8_t>(kind); }
// Byte 0 of a datagram that is not empty, as its kind (any value, named or not).
inline DatagramKind datagram_kind(std::span<const uint8_t> datagram) { return static_cast<DatagramKind>(datagram[0]); }

// The sound a viewer takes: none, or the kind of its sound datagrams.
enum class AudioKind : uint8_t {
  kNone = 0,
  kPcm = kind_byte(DatagramKind::kPcmAudio),
  kOpus = kind_byte(DatagramKind::kOpusAudio),
};

// Byte 2 of a pointer datagram.
namespace pointer_flags {
inline constexpr uint8_t kVisible = 0x01;
inline constexpr uint8_t kMover = 0x02;    // this viewer's input moved it last
inline constexpr uint8_t kInVideo = 0x04;  // drawn into the video
}  // namespace pointer_flags

// The pointer datagram, host to viewer, little-endian: its kind, the
// display, the flags, a zero byte, the shape's serial, then x and y.
inline constexpr size_t kPointerDatagramSize = 16;
struct PointerDatagram {
  uint8_t display = 255;  // 255: on no display
  uint8_t flags = 0;      // pointer_flags
  uint32_t shape_serial = 0;
  float x = 0, y = 0;  // 0..1 within the display
  bool operator==(const PointerDatagram&) const = default;
};
std::array<uint8_t, kPointerDatagramSize> proto_pointer_write(const PointerDatagram& p);
// Nothing unless a pointer datagram of at least 16 bytes (more are ignored).
std::optional<PointerDatagram> proto_pointer_read(ByteView datagram);

// Low four bits of byte 1 of a video fragment.
namespace frame_flags {
inline constexpr uint8_t kKeyframe = 0x01;
inline constexpr uint8_t kHevc = 0x02;
inline constexpr uint8_t kUnchanged = 0x04;
}  // namespace frame_flags

inline constexpr size_t kFragmentHeaderSize = 20;
inline constexpr size_t kDefaultMaxDatagram = 1200;
inline constexpr size_t kMaxFragments = 65535;
inline constexpr const char* kFrameTooLargeText = "frame too large to fragment";

struct FragmentHeader {
  uint8_t flags = 0;   // only the low four bits reach the wire
  uint8_t stream = 0;  // only the low four bits reach the wire
  uint16_t index = 0;
  uint16_t count = 1;
  uint16_t checksum = 0;
  uint32_t sequence = 0;
  uint64_t timestamp = 0;

  bool operator==(const FragmentHeader&) const = default;
};

// Fletcher-16 as the fragment header stores it: s2 * 256 + s1.
uint16_t fletcher16(ByteView data);

// Writes the 20 header bytes at the start of `out` (at least 20 bytes long).
void proto_fragment_header_write(const FragmentHeader& header, std::span<uint8_t> out);

// Reads the header of a video-fragment datagram; nothing when it is shorter
// than 20 bytes or byte 0 is not 1.
std::optional<FragmentHeader> proto_fragment_header_read(ByteView datagram);

// Cuts one encoded frame into datagrams of at most `max_datagram` bytes
// (which must exceed 20). Fails with "frame too large to fragment" when the
// frame would need more than 65,535 fragments.
Result<std::vector<Bytes>> proto_fragment_frame(ByteView frame, uint8_t stream, uint32_t sequence, uint8_t flags,
                                                uint64_t timestamp, size_t max_datagram);

struct RetransmitRequest {
  uint8_t stream = 0;
  uint32_t sequence = 0;
  std::vector<uint16_t> indices;

  bool operator==(const RetransmitRequest&) const = default;
};

inline constexpr size_t kRetransmitFixedSize = 8;

// The list holds at most 65,535 indices; extra ones are not written.
Bytes proto_retransmit_request_build(uint8_t stream, uint32_t sequence, std::span<const uint16_t> indices);
std::optional<RetransmitRequest> proto_retransmit_request_parse(ByteView datagram);

inline constexpr size_t kPacketHeaderSize = 16;

struct PacketHeader {
  uint8_t type = 0;
  uint8_t channels = 0;
  uint32_t sequence = 0;
  uint64_t timestamp = 0;

  bool operator==(const PacketHeader&) const = default;
};

// The 16 header bytes, with capacity for `payload_len` more that the caller appends.
Bytes proto_packet_header(DatagramKind type, uint32_t sequence, uint64_t timestamp, uint8_t channels,
                          size_t payload_len);
std::optional<PacketHeader> proto_packet_header_read(ByteView datagram);

// ---- input events ----

// Byte 0 of a 12-byte input record.
enum class InputKind : uint8_t {
  kMouseMove = 1,
  kMouseDown = 2,
  kMouseUp = 3,
  kScroll = 4,
  kKeyDown = 5,
  kKeyUp = 6,
  kGamepadButton = 7,  // the three game-pad kinds, in `Gamepad::kind` order
  kGamepadAxis = 8,
  kGamepadConnection = 9,
  kMouseMoveBy = 10,
  kPen = 11,
  kText = 12,
};
constexpr uint8_t kind_byte(InputKind kind) { return static_cast<uint8_t>(kind); }

// `Gamepad::kind`.
namespace gamepad_kind {
inline constexpr uint8_t kButton = 0;
inline constexpr uint8_t kAxis = 1;
inline constexpr uint8_t kConnection = 2;
}  // namespace gamepad_kind

struct MouseMove {
  float x = 0, y = 0;
  uint8_t stream = 0;
  bool operator==(const MouseMove&) const = default;
};
struct MouseDown {
  uint8_t button = 0;
  bool operator==(const MouseDown&) const = default;
};
struct MouseUp {
  uint8_t button = 0;
  bool operator==(const MouseUp&) const = default;
};
struct Scroll {
  float dx = 0, dy = 0;
  bool operator==(const Scroll&) const = default;
};
struct KeyDown {
  uint16_t keycode = 0;
  bool operator==(const KeyDown&) const = default;
};
struct KeyUp {
  uint16_t keycode = 0;
  bool operator==(const KeyUp&) const = default;
};
struct Gamepad {
  uint8_t pad = 0;
  uint8_t kind = 0;  // gamepad_kind: button, axis or connection change
  uint16_t index = 0;
  float value = 0;
  bool operator==(const Gamepad&) const = default;
};
struct MouseMoveBy {
  float dx = 0, dy = 0;
  bool operator==(const MouseMoveBy&) const = default;
};
struct Pen {
  bool near = false;
  float pressure = 0;
  int8_t tilt_x = 0, tilt_y = 0;
  float twist = 0;
  bool operator==(const Pen&) const = default;
};

inline constexpr size_t kTextPieceMax = 10;
inline constexpr size_t kTextMessageMax = 4096;

struct Text {
  uint8_t len = 0;
  bool last = false;
  std::array<uint8_t, kTextPieceMax> bytes{};
  bool operator==(const Text&) const = default;
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes.data()), len < kTextPieceMax ? len : kTextPieceMax};
  }
};

using InputEvent = std::variant<MouseMove, MouseDown, MouseUp, Scroll, KeyDown, KeyUp, Gamepad, MouseMoveBy, Pen, Text>;

inline constexpr size_t kInputRecordSize = 12;
using InputRecord = std::array<uint8_t, kInputRecordSize>;

InputRecord proto_input_encode(const InputEvent& event);

// Nothing for a record that is not an event (kinds 0 and 13-255, a text
// piece longer than 10 bytes): the reader skips it and reads the next one.
std::optional<InputEvent> proto_input_decode(std::span<const uint8_t, kInputRecordSize> record);

// Cuts the 12-byte records out of an input stream that arrives in chunks of
// any size; a partial record waits for the next chunk.
class InputRecordReader {
 public:
  // Appends `chunk` and returns the events of every complete record in order.
  std::vector<InputEvent> feed(ByteView chunk);
  size_t pending() const { return pending_len_; }

 private:
  InputRecord pending_{};
  size_t pending_len_ = 0;
};

struct TextJoinState {
  std::string buffer;
  bool overflow = false;
};

std::vector<Text> proto_text_split(std::string_view text);
std::optional<std::string> proto_text_join(TextJoinState& state, const InputEvent& event);

bool utf8_valid(std::string_view text);

}  // namespace quelt
