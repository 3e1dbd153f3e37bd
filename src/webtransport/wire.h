// Byte-level pieces of HTTP/3 and WebTransport: variable-length integers,
// frame and capsule headers, SETTINGS. Pure functions, no I/O, so that the
// connection code and the fuzz target share one parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quelt::wt {

// HTTP/3 frame types.
inline constexpr uint64_t kFrameData = 0x00;
inline constexpr uint64_t kFrameHeaders = 0x01;
inline constexpr uint64_t kFrameCancelPush = 0x03;
inline constexpr uint64_t kFrameSettings = 0x04;
inline constexpr uint64_t kFramePushPromise = 0x05;
inline constexpr uint64_t kFrameGoaway = 0x07;
inline constexpr uint64_t kFrameMaxPushId = 0x0d;
// The first of the types a receiver must ignore (0x1f * N + 0x21).
inline constexpr uint64_t kFrameReserved = 0x21;

// Unidirectional stream types.
inline constexpr uint64_t kStreamControl = 0x00;
inline constexpr uint64_t kStreamPush = 0x01;
inline constexpr uint64_t kStreamQpackEncoder = 0x02;
inline constexpr uint64_t kStreamQpackDecoder = 0x03;
inline constexpr uint64_t kStreamWtUni = 0x54;
// First varint of a bidirectional WebTransport stream.
inline constexpr uint64_t kWtBidiSignal = 0x41;

// SETTINGS identifiers.
inline constexpr uint64_t kSettingQpackMaxTableCapacity = 0x01;
inline constexpr uint64_t kSettingMaxFieldSectionSize = 0x06;
inline constexpr uint64_t kSettingQpackBlockedStreams = 0x07;
inline constexpr uint64_t kSettingEnableConnectProtocol = 0x08;
inline constexpr uint64_t kSettingH3Datagram = 0x33;
inline constexpr uint64_t kSettingH3DatagramDraft04 = 0xffd277;
inline constexpr uint64_t kSettingEnableWebTransport = 0x2b603742;
inline constexpr uint64_t kSettingWtMaxSessionsDraft07 = 0xc671706a;

// Capsule types.
inline constexpr uint64_t kCapsuleCloseSession = 0x2843;
inline constexpr uint64_t kCapsuleDrainSession = 0x78ae;

// HTTP/3 error codes.
inline constexpr uint64_t kH3NoError = 0x0100;
inline constexpr uint64_t kH3GeneralProtocolError = 0x0101;
inline constexpr uint64_t kH3InternalError = 0x0102;
inline constexpr uint64_t kH3StreamCreationError = 0x0103;
inline constexpr uint64_t kH3ClosedCriticalStream = 0x0104;
inline constexpr uint64_t kH3FrameUnexpected = 0x0105;
inline constexpr uint64_t kH3FrameError = 0x0106;
inline constexpr uint64_t kH3ExcessiveLoad = 0x0107;
inline constexpr uint64_t kH3IdError = 0x0108;
inline constexpr uint64_t kH3SettingsError = 0x0109;
inline constexpr uint64_t kH3MissingSettings = 0x010a;
inline constexpr uint64_t kH3RequestRejected = 0x010b;
inline constexpr uint64_t kH3RequestCancelled = 0x010c;
inline constexpr uint64_t kH3MessageError = 0x010e;
inline constexpr uint64_t kH3DatagramError = 0x33;
inline constexpr uint64_t kQpackDecompressionFailed = 0x0200;
inline constexpr uint64_t kWtSessionGone = 0x170d7b68;
inline constexpr uint64_t kWtBufferedStreamRejected = 0x3994bd84;

inline constexpr uint64_t kVarintMax = (uint64_t{1} << 62) - 1;
// Longest close reason a close capsule may carry.
inline constexpr size_t kMaxCloseReason = 1024;

// Number of bytes the varint encoding of v takes (1, 2, 4 or 8).
size_t varint_size(uint64_t v);
void varint_append(std::vector<uint8_t>& out, uint64_t v);

// A value read from the front of a buffer, and how many bytes it took.
struct Varint {
  uint64_t value;
  size_t size;
};
// Nothing when the buffer is too short.
std::optional<Varint> varint_read(std::span<const uint8_t> in);

// A frame or capsule header: type and payload length.
struct TlvHeader {
  uint64_t type;
  uint64_t length;
  size_t header_size;
};
std::optional<TlvHeader> tlv_header_read(std::span<const uint8_t> in);

void frame_append(std::vector<uint8_t>& out, uint64_t type, std::span<const uint8_t> payload);

using Settings = std::vector<std::pair<uint64_t, uint64_t>>;
std::vector<uint8_t> settings_payload(const Settings& settings);
// The SETTINGS payload as pairs; nothing (a settings error) for a truncated
// payload, a repeated identifier, or an identifier reserved for HTTP/2.
std::optional<Settings> settings_parse(std::span<const uint8_t> payload);

// Application error codes of WebTransport streams live in a slice of the HTTP/3
// error space that skips the reserved (grease) values.
uint64_t wt_error_to_h3(uint32_t code);
std::optional<uint32_t> wt_error_from_h3(uint64_t h3);

// The CLOSE_WEBTRANSPORT_SESSION capsule, whole (type, length, payload).
std::vector<uint8_t> close_capsule(uint32_t code, std::string_view reason);
struct CloseInfo {
  uint32_t code = 0;
  std::string reason;
};
// Parses a close capsule's payload; nothing when it is shorter than 4 bytes or
// its reason is longer than 1,024 bytes.
std::optional<CloseInfo> close_capsule_parse(std::span<const uint8_t> payload);

}  // namespace quelt::wt
