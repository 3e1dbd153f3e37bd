#include "rtc/remote_setup.h"

#include <cstdlib>

#include "rtc/remote_media.h"
#include "secrets/random.h"
#include "testmode/switch.h"

namespace quelt::rtc {

std::vector<IceServerUrl> rtc_ice_servers(const std::vector<messages::rendezvous::IceServer>& offered) {
  std::vector<IceServerUrl> out;
  if (auto d = ice_url_parse(kDefaultStunUrl)) out.push_back(*d);
  for (const auto& server : offered) {
    for (const auto& url : server.urls) {
      auto u = ice_url_parse(url);
      if (!u) continue;
      u->username = server.username;
      u->credential = server.credential;
      out.push_back(std::move(*u));
    }
  }
  return out;
}

std::vector<std::string> rtc_bind_addresses() {
  if (test_mode_enabled()) {
    if (const char* port = std::getenv("QUELT_TEST_RTC_PORT")) return {std::string("0.0.0.0:") + port};
  }
  return {"0.0.0.0:0", "[::]:0"};
}

bool remote_rtp_enabled() {
  const char* v = std::getenv("QUELT_REMOTE_RTP");
  return !(v && std::string_view(v) == "0");
}

Result<RemoteBitrateCell> remote_interceptors(MediaEngine& engine) {
  auto cell = std::make_shared<BitrateCell>();
  if (auto r = register_transport_cc(engine); !r.ok()) return r.error();
  return cell;
}

Result<TrackSpec> remote_track_spec(size_t n) {
  uint32_t ssrc[2];
  // The SSRC first, then the RTX SSRC.
  for (auto& s : ssrc) {
    if (auto r = fill_random(std::span<unsigned char>(reinterpret_cast<unsigned char*>(&s), sizeof s)); !r.ok()) {
      return r.error();
    }
  }
  const std::string i = std::to_string(n);
  return TrackSpec{ssrc[0], ssrc[1], "quelt-display-" + i, "quelt-video-" + i, "display " + i};
}

}  // namespace quelt::rtc
