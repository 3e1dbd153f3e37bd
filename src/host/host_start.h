// Bringing the host up: logging, token, certificate, listeners, status,
// capture, audio, input, the local control pipe, then the web server for
// the rest of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/args.h"

namespace quelt {

class Runtime;

// Runs host start on the runtime and waits for it. Returns only with the
// error of a fatal step or the web server's own outcome. SIGTERM and SIGINT
// end the process with status 0, the way the supervisor stops a host.
Result<void> host_run(const cli::Args& args, Runtime& runtime);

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
