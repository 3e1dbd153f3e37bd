// The tailnet HTTPS certificate: fetched from the Tailscale tool into the
// `certs` folder, and a watcher that waits for Tailscale to offer one and
// then restarts the host onto it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "tailscale/cli.h"

namespace quelt::tailscale {

using CertPair = std::pair<std::filesystem::path, std::filesystem::path>;

inline constexpr std::chrono::seconds kCertLimit{90};

// The certificate blocks and the private-key blocks of PEM text, each
// followed by one line feed; none unless both are there and every begin
// line has its end line.
std::optional<std::pair<std::string, std::string>> pem_blocks(std::string_view text);

// Writes through "<stem>.tmp<pid>" and a rename (0600, fsync'd); nothing at
// all when the file already holds exactly these bytes.
Result<void> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// Asks for the certificate of the first certificate domain and stores it as
// "<domain>.crt" and "<domain>.key" in `certs_dir` (0700). Never fails:
// problems are logged or silent, and give none.
Task<std::optional<CertPair>> tailscale_fetch_cert(std::filesystem::path certs_dir,
                                                   std::chrono::seconds limit = kCertLimit);

struct CertWatch {
  std::filesystem::path certs_dir;
  std::chrono::milliseconds look_every{std::chrono::seconds(5)};
  std::chrono::milliseconds after_failure{std::chrono::seconds(60)};
  std::chrono::milliseconds watch_for{std::chrono::seconds(300)};
  std::chrono::seconds cert_limit = kCertLimit;
  // Ends once no viewer is connected (or the list can't be watched).
  std::function<Task<void>()> no_viewers;
  // Restarts the host for HTTPS.
  std::function<void()> restart;
};

// Looks for Tailscale every 5 s for 300 s; once a certificate is fetched,
// waits for the last viewer to leave and restarts. Ends without a restart
// when the time is up.
Task<void> tailscale_cert_watch(CertWatch watch);

}  // namespace quelt::tailscale
