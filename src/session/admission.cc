#include "session/admission.h"

#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>

#include "access/links.h"
#include "access/passes.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/ip.h"
#include "base/log.h"
#include "base/text.h"
#include "session/admission_internal.h"
#include "session/admission_standins.h"
#include "session/approval.h"
#include "session/blocking.h"
#include "session/control.h"
#include "session/server_state.h"
#include "session/session_log.h"
#include "state/connlog.h"
#include "state/host_key.h"
#include "tailscale/identity.h"
#include "tailscale/owner.h"
#include "testmode/test_mode.h"
#include "web/origin.h"

namespace quelt::session {

namespace asio = boost::asio;
using messages::ServerMsg;

const Scope* viewer_access_scope(const ViewerAccess& access) {
  if (auto* g = std::get_if<viewer_access::TailnetGuest>(&access)) return &g->scope;
  if (auto* p = std::get_if<viewer_access::GuestPass>(&access)) return &p->scope;
  return nullptr;
}

std::string viewer_display_name(const std::optional<std::string>& device) {
  constexpr std::string_view kDefault = "A browser";
  if (!device) return std::string(kDefault);
  const std::string& s = *device;
  std::string kept;
  size_t pos = 0, count = 0;
  while (pos < s.size() && count < 48) {
    auto c = text::utf8_next(s, pos);
    if (!c) {
      ++pos;  // a broken byte is not a character anyone could read
      continue;
    }
    const char32_t u = *c;
    const bool dropped = u < 0x20 || (u >= 0x7f && u <= 0x9f) || (u >= 0x200b && u <= 0x200f) ||
                         (u >= 0x202a && u <= 0x202e) || (u >= 0x2060 && u <= 0x2069) || u == 0xfeff;
    if (dropped) continue;
    text::utf8_append(kept, u);
    ++count;
  }
  std::string_view trimmed = text::trim(kept);
  return trimmed.empty() ? std::string(kDefault) : std::string(trimmed);
}

void connlog_refusal(bool bridged, std::string_view addr, std::string_view name, std::string_view reason) {
  ConnectionEntry e;
  e.start = unix_time_s();
  e.secs = 0;
  e.device = std::string(name);
  e.how = "refused";
  e.remote = bridged;
  e.peer = std::string(addr);
  e.detail = std::string(reason);
  connlog_append(e);
}

std::optional<Scope> acl_check_account(std::string_view login, const Settings& settings) {
  return standin::acl_check_account(login, settings);
}

std::optional<Scope> acl_check_account(const SessionServices& services, std::string_view login) {
  return acl_check_account(login, detail::settings_now(services));
}

namespace detail {

Settings settings_now(const SessionServices& services) { return services.settings ? services.settings() : Settings{}; }

bool policy_on(const ManagedPolicies& policies, std::string_view key) { return policy_require(policies, key).ok(); }

wt::Task<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

wt::Task<Result<void>> refuse(wt::SendStream& send, SessionShared& shared, const AdmitCore& core, Refusal r) {
  if (r.counted) signin_failure_note(core.addr);
  if (r.connlog) {
    auto job = [bridged = core.bridged, addr = core.addr, name = core.name, reason = *r.connlog] {
      connlog_refusal(bridged, addr, name, reason);
      return true;
    };
    auto logged = run_blocking(std::move(job));
    (void)co_await std::move(logged);
  }
  for (const ServerMsg& m : r.msgs) {
    auto sent = co_await control_send(send, m);
    if (!sent) co_return sent.error();
  }
  co_await pause(shared.services->timings.refusal_pause);
  shared.conn.close(1, r.close);
  co_return Result<void>();
}

wt::Task<void> whois_ask(AdmitCore& core) {
  if (!core.whois) {
    // The tool knows an IPv4-mapped address by its IPv4 form.
    auto tailnet_ip = tailscale::tailnet_address(core.addr);
    auto asking = tailscale::tailscale_whois(tailnet_ip ? ip_text(*tailnet_ip) : core.addr);
    core.whois = co_await std::move(asking);
  }
}

Refusal denied(bool counted, std::string connlog, std::string text, std::string close, bool ended) {
  Refusal r;
  r.counted = counted;
  r.connlog = std::move(connlog);
  r.msgs.push_back(messages::server::Denied{std::move(text), ended});
  r.close = std::move(close);
  return r;
}

}  // namespace detail

using namespace detail;

wt::Task<Result<void>> refuse_viewer(wt::SendStream& send, SessionShared& shared,
                                     std::optional<messages::ServerMsg> msg, std::string_view reason) {
  if (msg) {
    if (auto sent = co_await control_send(send, *msg); !sent) co_return sent.error();
  }
  co_await pause(shared.services->timings.refusal_pause);
  shared.conn.close(1, reason);
  co_return Result<void>();
}

namespace {

std::atomic<uint64_t> g_account_open_waiters{0};
constexpr uint64_t kMaxAccountWaiters = 8;

// Counts one account-approval wait while it lives.
class AccountWaiter {
 public:
  AccountWaiter() {
    uint64_t n = g_account_open_waiters.load();
    while (n < kMaxAccountWaiters && !g_account_open_waiters.compare_exchange_weak(n, n + 1)) {
    }
    counted_ = n < kMaxAccountWaiters;
  }
  ~AccountWaiter() {
    if (counted_) g_account_open_waiters.fetch_sub(1);
  }
  AccountWaiter(const AccountWaiter&) = delete;
  AccountWaiter& operator=(const AccountWaiter&) = delete;
  bool counted() const { return counted_; }

 private:
  bool counted_ = false;
};

// base64url of the first 16 bytes of SHA-256 of the public point.
std::string host_id_of(const HostKey& key) {
  auto point = key.public_point();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(point.data(), point.size(), digest);
  return base64::encode_url(std::span<const unsigned char>(digest, 16));
}

Scope approved_scope() {
  Scope s;
  s.files = true;
  s.clipboard = true;
  return s;
}

constexpr uint64_t kApprovedPassSecs = 2'592'000;

// access_issue_approved_pass, or nothing after a warning.
wt::Task<std::optional<IssuedPass>> approved_pass(const std::filesystem::path& store, const std::string& name,
                                                  const std::string& addr) {
  auto job1 = [store, name] {
    return access_issue_approved_pass(store, std::chrono::seconds(kApprovedPassSecs), approved_scope(), name);
  };
  auto issued = co_await run_blocking_value(std::move(job1));
  if (!issued) {
    spdlog::warn("{}: couldn't make a pass: {}", addr, log_escape(issued.message()));
    co_return std::nullopt;
  }
  co_return std::move(*issued);
}

viewer_access::GuestPass issued_access(const IssuedPass& p) {
  return viewer_access::GuestPass{p.token, p.scope, p.expires, true};
}

}  // namespace

uint64_t account_open_waiters() { return g_account_open_waiters.load(); }

wt::Task<Result<std::optional<Admitted>>> viewer_admit(wt::BidiStream& stream, SessionShared& shared,
                                                       const messages::client::Hello& hello, bool real_hello) {
  using Out = std::optional<Admitted>;
  const SessionServices& services = *shared.services;
  wt::SendStream& send = stream.send;
  AdmitCore core;
  core.addr = client_addr_key(shared.client_ip);
  core.bridged = shared.bridge.has_value();
  const std::string& addr = core.addr;

  if (signin_failures_blocked(addr)) {
    log_warn_limited(kLogRefused, addr + ": rejected (too many failed sign-ins)");
    Refusal r;
    r.msgs.push_back(messages::server::Error{"unauthorized"});
    r.close = "too many attempts";
    auto done = co_await refuse(send, shared, core, std::move(r));
    if (!done) co_return done.error();
    co_return Out();
  }
  core.name = viewer_display_name(hello.device);
  core.store = services.access_store;
  const auto& store = core.store;

  // What admission reads of files (the token, the access store, managed
  // policy, the settings), read once and on the blocking pool: a slow disk or
  // a lock held elsewhere must not hold up the runtime's threads, which every
  // session's handshake and hello wait for.
  struct Read {
    std::string owner;
    std::optional<Scope> link_scope;
    std::optional<FoundPass> pass_found;
    ManagedPolicies policies;
    Settings settings;
  };
  auto job0 = [shared_services = shared.services, store, link = hello.link, pass = hello.pass] {
    const SessionServices& services = *shared_services;
    Read r;
    r.owner = services.owner_token ? services.owner_token() : std::string();
    if (link) r.link_scope = access_find_link(store, *link);
    if (pass) r.pass_found = access_find_pass(store, *pass);
    r.policies = policy_read_managed();
    r.settings = settings_now(services);
    return r;
  };
  auto reading = run_blocking_value(std::move(job0));
  Read read = co_await std::move(reading);
  const std::string& owner = read.owner;
  const std::optional<Scope>& link_scope = read.link_scope;
  const std::optional<FoundPass>& pass_found = read.pass_found;
  core.settings = read.settings;
  const bool known_credential = link_scope.has_value() || pass_found.has_value();

  std::optional<ViewerAccess> access;
  bool tailscale_not_ready = false;
  bool expired_link = false;
  bool renewed = false;

  // The owner's token; the length is compared openly, the bytes in constant time.
  if (!owner.empty() && hello.token && constant_time_equal(owner, *hello.token)) access = viewer_access::Token{};

  // The tailnet identity.
  if (!access && real_hello && !known_credential && !core.bridged &&
      (web::is_tailscale_ip(addr) || test_mode_enabled())) {
    auto tailnet = services.tailnet;
    std::optional<std::string> own_login;
    if (tailnet) {
      auto lookup = tailscale::tailscale_owner_login(tailnet, addr);
      own_login = co_await std::move(lookup);
    }
    const bool tailnet_starting = !own_login && !hello.token && !hello.link && tailnet && tailnet->unsettled();
    std::optional<std::string> login;
    if (test_mode_enabled()) {
      if (const char* v = std::getenv("QUELT_TEST_TAILNET_LOGIN")) login = std::string(v);
    } else if (tailscale::tailnet_address(addr)) {
      auto asked = whois_ask(core);
      co_await std::move(asked);
      const auto& whois = *core.whois;
      if (!whois) {
        spdlog::warn("tailscale whois {}: {}", addr, log_escape(whois.message()));
      } else {
        login = tailscale::tailscale_whois_identity(*whois);
      }
    }
    if (login && own_login && *login == *own_login) {
      access = viewer_access::TailnetOwner{};
    } else if (login) {
      if (auto scope = acl_check_account(*login, core.settings)) access = viewer_access::TailnetGuest{*login, *scope};
    }
    if (!access && tailnet_starting) tailscale_not_ready = true;
  }

  // Guest credentials under managed policy.
  core.policies = std::move(read.policies);
  const bool support_key =
      standin::support_is_session() || (link_scope && link_scope->support) || (pass_found && pass_found->scope.support);
  if (!access && !policy_on(core.policies, support_key ? "support" : "links")) {
    if (hello.link || (pass_found && pass_found->no_account)) {
      auto r = denied(false, "guest links are off by policy",
                      "Guest links are turned off on this computer by its organization.", "links off", false);
      auto done = co_await refuse(send, shared, core, std::move(r));
      if (!done) co_return done.error();
      co_return Out();
    }
  }

  // A device pass, renewed when that gains a day.
  if (!access && hello.pass && pass_found) {
    const std::string token = *hello.pass;
    auto job4 = [store, token] { return access_renew_pass(store, token); };
    auto renewal = co_await run_blocking_value(std::move(job4));
    renewed = renewal.has_value();
    access = viewer_access::GuestPass{token, pass_found->scope, renewal.value_or(pass_found->expires), false};
  }

  // A guest link, redeemed into a pass.
  if (!access && hello.link) {
    const std::string token = *hello.link;
    const std::string name = core.name;
    const std::string ip = addr;
    auto job5 = [store, token, name, ip] { return access_redeem_magic_link(store, token, name, ip); };
    auto redeemed = co_await run_blocking_value(std::move(job5));
    if (!redeemed) {
      spdlog::warn("{}: magic link check failed: {}", addr, log_escape(redeemed.message()));
    } else if (*redeemed) {
      access = issued_access(**redeemed);
    } else {
      expired_link = true;
    }
  }

  const bool no_credential = !hello.token && !hello.link && !hello.pass;
  // The owner's account passkey, approved through the cloud service.
  if (!access && no_credential && !services.signin_host && !tailscale_not_ready && hello.grant) {
    if (standin::fleet_account_may_open(core.settings, core.policies)) {
      auto job6 = [] { return host_key_load_or_create("host-key.pk8"); };
      auto key = co_await run_blocking_value(std::move(job6));
      if (key) {
        const ServerMsg ask = messages::server::AccountPasskey{host_id_of(*key)};
        auto sent = co_await control_send(send, ask);
        if (!sent) co_return sent.error();
        bool taken = false;
        const std::string& grant = *hello.grant;
        if (grant.size() >= 16 && grant.size() <= 128) {
          AccountWaiter waiter;
          if (waiter.counted()) {
            const auto end = std::chrono::steady_clock::now() + services.timings.account_limit;
            for (;;) {
              if (standin::fleet_open_grant_take(grant)) {
                taken = true;
                break;
              }
              if (std::chrono::steady_clock::now() >= end || shared.conn.is_closed()) break;
              co_await pause(services.timings.account_poll);
            }
          }
        }
        std::optional<IssuedPass> pass;
        if (taken) pass = co_await approved_pass(store, core.name, addr);
        if (!pass) {
          auto r = denied(true, "no passkey confirmation", "Nobody confirmed with the passkey in time.", "not allowed",
                          false);
          auto done = co_await refuse(send, shared, core, std::move(r));
          if (!done) co_return done.error();
          co_return Out();
        }
        spdlog::info("{}: let in by the owner's passkey", addr);
        access = issued_access(*pass);
        core.let_in = true;
      }
    }
  }

  // A nearby device asks the person at the computer.
  if (!access && hello.ask && no_credential && !core.bridged && !services.signin_host && !tailscale_not_ready &&
      policy_on(core.policies, "links")) {
    auto check = standin::nearby_request_check(addr, core.settings);
    if (!check) {
      spdlog::info("{}: asked to be let in, but {}", addr, check.message());
    } else {
      standin::NearbySlot slot(true);
      const bool other = *check;
      const std::string words = other ? "from another private network, like your VPN" : "on this network";
      const ServerMsg wait = messages::server::Waiting{"Waiting for the person at this computer to let you in…"};
      auto sent = co_await control_send(send, wait);
      if (!sent) co_return sent.error();
      const std::string who = core.name + " · " + words + " (" + addr + ")";
      wt::Session conn = shared.conn;
      std::function<bool()> gone7 = [conn] { return conn.is_closed(); };
      auto outcome = co_await approval_wait(who, services.timings.approval_limit, gone7);
      std::optional<IssuedPass> pass;
      if (outcome == ApprovalOutcome::Allowed) pass = co_await approved_pass(store, core.name, addr);
      if (pass) {
        spdlog::info("{}: let in by the person here ({})", addr, words);
        access = issued_access(*pass);
        core.let_in = true;
      } else {
        if (outcome == ApprovalOutcome::Denied) standin::nearby_note_refusal(addr);
        auto r = denied(
            true, other ? "not allowed (asked from another private network)" : "not allowed (asked from this network)",
            outcome == ApprovalOutcome::Unanswered ? "Nobody at this computer answered. Try again when someone's there."
                                                   : "The person at this computer didn't let you in.",
            "not allowed", false);
        auto done = co_await refuse(send, shared, core, std::move(r));
        if (!done) co_return done.error();
        co_return Out();
      }
    }
  }

  // D: the decision.
  if (access) {
    if (auto* p = std::get_if<viewer_access::GuestPass>(&*access); p && (p->issued || renewed)) {
      const ServerMsg msg = messages::server::Pass{p->token, p->expires, !p->issued};
      auto sent = co_await control_send(send, msg);
      if (!sent) co_return sent.error();
    }
    core.access = std::move(*access);
    co_return co_await admission_gates(stream, shared, hello, std::move(core));
  }
  if (tailscale_not_ready && !expired_link) {
    spdlog::info("{}: tailscale isn't ready; reconnecting", addr);
    co_await pause(services.timings.refusal_pause);
    shared.conn.close(1, "tailscale unavailable");
    co_return Out();
  }
  log_warn_limited(kLogRefused, addr + ": rejected (bad or missing token)");
  Refusal r;
  r.counted = true;
  r.connlog = expired_link ? "used or expired link" : "no valid token";
  if (expired_link)
    r.msgs.push_back(messages::server::Error{"This link has expired or was already used. Ask for a new one."});
  r.msgs.push_back(messages::server::Error{"unauthorized"});
  r.close = "unauthorized";
  auto done = co_await refuse(send, shared, core, std::move(r));
  if (!done) co_return done.error();
  co_return Out();
}

}  // namespace quelt::session
