#include "rtc/sdp.h"

#include "base/number.h"

namespace quelt::rtc {

std::optional<std::string_view> SdpAttributes::get(std::string_view name) const {
  for (const auto& a : list) {
    if (a.name == name) return std::string_view(a.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> SdpAttributes::all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& a : list) {
    if (a.name == name) out.emplace_back(a.value);
  }
  return out;
}

std::pair<std::string_view, std::string_view> sdp_split_first(std::string_view value) {
  const auto sp = value.find(' ');
  if (sp == std::string_view::npos) return {value, {}};
  return {value.substr(0, sp), value.substr(sp + 1)};
}

std::vector<std::string_view> sdp_fields(std::string_view value) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && value[i] == ' ') ++i;
    const size_t start = i;
    while (i < value.size() && value[i] != ' ') ++i;
    if (i > start) out.push_back(value.substr(start, i - start));
  }
  return out;
}

namespace {

bool known_type(char t) {
  switch (t) {
    case 'v':
    case 'o':
    case 's':
    case 'i':
    case 'u':
    case 'e':
    case 'p':
    case 'c':
    case 'b':
    case 't':
    case 'r':
    case 'z':
    case 'k':
    case 'a':
    case 'm': return true;
    default: return false;
  }
}

Result<SdpMedia> parse_m_line(std::string_view value) {
  const auto f = sdp_fields(value);
  if (f.size() < 4) return make_error("a media line needs a port, a protocol and a format");
  SdpMedia m;
  m.kind = std::string(f[0]);
  // "9/2" gives a port and a count; only the port matters here.
  auto port_text = f[1].substr(0, f[1].find('/'));
  auto port = parse_decimal<uint16_t>(port_text);
  if (!port) return make_error("bad port in a media line");
  m.port = *port;
  m.protocol = std::string(f[2]);
  for (size_t i = 3; i < f.size(); ++i) m.formats.emplace_back(f[i]);
  return m;
}

}  // namespace

Result<SdpDescription> sdp_parse(std::string_view text) {
  if (text.size() > kSdpMaxBytes) return make_error("the description is too long");
  SdpDescription d;
  SdpAttributes* level = &d.attributes;
  size_t lines = 0;
  bool saw_version = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (++lines > kSdpMaxLines) return make_error("the description has too many lines");
    if (line.size() < 2 || line[1] != '=' || !known_type(line[0])) {
      return make_error("line " + std::to_string(lines) + " is not an SDP line");
    }
    const std::string_view value = line.substr(2);
    for (char c : value) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return make_error("a control character in a line");
    }
    switch (line[0]) {
      case 'v':
        if (saw_version || lines != 1 || value != "0") return make_error("the description doesn't start with v=0");
        saw_version = true;
        break;
      case 'm': {
        if (d.media.size() >= kSdpMaxSections) return make_error("the description has too many media sections");
        auto m = parse_m_line(value);
        if (!m.ok()) return m.error();
        d.media.push_back(std::move(*m));
        level = &d.media.back().attributes;
        break;
      }
      case 'a': {
        const auto colon = value.find(':');
        SdpAttribute a;
        if (colon == std::string_view::npos) {
          a.name = std::string(value);
        } else {
          a.name = std::string(value.substr(0, colon));
          a.value = std::string(value.substr(colon + 1));
        }
        if (a.name.empty()) return make_error("an attribute without a name");
        level->list.push_back(std::move(a));
        break;
      }
      default: break;  // o=, s=, c=, t=, b= and the rest carry nothing WebRTC needs here
    }
  }
  if (!saw_version) return make_error("the description doesn't start with v=0");
  return d;
}

}  // namespace quelt::rtc
