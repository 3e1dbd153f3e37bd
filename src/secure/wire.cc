#include "secure/wire.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/version.h"

namespace quelt {
namespace {

struct OpSize {
  SecureHelperOp op;
  size_t payload;
};

constexpr OpSize kOpSizes[] = {
    {SecureHelperOp::kBitrate, 4},  {SecureHelperOp::kInput, kInputRecordSize},
    {SecureHelperOp::kKeyframe, 1}, {SecureHelperOp::kMove, 8},
    {SecureHelperOp::kPaste, 0},    {SecureHelperOp::kRelease, 0},
    {SecureHelperOp::kSas, 0},      {SecureHelperOp::kVideo, 1},
};

void put_le(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

SecureOp with_payload(SecureHelperOp op, std::initializer_list<uint8_t> bytes) {
  SecureOp out;
  out.op = op;
  out.len = bytes.size();
  std::copy(bytes.begin(), bytes.end(), out.payload.begin());
  return out;
}

}  // namespace

SecureHello secure_hello(std::string_view version) {
  SecureHello hello{};
  std::string text = "QUELT " + std::string(version);
  std::memcpy(hello.data(), text.data(), std::min(text.size(), hello.size()));
  return hello;
}

const SecureHello& secure_hello_ours() {
  static const SecureHello hello = secure_hello(kVersion);
  return hello;
}

std::optional<size_t> secure_op_payload_size(uint8_t op) {
  for (const OpSize& s : kOpSizes)
    if (static_cast<uint8_t>(s.op) == op) return s.payload;
  return std::nullopt;
}

uint32_t SecureOp::bitrate() const { return static_cast<uint32_t>(get_le(payload.data(), 4)); }
int32_t SecureOp::x() const { return static_cast<int32_t>(get_le(payload.data(), 4)); }
int32_t SecureOp::y() const { return static_cast<int32_t>(get_le(payload.data() + 4, 4)); }

std::optional<InputEvent> SecureOp::event() const {
  if (op != SecureHelperOp::kInput || len != kInputRecordSize) return std::nullopt;
  return proto_input_decode(std::span<const uint8_t, kInputRecordSize>(payload.data(), kInputRecordSize));
}

SecureOp secure_op_bitrate(uint32_t bps) {
  SecureOp op = with_payload(SecureHelperOp::kBitrate, {});
  op.len = 4;
  put_le(op.payload.data(), bps, 4);
  return op;
}

SecureOp secure_op_input(const InputEvent& event) {
  SecureOp op = with_payload(SecureHelperOp::kInput, {});
  InputRecord record = proto_input_encode(event);
  std::copy(record.begin(), record.end(), op.payload.begin());
  op.len = record.size();
  return op;
}

SecureOp secure_op_keyframe(uint8_t display) { return with_payload(SecureHelperOp::kKeyframe, {display}); }

SecureOp secure_op_move(int32_t x, int32_t y) {
  SecureOp op = with_payload(SecureHelperOp::kMove, {});
  op.len = 8;
  put_le(op.payload.data(), static_cast<uint32_t>(x), 4);
  put_le(op.payload.data() + 4, static_cast<uint32_t>(y), 4);
  return op;
}

SecureOp secure_op_plain(SecureHelperOp op) { return with_payload(op, {}); }

SecureOp secure_op_video(bool on) { return with_payload(SecureHelperOp::kVideo, {uint8_t(on ? 1 : 0)}); }

std::vector<uint8_t> secure_op_encode(const SecureOp& op) {
  std::vector<uint8_t> out;
  out.reserve(1 + op.len);
  out.push_back(static_cast<uint8_t>(op.op));
  out.insert(out.end(), op.payload.begin(), op.payload.begin() + static_cast<ptrdiff_t>(op.len));
  return out;
}

std::vector<SecureOp> secure_ops_for_event(const InputEvent& event, const SecureToPixels& to_pixels) {
  return std::visit(
      [&](const auto& e) -> std::vector<SecureOp> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MouseMove>) {
          auto [x, y] = to_pixels(e);
          return {secure_op_move(x, y)};
        } else if constexpr (std::is_same_v<E, Gamepad> || std::is_same_v<E, Text>) {
          return {};
        } else {
          return {secure_op_input(e)};
        }
      },
      event);
}

std::vector<SecureOp> secure_ops_for_text(std::string_view text) {
  std::vector<SecureOp> out;
  for (const Text& piece : proto_text_split(text)) out.push_back(secure_op_input(piece));
  return out;
}

std::vector<uint8_t> secure_frame_encode(const SecureFrame& frame) {
  std::vector<uint8_t> out(kSecureFrameHeaderSize + frame.payload.size());
  out[0] = kSecureFrameOp;
  out[1] = frame.display;
  out[2] = frame.keyframe ? 1 : 0;
  put_le(out.data() + 3, frame.timestamp, 8);
  put_le(out.data() + 11, frame.payload.size(), 4);
  std::copy(frame.payload.begin(), frame.payload.end(), out.begin() + kSecureFrameHeaderSize);
  return out;
}

std::optional<SecureOp> secure_read_op(const SecureReadExact& read) {
  uint8_t byte = 0;
  if (!read({&byte, 1})) return std::nullopt;
  std::optional<size_t> size = secure_op_payload_size(byte);
  if (!size) return std::nullopt;
  SecureOp op;
  op.op = static_cast<SecureHelperOp>(byte);
  op.len = *size;
  if (op.len > 0 && !read({op.payload.data(), op.len})) return std::nullopt;
  return op;
}

std::optional<SecureFrame> secure_read_frame(const SecureReadExact& read) {
  std::array<uint8_t, kSecureFrameHeaderSize> header{};
  if (!read(header)) return std::nullopt;
  if (header[0] != kSecureFrameOp || header[1] > kSecureDisplayMax) return std::nullopt;
  const uint64_t len = get_le(header.data() + 11, 4);
  if (len > kSecureFrameMax) return std::nullopt;
  SecureFrame frame;
  frame.display = header[1];
  frame.keyframe = (header[2] & 1) != 0;
  frame.timestamp = get_le(header.data() + 3, 8);
  frame.payload.resize(len);
  if (len > 0 && !read(frame.payload)) return std::nullopt;
  return frame;
}

SecureHelloCheck secure_read_hello(const SecureReadExact& read) {
  SecureHello got{};
  if (!read(got)) return SecureHelloCheck::kClosed;
  return got == secure_hello_ours() ? SecureHelloCheck::kMatch : SecureHelloCheck::kMismatch;
}

bool SecureWriter::send(std::span<const SecureOp> ops) {
  std::vector<uint8_t> bytes;
  for (const SecureOp& op : ops) {
    std::vector<uint8_t> one = secure_op_encode(op);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  std::lock_guard lock(mu_);
  return write_(bytes);
}

bool SecureWriter::send_frame(const SecureFrame& frame) {
  std::vector<uint8_t> bytes = secure_frame_encode(frame);
  std::lock_guard lock(mu_);
  return write_(bytes);
}

bool fd_read_exact(int fd, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool fd_write_all(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace quelt
