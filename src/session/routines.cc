#include "session/routines.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/ip.h"

namespace quelt::session {

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

std::optional<uint16_t> port_parse(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<std::pair<std::string, uint16_t>> socket_addr_parse(std::string_view text) {
  std::string host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    if (!ip6_parse(host)) return std::nullopt;
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (!ip4_parse(host)) return std::nullopt;
  }
  auto p = port_parse(port);
  if (!p) return std::nullopt;
  return std::pair{host, *p};
}

uint64_t decimal_or_zero(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

}  // namespace

std::optional<BridgeInfo> rtc_path_query_parse(std::string_view path, std::string_view bridge_key) {
  constexpr std::string_view kPrefix = "/rtc?";
  if (path.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = path.substr(kPrefix.size());
  std::optional<std::string_view> k, peer, b, video;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = part.substr(0, eq), value = part.substr(eq + 1);
    if (name == "k")
      k = value;
    else if (name == "peer")
      peer = value;
    else if (name == "b")
      b = value;
    else if (name == "video")
      video = value;
  }
  // An empty process key never matches: no bridge, no bridged sessions.
  if (!k || bridge_key.empty() || !constant_time_equal(*k, bridge_key)) return std::nullopt;
  if (!peer) return std::nullopt;
  auto addr = socket_addr_parse(*peer);
  if (!addr) return std::nullopt;
  BridgeInfo info;
  info.client_ip = addr->first;
  info.client_port = addr->second;
  info.bridge_id = b ? decimal_or_zero(*b) : 0;
  info.video_rtp = video && *video == "rtp";
  return info;
}

namespace {
constexpr uint16_t kTab = 48, kSpace = 49, kEscape = 53, kCommandR = 54, kCommand = 55, kOption = 58, kControl = 59,
                   kOptionR = 61, kControlR = 62, kF11 = 103, kF12 = 111, kLeft = 123, kRight = 124, kDown = 125,
                   kUp = 126;

bool holds(const std::set<uint16_t>& held, uint16_t a, uint16_t b) { return held.count(a) || held.count(b); }

bool one_of(uint16_t k, std::initializer_list<uint16_t> set) {
  for (uint16_t s : set) {
    if (k == s) return true;
  }
  return false;
}
}  // namespace

bool input_track_held_keys(const AppRestriction& r, const InputKeyEvent& e, const std::set<uint16_t>& held,
                           std::set<uint16_t>& swallowed) {
  using K = InputKeyEvent::Kind;
  if (e.kind == K::key_up) return swallowed.erase(e.key) == 0;
  if (!r.app_ready.load(std::memory_order_relaxed)) return e.kind == K::mouse_button_up;
  if (e.kind != K::key_down) return true;
  const uint16_t k = e.key;
  const bool command = holds(held, kCommand, kCommandR);
  const bool swallow =
      (command && (k == kTab || k == kSpace)) || (command && holds(held, kOption, kOptionR) && k == kEscape) ||
      (holds(held, kControl, kControlR) && one_of(k, {kF11, kF12, kLeft, kRight, kDown, kUp, 131, 160, kSpace})) ||
      one_of(k, {kF11, kF12, 131, 160});
  if (swallow) {
    swallowed.insert(k);
    return false;
  }
  return true;
}

uint32_t snap_refresh_hz(double hz) {
  if (!std::isfinite(hz) || hz <= 0) return 60;
  static constexpr std::array<uint32_t, 8> kCandidates{60, 75, 90, 100, 120, 144, 165, 240};
  uint32_t best = kCandidates[0];
  double best_diff = std::fabs(hz - best);
  for (uint32_t c : kCandidates) {
    double d = std::fabs(hz - c);
    if (d < best_diff) {  // a tie keeps the smaller one found first
      best = c;
      best_diff = d;
    }
  }
  return best >= 120 ? 120 : best;
}

std::string host_os_name() {
  // A test host may play another system for a viewer's sake; it is this one unless told.
  const char* v = std::getenv("QUELT_TEST_OS");
  const std::string_view named = v != nullptr ? v : "";
  return named == "macos" || named == "windows" ? std::string(named) : "linux";
}

std::optional<FoundPass> pass_token_fallback(const std::filesystem::path& store,
                                             const std::optional<std::string>& pass) {
  if (!pass) return std::nullopt;
  return access_find_pass(store, *pass);
}

}  // namespace quelt::session
