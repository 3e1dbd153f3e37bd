#include "rtc/codecs.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/number.h"

namespace quelt::rtc {

Result<void> MediaEngine::add_video_codec(RtpCodec codec) {
  if (codec.payload_type < 96 || codec.payload_type > 127) return make_error("payload type out of the dynamic range");
  for (const auto& c : video_codecs) {
    if (c.payload_type == codec.payload_type) return make_error("payload type registered twice");
  }
  video_codecs.push_back(std::move(codec));
  return {};
}

void MediaEngine::add_feedback(MediaKind kind, std::string feedback) {
  auto& list = kind == MediaKind::kVideo ? video_feedback : audio_feedback;
  if (std::find(list.begin(), list.end(), feedback) == list.end()) list.push_back(std::move(feedback));
}

Result<void> MediaEngine::add_extension(MediaKind kind, std::string uri) {
  if (uri.empty()) return make_error("a header extension needs a URI");
  auto& list = kind == MediaKind::kVideo ? video_extensions : audio_extensions;
  if (std::find(list.begin(), list.end(), uri) == list.end()) list.push_back(std::move(uri));
  return {};
}

bool MediaEngine::has_extension(MediaKind kind, std::string_view uri) const {
  const auto& list = kind == MediaKind::kVideo ? video_extensions : audio_extensions;
  return std::find(list.begin(), list.end(), uri) != list.end();
}

namespace {

std::optional<uint8_t> hex_byte(std::string_view s) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int hi = digit(s[0]), lo = digit(s[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return uint8_t(hi << 4 | lo);
}

// profile_idc and the constraint flags that must (mask) hold (value).
struct ProfilePattern {
  uint8_t profile_idc;
  uint8_t mask;
  uint8_t value;
  H264Profile profile;
};

// constraint_set0..5 are bits 7..2 of the flags byte; the low two bits are reserved zero.
constexpr ProfilePattern kPatterns[] = {
    {0x42, 0x43, 0x40, H264Profile::kConstrainedBaseline},  // set1: only the baseline tools
    {0x4D, 0x83, 0x80, H264Profile::kConstrainedBaseline},  // Main that conforms to Baseline (set0)
    {0x58, 0xC3, 0xC0, H264Profile::kConstrainedBaseline},  // Extended with set0 and set1
    {0x42, 0x43, 0x00, H264Profile::kBaseline},
    {0x58, 0xC3, 0x80, H264Profile::kBaseline},
    {0x4D, 0xA3, 0x00, H264Profile::kMain},
    {0x64, 0xFF, 0x00, H264Profile::kHigh},
    {0x64, 0xFF, 0x0C, H264Profile::kConstrainedHigh},  // set4 and set5
    {0xF4, 0xFF, 0x00, H264Profile::kPredictiveHigh444},
};

}  // namespace

std::vector<std::pair<std::string, std::string>> fmtp_params(std::string_view fmtp) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at <= fmtp.size()) {
    size_t end = fmtp.find(';', at);
    if (end == std::string_view::npos) end = fmtp.size();
    const auto piece = text::trim_ows(fmtp.substr(at, end - at));
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out.emplace_back(std::string(piece), std::string());
      } else {
        out.emplace_back(std::string(text::trim_ows(piece.substr(0, eq))),
                         std::string(text::trim_ows(piece.substr(eq + 1))));
      }
    }
    at = end + 1;
  }
  return out;
}

std::optional<std::string> fmtp_get(std::string_view fmtp, std::string_view key) {
  for (auto& [k, v] : fmtp_params(fmtp)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<H264ProfileLevel> h264_profile_level_parse(std::string_view hex) {
  if (hex.size() != 6) return std::nullopt;
  const auto idc = hex_byte(hex.substr(0, 2)), flags = hex_byte(hex.substr(2, 2)), level = hex_byte(hex.substr(4, 2));
  if (!idc || !flags || !level) return std::nullopt;
  for (const auto& p : kPatterns) {
    if (p.profile_idc == *idc && (*flags & p.mask) == p.value) return H264ProfileLevel{p.profile, *level};
  }
  return std::nullopt;
}

std::optional<H264ProfileLevel> h264_fmtp_profile(std::string_view fmtp) {
  const auto v = fmtp_get(fmtp, "profile-level-id");
  return h264_profile_level_parse(v ? std::string_view(*v) : std::string_view("42000a"));
}

int h264_packetization_mode(std::string_view fmtp) {
  const auto v = fmtp_get(fmtp, "packetization-mode");
  if (!v) return 0;
  const auto n = parse_decimal<int>(*v, false);
  return n ? *n : -1;
}

bool mime_is(std::string_view mime, std::string_view want) {
  if (mime.size() != want.size()) return false;
  for (size_t i = 0; i < mime.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(mime[i]) != lower(want[i])) return false;
  }
  return true;
}

}  // namespace quelt::rtc
