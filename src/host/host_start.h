// Bringing the host up: logging, token, certificate, listeners, status,
// capture, audio, input, the local control pipe, then the web server for
// the rest of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "host/host_options.h"

namespace quelt {

class Runtime;
class X11Clipboard;
namespace push {
class PushSender;
}
namespace session {
class HostViewers;
}

// What lives beside the host in its process (the tray) uses of it.
struct HostReadyParts {
  std::shared_ptr<const push::PushSender> push;   // the host's one way to the owner's devices
  std::shared_ptr<X11Clipboard> clipboard;        // the desktop's shared clipboard; none in test mode
  std::shared_ptr<session::HostViewers> viewers;  // who is connected, the privacy screen, the connect requests
};
// Told, on the runtime, once those are built.
using HostReady = std::function<void(const HostReadyParts&)>;

// Runs host start on the runtime and waits for it. Returns only with the
// error of a fatal step or the web server's own outcome. SIGTERM and SIGINT
// end the process with status 0, the way the supervisor stops a host.
Result<void> host_run(const HostOptions& options, Runtime& runtime, HostReady ready = {});

// How this process was started, as far as the host's start cares.
struct HostStartFacts {
  bool signin_host = false;  // the sign-in screen's host
  bool supervised = false;   // QUELT_SUPERVISED: started by the supervisor
  bool support = false;      // QUELT_SUPPORT: a quick-support session
};

// The host's configuration, resolved from its options, the settings and the
// facts above before any step runs.
struct HostPlan {
  bool test = false;
  bool support = false;               // a quick-support session: agents can't sign in
  bool signin_host = false;           // the sign-in screen's host: no clipboard, agents, tray or control socket
  bool watch_secure_desktop = false;  // not in test mode nor as the sign-in host
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> given_cert;  // --cert and --key
  bool fetch_tailscale_cert = false;  // no certificate given, not in test mode
  // Without a certificate, a host in the background waits for one.
  bool watch_tailscale_cert = false;
  std::vector<std::string> bind;  // --bind, else the setting
  uint32_t fps = 1;               // the test pattern's
  uint32_t bitrate = 1;           // the test pattern's, bit/s
  int64_t capture_bitrate = 0;    // --mbps in bit/s for desktop capture
};
HostPlan host_plan(const HostOptions& options, const std::vector<std::string>& setting_bind,
                   const HostStartFacts& facts);

// The host name of web addresses: the certificate file's name without its
// extension, or "localhost" without a certificate or stem.
std::string host_name_for(const std::optional<std::filesystem::path>& cert);

// "scheme://name/" when HTTPS listens (or Tailscale serve forwards to a
// loopback listener), else "scheme://name:port/".
std::string status_url_for(const std::string& scheme, const std::string& name, bool https_listening,
                           bool serve_forwards_reachable, uint16_t http_port);

// The test pattern's frame rate and bitrate take positive values that fit
// its encoder: a frame rate below 1 becomes 1, a bitrate is kept within
// 1 .. 2^32-1 bit/s.
uint32_t video_fps(int32_t fps);
uint32_t video_bitrate(int64_t bits_per_second);

}  // namespace quelt
