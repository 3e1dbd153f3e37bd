// The endpoint's self-signed certificate on disk: its files, freshness,
// renewal, and the shared state the renewal and /config.json work on.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "webtransport/identity.h"
#include "webtransport/webtransport.h"

namespace quelt::wt {

// 100-ns ticks since 1601-01-01 UTC, the resolution the rules are given in.
using FileTime = uint64_t;
FileTime filetime_from(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point filetime_to(FileTime t);

inline constexpr std::chrono::seconds kCertValidity{1'209'600};  // 14 days
inline constexpr FileTime kCertRenewAge = 8'640'000'000'000;     // 10 days
inline constexpr FileTime kCertFutureSlack = 600'000'000;        // 60 s

// Fresh while younger than 10 days; one made in the future is fresh while at
// most 60 s ahead.
bool wt_cert_fresh(FileTime made, FileTime now);

// PEM with CR LF line ends and 64-character lines.
std::string pem_encode(std::string_view label, std::span<const uint8_t> der);
// A chain as "CERTIFICATE" blocks in order, nothing between them; "" for none.
std::string pem_write_certificates(const std::vector<std::vector<uint8_t>>& chain);
// The DER of every block with the label, in order.
std::vector<std::vector<uint8_t>> pem_decode(std::string_view text, std::string_view label);

// Saves the identity: the key file first (owner-only), then the chain; each
// replaced atomically.
Result<void> pem_private_key(const Identity& identity, const std::filesystem::path& cert_path,
                             const std::filesystem::path& key_path);
// Loads the certificates of the first file and one private key of the second.
Result<Identity> identity_load(const std::filesystem::path& cert_path, const std::filesystem::path& key_path);

struct MadeIdentity {
  Identity identity;
  FileTime made = 0;
};

// The pair under {config_dir}/certs when it is fresh and sound; otherwise a
// new one, saved there (a failed save is logged and the new pair used).
Result<MadeIdentity> wt_cert_load_or_create(const std::filesystem::path& config_dir,
                                            const std::optional<std::string>& extra_name);
Result<MadeIdentity> wt_cert_load_or_create(const std::filesystem::path& config_dir,
                                            const std::optional<std::string>& extra_name, FileTime now);

// One endpoint's configuration: IPv4 or IPv6-only for an address, dual-stack
// [::] for none.
ServerConfig wt_server_config(const Identity& identity, uint16_t port, const std::optional<std::string>& address);

// Gives every live endpoint the new identity for new connections.
Result<void> wt_endpoints_switch_cert(std::vector<Endpoint>& endpoints, const Identity& identity,
                                      const std::optional<std::vector<std::string>>& bind, uint16_t port);

class AsyncLock;

struct WtCertState {
  WtCertState(boost::asio::io_context& io, std::filesystem::path config_dir);
  ~WtCertState();

  std::vector<Endpoint> endpoints;
  std::optional<std::vector<std::string>> bind;
  uint16_t port = 0;
  std::optional<std::string> extra_name;
  std::filesystem::path config_dir;
  std::unique_ptr<AsyncLock> renewal;  // one renewal at a time

  std::mutex mu;  // held only to copy or store the two below
  std::array<uint8_t, 32> hash{};
  FileTime made = 0;

  // Tests move the clock.
  std::function<FileTime()> clock = quelt::filetime_now;
};

std::array<uint8_t, 32> wt_cert_current_hash(WtCertState& state);
boost::asio::awaitable<void> wt_cert_renew_if_due(std::shared_ptr<WtCertState> state);
// Forever: every 300 s, renew when due.
boost::asio::awaitable<void> wt_cert_task(std::shared_ptr<WtCertState> state);
// Keeps wt_cert_task running; restarts it whenever it ends.
boost::asio::awaitable<void> wt_cert_renewal_supervise(std::shared_ptr<WtCertState> state);

}  // namespace quelt::wt
