#include "messages/control_frame.h"

#include <cstdint>

namespace quelt::messages {

namespace {

Error too_large(uint64_t n) { return make_error("control message too large: " + std::to_string(n)); }

}  // namespace

Result<void> control_frame_encode(std::string_view body, std::string& out) {
  if (body.size() > kControlFrameMax) return too_large(body.size());
  uint32_t n = static_cast<uint32_t>(body.size());
  char len[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                 static_cast<char>(n >> 24)};
  out.append(len, 4);
  out.append(body);
  return {};
}

Result<std::optional<ControlFrame>> control_frame_decode(std::string_view buffer) {
  if (buffer.size() < 4) return std::optional<ControlFrame>();
  const uint32_t n = control_frame_length(reinterpret_cast<const unsigned char*>(buffer.data()));
  if (n > kControlFrameMax) return too_large(n);
  if (buffer.size() - 4 < n) return std::optional<ControlFrame>();
  return std::optional<ControlFrame>(ControlFrame{buffer.substr(4, n), size_t{4} + n});
}

Result<std::optional<std::string>> ControlFrameDecoder::next() {
  auto frame = control_frame_decode(std::string_view(buffer_).substr(start_));
  if (!frame.ok()) return frame.error();
  if (!*frame) {
    // Drop what has been handed out so the buffer holds one frame at most.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    return std::optional<std::string>();
  }
  std::string body((*frame)->body);
  start_ += (*frame)->consumed;
  return std::optional<std::string>(std::move(body));
}

size_t ControlFrameDecoder::missing() const {
  const size_t have = buffer_.size() - start_;
  if (have < 4) return 0;
  const size_t n = control_frame_length(reinterpret_cast<const unsigned char*>(buffer_.data() + start_));
  return have < 4 + n ? 4 + n - have : 0;
}

Result<void> ControlFrameDecoder::finish() const {
  if (buffer_.size() > start_) return make_error("truncated control message");
  return {};
}

}  // namespace quelt::messages
