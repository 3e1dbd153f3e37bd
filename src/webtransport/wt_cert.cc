#include "webtransport/wt_cert.h"

#include "base/atomic_file.h"
#include "base/blocking_pool.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/clock.h"
#include "webtransport/cert.h"

namespace quelt::wt {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr FileTime kUnixEpochTicks = kFiletimeUnixEpoch;

FileTime filetime_from(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return static_cast<FileTime>(static_cast<int64_t>(kUnixEpochTicks) + ns / 100);
}

std::chrono::system_clock::time_point filetime_to(FileTime t) {
  const int64_t ticks = static_cast<int64_t>(t) - static_cast<int64_t>(kUnixEpochTicks);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ticks * 100)));
}

bool wt_cert_fresh(FileTime made, FileTime now) {
  if (made <= now) return now - made < kCertRenewAge;
  return made - now <= kCertFutureSlack;
}

// ---------------------------------------------------------------------------
// PEM.

namespace {

// Each file through a temporary file of its own beside it, so two writers of
// one process never share one.
AtomicWriteOptions file_mode(const fs::path& target, mode_t mode) {
  AtomicWriteOptions o;
  o.mode = mode;
  o.temp_path = temp_path_unique(target);
  return o;
}

}  // namespace

std::string pem_encode(std::string_view label, std::span<const uint8_t> der) {
  const std::string b64 = base64::encode(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  std::string out = "-----BEGIN " + std::string(label) + "-----\r\n";
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\r\n";
  out += "-----END " + std::string(label) + "-----\r\n";
  return out;
}

std::string pem_write_certificates(const std::vector<std::vector<uint8_t>>& chain) {
  std::string out;
  for (const auto& der : chain) out += pem_encode("CERTIFICATE", der);
  return out;
}

std::vector<std::vector<uint8_t>> pem_decode(std::string_view text, std::string_view label) {
  std::vector<std::vector<uint8_t>> out;
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  size_t pos = 0;
  for (;;) {
    const size_t b = text.find(begin, pos);
    if (b == std::string_view::npos) break;
    const size_t body = b + begin.size();
    const size_t e = text.find(end, body);
    if (e == std::string_view::npos) break;
    if (auto der = base64::decode_lax(text.substr(body, e - body)); der && !der->empty()) {
      out.emplace_back(der->begin(), der->end());
    }
    pos = e + end.size();
  }
  return out;
}

Result<void> pem_private_key(const Identity& identity, const fs::path& cert_path, const fs::path& key_path) {
  if (auto made = create_dirs(cert_path.parent_path()); !made) return made;
  if (auto r = write_file_atomic(key_path, pem_encode("PRIVATE KEY", identity.key), file_mode(key_path, 0600)); !r)
    return r;
  return write_file_atomic(cert_path, pem_write_certificates(identity.chain), file_mode(cert_path, 0644));
}

Result<Identity> identity_load(const fs::path& cert_path, const fs::path& key_path) {
  auto cert_read = read_file(cert_path);
  if (!cert_read.bytes) return make_error(cert_read.failure.message);
  auto key_read = read_file(key_path);
  if (!key_read.bytes) return make_error(key_read.failure.message);
  const std::string* cert_text = &*cert_read.bytes;
  const std::string* key_text = &*key_read.bytes;
  Identity id;
  id.chain = pem_decode(*cert_text, "CERTIFICATE");
  if (id.chain.empty()) return make_error(cert_path.string() + ": no certificate");
  for (const char* label : {"PRIVATE KEY", "EC PRIVATE KEY", "RSA PRIVATE KEY"}) {
    auto keys = pem_decode(*key_text, label);
    if (!keys.empty()) {
      id.key = std::move(keys.front());
      break;
    }
  }
  if (id.key.empty()) return make_error(key_path.string() + ": no private key");
  return id;
}

Result<MadeIdentity> wt_cert_load_or_create(const fs::path& config_dir, const std::optional<std::string>& extra_name) {
  return wt_cert_load_or_create(config_dir, extra_name, filetime_now());
}

Result<MadeIdentity> wt_cert_load_or_create(const fs::path& config_dir, const std::optional<std::string>& extra_name,
                                            FileTime now) {
  const fs::path folder = config_dir / "certs";
  const fs::path cert_path = folder / "self-signed.crt";
  const fs::path key_path = folder / "self-signed.key";

  std::error_code ec;
  const auto mtime = fs::last_write_time(cert_path, ec);
  if (!ec) {
    const FileTime made = filetime_from(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(mtime)));
    if (wt_cert_fresh(made, now)) {
      auto id = identity_load(cert_path, key_path);
      if (id && cert_key_pair_check(*id)) return MadeIdentity{std::move(*id), made};
    }
  }

  std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"};
  if (extra_name) names.push_back(*extra_name);
  auto id = cert_generate(names, filetime_to(now), kCertValidity);
  if (!id) return id.error();
  if (auto saved = pem_private_key(*id, cert_path, key_path); !saved)
    spdlog::warn("WebTransport certificate: can't save it in {}: {}", folder.string(), saved.message());
  return MadeIdentity{std::move(*id), now};
}

ServerConfig wt_server_config(const Identity& identity, uint16_t port, const std::optional<std::string>& address) {
  ServerConfig cfg;
  cfg.identity = identity;
  cfg.port = port;
  if (address) {
    cfg.listen.address = *address;
  } else {
    cfg.listen.address = "::";
    cfg.listen.dual_stack = true;
  }
  cfg.idle_timeout = std::chrono::milliseconds(10'000);
  cfg.keep_alive = std::chrono::milliseconds(2'000);
  cfg.pmtud = false;
  return cfg;
}

Result<void> wt_endpoints_switch_cert(std::vector<Endpoint>& endpoints, const Identity& identity,
                                      const std::optional<std::vector<std::string>>& bind, uint16_t port) {
  if (auto check = cert_key_pair_check(identity); !check) return check;
  std::vector<std::optional<std::string>> addrs;
  if (bind)
    for (const auto& a : *bind) addrs.emplace_back(a);
  else
    addrs.emplace_back(std::nullopt);
  for (size_t i = 0; i < endpoints.size() && i < addrs.size(); ++i) {
    const ServerConfig cfg = wt_server_config(identity, port, addrs[i]);
    if (auto r = endpoints[i].set_identity(cfg.identity); !r) return r;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Renewal.

class AsyncLock {
 public:
  explicit AsyncLock(asio::io_context& io) : slots_(io, 1) {}
  asio::awaitable<void> lock() {
    boost::system::error_code ec;
    co_await slots_.async_send(boost::system::error_code{}, asio::redirect_error(asio::use_awaitable, ec));
  }
  void unlock() {
    slots_.try_receive([](boost::system::error_code) {});
  }

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slots_;
};

WtCertState::WtCertState(asio::io_context& io, fs::path dir)
    : config_dir(std::move(dir)), renewal(std::make_unique<AsyncLock>(io)) {}
WtCertState::~WtCertState() = default;

std::array<uint8_t, 32> wt_cert_current_hash(WtCertState& state) {
  std::lock_guard lock(state.mu);
  return state.hash;
}

asio::awaitable<void> wt_cert_renew_if_due(std::shared_ptr<WtCertState> state) {
  FileTime seen;
  {
    std::lock_guard lock(state->mu);
    seen = state->made;
  }
  if (wt_cert_fresh(seen, state->clock())) co_return;
  co_await state->renewal->lock();
  struct Unlock {
    AsyncLock* l;
    ~Unlock() { l->unlock(); }
  } unlock{state->renewal.get()};
  {
    std::lock_guard lock(state->mu);
    if (state->made != seen) co_return;  // another renewal finished meanwhile
  }
  // A new key and its files: off the runtime, whose threads carry every session.
  auto job = run_blocking(
      [state, now = state->clock()] { return wt_cert_load_or_create(state->config_dir, state->extra_name, now); });
  auto ran = co_await std::move(job);
  if (!ran) {
    spdlog::warn("WebTransport certificate: can't renew: the work didn't finish");
    co_return;
  }
  auto& made = *ran;
  if (!made) {
    spdlog::warn("WebTransport certificate: can't renew: {}", made.message());
    co_return;
  }
  const auto hash = wt_cert_hash(made->identity);
  if (hash != wt_cert_current_hash(*state)) {
    if (auto r = wt_endpoints_switch_cert(state->endpoints, made->identity, state->bind, state->port); !r) {
      spdlog::warn("WebTransport certificate: can't renew: switching to the new certificate: {}", r.message());
      co_return;
    }
  }
  {
    std::lock_guard lock(state->mu);
    state->hash = hash;
    state->made = made->made;
  }
  spdlog::info("WebTransport: new self-signed certificate");
}

asio::awaitable<void> wt_cert_task(std::shared_ptr<WtCertState> state) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(300));
    co_await timer.async_wait(asio::use_awaitable);
    co_await wt_cert_renew_if_due(state);
  }
}

asio::awaitable<void> wt_cert_renewal_supervise(std::shared_ptr<WtCertState> state) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::string how = "returned";
    try {
      co_await asio::co_spawn(ex, wt_cert_task(state), asio::use_awaitable);
    } catch (const std::exception& e) {
      how = std::string("failed: ") + e.what();
    } catch (...) {
      how = "failed";
    }
    spdlog::warn("WebTransport certificate: renewal stopped ({}); starting it again", how);
  }
}

}  // namespace quelt::wt
