#include "tailscale/owner.h"

#include <spdlog/spdlog.h>

#include "base/async_lock.h"
#include "base/blocking_pool.h"
#include "base/log.h"
#include "platform/process.h"
#include "tailscale/status.h"

namespace quelt::tailscale {

std::optional<IpAddress> tailnet_address(std::string_view text) {
  auto ip = ip_parse(text);
  if (!ip) return std::nullopt;
  const auto& b = ip->bytes;
  if (ip->v6) {
    const bool mapped =
        std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff;
    if (mapped) {
      IpAddress v4;
      std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
      ip = v4;
    } else {
      const bool ula = b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 && b[3] == 0x5c && b[4] == 0xa1 && b[5] == 0xe0;
      return ula ? ip : std::nullopt;
    }
  }
  if (ip->bytes[0] == 100 && (ip->bytes[1] & 0xc0) == 64) return ip;
  return std::nullopt;
}

TailnetOwner::TailnetOwner(std::optional<std::string> login, bool fixed, Clock::time_point now)
    : login_(std::move(login)),
      next_lookup_(now),
      started_(now),
      ready_(fixed),
      fixed_(fixed),
      lock_(std::make_unique<AsyncLock>()) {}

TailnetOwner::~TailnetOwner() = default;

std::optional<std::string> TailnetOwner::login() const {
  std::lock_guard lock(mu_);
  return login_;
}

void TailnetOwner::set(std::string login) {
  std::lock_guard lock(mu_);
  login_ = std::move(login);
  ready_ = true;
}

void TailnetOwner::mark_ready() {
  std::lock_guard lock(mu_);
  ready_ = true;
}

bool TailnetOwner::unsettled(Clock::time_point now) const {
  std::lock_guard lock(mu_);
  if (ready_ || login_) return false;
  return now < started_ + kSettleWindow;
}

void tailnet_owner_log(std::string_view login) {
  spdlog::info("tailnet devices owned by {} connect without a token", log_escape(login));
}

Result<std::string> tailnet_owner_lookup() {
  ProcessCommand cmd;
  cmd.program = tailscale_cli_path();
  cmd.args = {"status", "--json"};
  cmd.timeout = kLookupLimit;
  auto out = process_run(cmd);
  if (!out) return out.error();
  if (out->timed_out) return make_error("timed out");
  if (!out->success()) return make_error("tailscale status failed");
  auto status = json_value_from_text(out->out);
  if (!status) return status.error();
  return tailscale_self_login(*status);
}

Task<std::optional<std::string>> tailscale_owner_login(std::shared_ptr<TailnetOwner> owner, std::string peer) {
  auto before_lookup = [&owner]() -> std::optional<std::optional<std::string>> {
    std::lock_guard lock(owner->mu_);
    if (owner->login_) return owner->login_;
    if (owner->fixed_ || TailnetOwner::Clock::now() < owner->next_lookup_) return std::optional<std::string>();
    return std::nullopt;
  };
  if (auto known = before_lookup()) co_return *known;
  if (!tailnet_address(peer)) co_return std::nullopt;

  auto locking = owner->lock_->lock();
  auto held = co_await std::move(locking);
  // Another task may have finished a lookup while this one waited.
  if (auto known = before_lookup()) co_return *known;

  auto job = run_blocking([] { return tailnet_owner_lookup(); });
  auto found = co_await std::move(job);
  std::lock_guard lock(owner->mu_);
  if (!found || !*found) {
    // No tool at all is no tailnet, not one that is still starting.
    if (found && found->message().rfind("couldn't run", 0) == 0) owner->ready_ = true;
    owner->next_lookup_ = TailnetOwner::Clock::now() + owner->retry;
    co_return owner->login_;
  }
  owner->ready_ = true;
  if (!owner->login_) {
    owner->login_ = **found;
    tailnet_owner_log(*owner->login_);
  }
  co_return owner->login_;
}

}  // namespace quelt::tailscale
