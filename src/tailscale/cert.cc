#include "tailscale/cert.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/atomic_file.h"
#include "base/blocking_pool.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/process.h"
#include "tailscale/status.h"

namespace quelt::tailscale {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::optional<std::pair<std::string, std::string>> pem_blocks(std::string_view text) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  std::string certs;
  std::string keys;
  size_t pos = 0;
  for (;;) {
    size_t begin = text.find(kBegin, pos);
    if (begin == std::string_view::npos) break;
    size_t label_at = begin + kBegin.size();
    size_t close = text.find(kDashes, label_at);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view label = text.substr(label_at, close - label_at);
    std::string end_line = "-----END " + std::string(label) + "-----";
    size_t end = text.find(end_line, begin);
    if (end == std::string_view::npos) return std::nullopt;
    size_t after = end + end_line.size();
    std::string_view block = text.substr(begin, after - begin);
    if (label.size() >= 11 && label.substr(label.size() - 11) == "PRIVATE KEY") {
      keys.append(block).push_back('\n');
    } else if (label == "CERTIFICATE") {
      certs.append(block).push_back('\n');
    }
    pos = after;
  }
  if (certs.empty() || keys.empty()) return std::nullopt;
  return std::make_pair(std::move(certs), std::move(keys));
}

Result<void> write_if_changed(const fs::path& path, std::string_view bytes) {
  auto current = read_file(path);
  if (current.bytes && *current.bytes == bytes) return {};
  fs::path temp = path;
  temp.replace_extension("tmp" + std::to_string(::getpid()));
  AtomicWriteOptions options;
  options.temp_path = temp;
  auto written = write_file_atomic(path, bytes, options);
  if (!written) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return written;
}

namespace {

struct CertRun {
  bool started = false;
  bool timed_out = false;
  bool ok = false;
  std::string out;
  std::string err;
};

CertRun run_cert(const std::string& domain, std::chrono::seconds limit) {
  ProcessCommand cmd;
  cmd.program = tailscale_cli_path();
  cmd.args = {"cert", "--cert-file", "-", "--key-file", "-", domain};
  cmd.timeout = limit;
  CertRun r;
  auto out = process_run(cmd);
  if (!out) return r;
  r.started = true;
  r.timed_out = out->timed_out;
  r.ok = out->success();
  r.out = std::move(out->out);
  r.err = std::move(out->err);
  return r;
}

}  // namespace

Task<std::optional<CertPair>> tailscale_fetch_cert(fs::path certs_dir, std::chrono::seconds limit) {
  auto status_run = tailscale_run({"status", "--json"});
  auto status = co_await std::move(status_run);
  if (!status) co_return std::nullopt;
  const Json* domains = json_member(*status, "CertDomains");
  if (domains == nullptr || !domains->is_array() || domains->empty() || !(*domains)[0].is_string()) {
    co_return std::nullopt;
  }
  const std::string domain = (*domains)[0].get<std::string>();
  auto job = run_blocking([certs_dir, domain, limit]() -> std::optional<CertPair> {
    if (!create_dirs(certs_dir, 0700)) return std::nullopt;
    const fs::path cert_path = certs_dir / (domain + ".crt");
    const fs::path key_path = certs_dir / (domain + ".key");
    CertRun run = run_cert(domain, limit);
    if (!run.started) return std::nullopt;
    if (run.timed_out) {
      spdlog::warn("tailscale cert didn't answer in {}s", limit.count());
      return std::nullopt;
    }
    if (!run.ok) {
      std::string err = text::utf8_lossy(run.err);
      spdlog::warn("tailscale cert: {}", log_escape(text::trim(err)));
      return std::nullopt;
    }
    auto blocks = pem_blocks(text::utf8_lossy(run.out));
    if (!blocks) {
      spdlog::warn("tailscale cert: no certificate and key in its output");
      return std::nullopt;
    }
    auto saved = write_if_changed(cert_path, blocks->first);
    if (saved) saved = write_if_changed(key_path, blocks->second);
    if (!saved) {
      spdlog::warn("can't save the Tailscale certificate in {}: {}", certs_dir.string(), saved.message());
      return std::nullopt;
    }
    spdlog::info("using Tailscale HTTPS certificate for {}", log_escape(domain));
    return std::make_pair(cert_path, key_path);
  });
  auto got = co_await std::move(job);
  co_return got ? *got : std::nullopt;
}

Task<void> tailscale_cert_watch(CertWatch watch) {
  using Clock = std::chrono::steady_clock;
  spdlog::info("no certificate yet: watching for Tailscale for {}s",
               std::chrono::duration_cast<std::chrono::seconds>(watch.watch_for).count());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = Clock::now() + watch.watch_for;
  auto next_attempt = Clock::now();
  for (;;) {
    if (Clock::now() + watch.look_every > deadline) co_return;
    timer.expires_after(watch.look_every);
    co_await timer.async_wait(asio::use_awaitable);
    if (Clock::now() < next_attempt) continue;
    auto status_run = tailscale_run({"status", "--json"});
    auto status = co_await std::move(status_run);
    if (!status) continue;
    const Json* backend = json_member(*status, "BackendState");
    const Json* domains = json_member(*status, "CertDomains");
    const bool ready = backend != nullptr && backend->is_string() && backend->get<std::string>() == "Running" &&
                       domains != nullptr && domains->is_array() && !domains->empty();
    if (!ready) continue;
    auto fetch = tailscale_fetch_cert(watch.certs_dir, watch.cert_limit);
    auto pair = co_await std::move(fetch);
    if (!pair) {
      next_attempt = Clock::now() + watch.after_failure;
      continue;
    }
    break;
  }
  if (watch.no_viewers) {
    auto waiting = watch.no_viewers();
    co_await std::move(waiting);
  }
  if (watch.restart) watch.restart();
}

}  // namespace quelt::tailscale
