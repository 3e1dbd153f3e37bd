// Session descriptions (RFC 8866) as WebRTC uses them: the text read into
// lines of a session part and media sections, with size limits that keep an
// offer from a stranger cheap to read. What the lines mean for a peer is
// sdp_offer.h's; writing an answer is sdp_answer.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quelt::rtc {

inline constexpr size_t kSdpMaxBytes = 128 * 1024;
inline constexpr size_t kSdpMaxLines = 8192;
inline constexpr size_t kSdpMaxSections = 64;

struct SdpAttribute {
  std::string name;
  std::string value;  // empty for a flag such as "a=rtcp-mux"
};

// Attributes of one level (session or media), in their order.
struct SdpAttributes {
  std::vector<SdpAttribute> list;
  // The first value of `name`.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> all(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
};

struct SdpMedia {
  std::string kind;  // "audio", "video", "application", ...
  uint16_t port = 0;
  std::string protocol;
  std::vector<std::string> formats;
  SdpAttributes attributes;
};

struct SdpDescription {
  SdpAttributes attributes;  // session level
  std::vector<SdpMedia> media;
};

// Lines end with LF or CR LF. Only the line types of RFC 8866 are accepted,
// each as "x=value"; `m=` lines must have a port, a protocol and a format.
Result<SdpDescription> sdp_parse(std::string_view text);

// Splits at the first space: "102 H264/90000" -> {"102", "H264/90000"}.
std::pair<std::string_view, std::string_view> sdp_split_first(std::string_view value);

// The value's fields separated by spaces (runs of spaces count once).
std::vector<std::string_view> sdp_fields(std::string_view value);

}  // namespace quelt::rtc
