#include "rtc/sdp_offer.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/ip.h"
#include "base/number.h"

namespace quelt::rtc {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

bool ice_chars(std::string_view s) {
  // RFC 8839 ice-char: ALPHA / DIGIT / "+" / "/"
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a=<name> in the section, else at session level.
std::optional<std::string_view> either(const SdpMedia& m, const SdpDescription& d, std::string_view name) {
  if (auto v = m.attributes.get(name)) return v;
  return d.attributes.get(name);
}

Direction direction_of(const SdpAttributes& a, Direction fallback) {
  if (a.has("sendrecv")) return Direction::kSendRecv;
  if (a.has("sendonly")) return Direction::kSendOnly;
  if (a.has("recvonly")) return Direction::kRecvOnly;
  if (a.has("inactive")) return Direction::kInactive;
  return fallback;
}

Result<OfferSection> read_section(const SdpMedia& m, Direction session_direction) {
  OfferSection s;
  s.kind = m.kind;
  s.port = m.port;
  s.protocol = m.protocol;
  s.formats = m.formats;
  const auto& a = m.attributes;
  if (auto mid = a.get("mid")) {
    if (mid->empty() || mid->size() > 16) return make_error("a mid must have 1 to 16 characters");
    s.mid = std::string(*mid);
  }
  s.direction = direction_of(a, session_direction);
  s.rtcp_mux = a.has("rtcp-mux");
  s.rtcp_rsize = a.has("rtcp-rsize");
  s.bundle_only = a.has("bundle-only");
  for (auto v : a.all("extmap")) {
    auto [id_text, rest] = sdp_split_first(v);
    id_text = id_text.substr(0, id_text.find('/'));  // "3/sendonly"
    auto id = parse_decimal<uint8_t>(id_text, false);
    const auto uri = sdp_split_first(rest).first;
    if (!id || *id == 0 || uri.empty()) return make_error("a bad a=extmap line");
    s.extensions.push_back({*id, std::string(uri)});
  }
  if (m.kind == "application") {
    if (auto port = a.get("sctp-port")) {
      auto p = parse_decimal<uint16_t>(*port, false);
      if (!p || *p == 0) return make_error("a bad a=sctp-port");
      s.sctp_port = *p;
    }
    if (auto size = a.get("max-message-size")) {
      auto n = parse_decimal<uint64_t>(*size, false);
      if (!n) return make_error("a bad a=max-message-size");
      s.max_message_size = *n;
    }
    return s;
  }
  for (const auto& f : m.formats) {
    auto pt = parse_decimal<uint8_t>(f, false);
    if (!pt || *pt > 127) continue;  // not an RTP payload type
    RtpCodec c;
    c.payload_type = *pt;
    for (auto v : a.all("rtpmap")) {
      auto [p, enc] = sdp_split_first(v);
      if (p != f) continue;
      // "H264/90000" or "opus/48000/2"
      const auto slash = enc.find('/');
      if (slash == std::string_view::npos) return make_error("a bad a=rtpmap line");
      c.mime = m.kind + "/" + std::string(enc.substr(0, slash));
      auto rest = enc.substr(slash + 1);
      const auto slash2 = rest.find('/');
      auto rate = parse_decimal<uint32_t>(rest.substr(0, slash2), false);
      if (!rate) return make_error("a bad clock rate in a=rtpmap");
      c.clock_rate = *rate;
      if (slash2 != std::string_view::npos) {
        auto ch = parse_decimal<uint16_t>(rest.substr(slash2 + 1), false);
        if (!ch) return make_error("a bad channel count in a=rtpmap");
        c.channels = *ch;
      }
      break;
    }
    for (auto v : a.all("fmtp")) {
      auto [p, params] = sdp_split_first(v);
      if (p == f) {
        c.fmtp = std::string(params);
        break;
      }
    }
    for (auto v : a.all("rtcp-fb")) {
      auto [p, fb] = sdp_split_first(v);
      if (p == f || p == "*") c.feedback.emplace_back(fb);
    }
    if (!c.mime.empty()) s.codecs.push_back(std::move(c));
  }
  return s;
}

}  // namespace

std::optional<Fingerprint> fingerprint_parse(std::string_view value) {
  const auto f = sdp_fields(value);
  if (f.size() != 2) return std::nullopt;
  Fingerprint out;
  out.algorithm = lower(f[0]);
  const auto hex = f[1];
  if (hex.size() % 3 != 2 || hex.size() > 64 * 3) return std::nullopt;
  for (size_t i = 0; i < hex.size(); i += 3) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0 || (i + 2 < hex.size() && hex[i + 2] != ':')) return std::nullopt;
    out.bytes.push_back(uint8_t(hi << 4 | lo));
  }
  return out;
}

std::string fingerprint_text(const Fingerprint& f) {
  constexpr const char* kHex = ::quelt::text::kHexUpper;
  std::string out = f.algorithm + " ";
  for (size_t i = 0; i < f.bytes.size(); ++i) {
    if (i) out += ':';
    out += kHex[f.bytes[i] >> 4];
    out += kHex[f.bytes[i] & 15];
  }
  return out;
}

std::optional<RemoteCandidate> candidate_parse(std::string_view value) {
  if (value.starts_with("candidate:")) value.remove_prefix(10);
  const auto f = sdp_fields(value);
  // foundation component transport priority address port "typ" type [...]
  if (f.size() < 8 || f[6] != "typ") return std::nullopt;
  if (f[1] != "1" || lower(f[2]) != "udp") return std::nullopt;
  RemoteCandidate c;
  c.foundation = std::string(f[0]);
  auto priority = parse_decimal<uint32_t>(f[3], false);
  auto port = parse_decimal<uint16_t>(f[5], false);
  if (!priority || !port || *port == 0 || c.foundation.empty() || c.foundation.size() > 32) return std::nullopt;
  // ".local" names (mDNS) can't be resolved here; only IP literals count.
  auto ip = ip_parse(f[4]);
  if (!ip) return std::nullopt;
  c.priority = *priority;
  c.address = ip_text(*ip);
  c.port = *port;
  c.type = std::string(f[7]);
  if (c.type != "host" && c.type != "srflx" && c.type != "prflx" && c.type != "relay") return std::nullopt;
  return c;
}

Result<OfferSummary> offer_read(const SdpDescription& sdp) {
  OfferSummary o;
  if (sdp.media.empty()) return make_error("the offer has no media sections");
  for (auto g : sdp.attributes.all("group")) {
    auto f = sdp_fields(g);
    if (!f.empty() && f[0] == "BUNDLE") {
      for (size_t i = 1; i < f.size(); ++i) o.bundle.emplace_back(f[i]);
      break;
    }
  }
  const Direction session_direction = direction_of(sdp.attributes, Direction::kSendRecv);
  for (const auto& m : sdp.media) {
    auto s = read_section(m, session_direction);
    if (!s.ok()) return s.error();
    s->in_bundle = !s->mid.empty() && std::find(o.bundle.begin(), o.bundle.end(), s->mid) != o.bundle.end();
    for (const auto& other : o.sections) {
      if (!s->mid.empty() && other.mid == s->mid) return make_error("two media sections share a mid");
    }
    o.sections.push_back(std::move(*s));
  }
  // The transport is the first section's (the bundle's, when there is one).
  const SdpMedia* first = &sdp.media.front();
  if (!o.bundle.empty()) {
    for (size_t i = 0; i < sdp.media.size(); ++i) {
      if (o.sections[i].mid == o.bundle.front()) {
        first = &sdp.media[i];
        break;
      }
    }
  }
  auto ufrag = either(*first, sdp, "ice-ufrag");
  auto pwd = either(*first, sdp, "ice-pwd");
  if (!ufrag || !pwd) return make_error("the offer has no ICE credentials");
  if (ufrag->size() < 4 || ufrag->size() > 256 || pwd->size() < 22 || pwd->size() > 256 || !ice_chars(*ufrag) ||
      !ice_chars(*pwd)) {
    return make_error("the offer's ICE credentials are malformed");
  }
  o.ice_ufrag = std::string(*ufrag);
  o.ice_pwd = std::string(*pwd);
  auto fp = either(*first, sdp, "fingerprint");
  if (!fp) return make_error("the offer has no certificate fingerprint");
  auto parsed = fingerprint_parse(*fp);
  if (!parsed) return make_error("the offer's certificate fingerprint is malformed");
  o.fingerprint = std::move(*parsed);
  auto setup = either(*first, sdp, "setup").value_or("actpass");
  if (setup == "actpass") {
    o.setup = DtlsSetup::kActPass;
  } else if (setup == "active") {
    o.setup = DtlsSetup::kActive;
  } else if (setup == "passive") {
    o.setup = DtlsSetup::kPassive;
  } else {
    return make_error("the offer's DTLS role is malformed");
  }
  for (const auto& m : sdp.media) {
    for (auto v : m.attributes.all("candidate")) {
      auto c = candidate_parse(v);
      if (!c) continue;
      if (std::find(o.candidates.begin(), o.candidates.end(), *c) == o.candidates.end() && o.candidates.size() < 64) {
        o.candidates.push_back(std::move(*c));
      }
    }
  }
  return o;
}

}  // namespace quelt::rtc
