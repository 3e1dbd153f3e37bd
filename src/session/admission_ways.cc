// The ways in, each one step of admission (see admission_internal.h); the
// runner in admission.cc tries them in order.
#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <functional>

#include "access/links.h"
#include "access/passes.h"
#include "base/base64.h"
#include "base/ip.h"
#include "base/log.h"
#include "base/log_limit.h"
#include "fleet/open_grant.h"
#include "nearby/gate.h"
#include "session/admission_internal.h"
#include "session/approval.h"
#include "session/blocking.h"
#include "session/control.h"
#include "session/fleet_open_grants.h"
#include "session/host_viewers.h"
#include "session/routines.h"
#include "state/host_key.h"
#include "tailscale/identity.h"
#include "tailscale/owner.h"
#include "testmode/switch.h"
#include "web/origin.h"

namespace quelt::session {

using messages::ServerMsg;
using namespace detail;

namespace {

std::atomic<uint64_t> g_account_open_waiters{0};
constexpr uint64_t kMaxAccountWaiters = 8;

constexpr std::string_view kPassDirectoryUnreadable =
    "This computer can't read its directory of people right now, so it takes no pass of an account. Ask the "
    "person who runs it.";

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
  auto issue = [store, name] {
    return access_issue_approved_pass(store, std::chrono::seconds(kApprovedPassSecs), approved_scope(), name);
  };
  auto issued = co_await run_blocking_value(std::move(issue));
  if (!issued) {
    spdlog::warn("{}: couldn't make a pass: {}", addr, log_escape(issued.message()));
    co_return std::nullopt;
  }
  co_return std::move(*issued);
}

viewer_access::GuestPass issued_access(const IssuedPass& p) {
  return viewer_access::GuestPass{p.token, p.scope, p.expires, true};
}

// Neither a token, a link nor a pass: the ways that ask someone may run.
bool no_credential(const messages::client::Hello& hello) { return !hello.token && !hello.link && !hello.pass; }

// The viewer's tailnet login, when the tailnet (or, in test mode, the
// environment) names one.
wt::Task<std::optional<std::string>> tailnet_login(AdmitCore& core) {
  if (test_mode_enabled()) {
    const char* login = std::getenv("QUELT_TEST_TAILNET_LOGIN");
    co_return login ? std::optional<std::string>(login) : std::nullopt;
  }
  if (!tailscale::tailnet_address(core.addr)) co_return std::nullopt;
  auto asked = whois_ask(core);
  co_await std::move(asked);
  const auto& whois = *core.whois;
  if (!whois) {
    spdlog::warn("tailscale whois {}: {}", core.addr, log_escape(whois.message()));
    co_return std::nullopt;
  }
  co_return tailscale::tailscale_whois_identity(*whois);
}

// Waits for the cloud service to deliver the one-time open grant `grant`,
// counted among the account waits; false when it is not taken in time or
// may not be waited for.
wt::Task<bool> open_grant_wait(const std::string& grant, const SessionShared& shared) {
  if (grant.size() < 16 || grant.size() > 128) co_return false;
  AccountWaiter waiter;
  if (!waiter.counted()) co_return false;
  const auto& timings = shared.services->timings;
  const auto end = std::chrono::steady_clock::now() + timings.account_limit;
  for (;;) {
    if (shared.services->fleet_grants->take(grant)) co_return true;
    if (std::chrono::steady_clock::now() >= end || shared.conn.is_closed()) co_return false;
    co_await pause(timings.account_poll);
  }
}

}  // namespace

uint64_t account_open_waiters() { return g_account_open_waiters.load(); }

namespace detail {

// The owner's token; the length is compared openly, the bytes in constant time.
wt::Task<Result<Step>> admit_by_owner_token(Admission& adm) {
  const auto& given = adm.hello.token;
  if (adm.owner_token.empty() || !given || !constant_time_equal(adm.owner_token, *given)) co_return TryNext{};
  co_return Admit{viewer_access::Token{}};
}

// The computer's own tailnet login, or another the access rules let in.
wt::Task<Result<Step>> admit_by_tailnet_identity(Admission& adm) {
  AdmitCore& core = adm.core;
  const bool known_credential = adm.link_scope.has_value() || adm.pass_found.has_value();
  if (!adm.real_hello || known_credential || core.bridged) co_return TryNext{};
  if (!web::is_tailscale_ip(core.addr) && !test_mode_enabled()) co_return TryNext{};
  const auto& hello = adm.hello;
  auto tailnet = adm.shared.services->tailnet;
  std::optional<std::string> own_login;
  if (tailnet) {
    auto lookup = tailscale::tailscale_owner_login(tailnet, core.addr);
    own_login = co_await std::move(lookup);
  }
  const bool tailnet_starting = !own_login && !hello.token && !hello.link && tailnet && tailnet->unsettled();
  auto asking = tailnet_login(core);
  const std::optional<std::string> login = co_await std::move(asking);
  if (login && own_login && *login == *own_login) co_return Admit{viewer_access::TailnetOwner{}};
  if (login) {
    if (auto scope = acl_check_account(*login, core.settings))
      co_return Admit{viewer_access::TailnetGuest{*login, *scope}};
  }
  if (tailnet_starting) adm.tailscale_not_ready = true;
  co_return TryNext{};
}

// Managed policy may turn guest credentials off ("support" for quick support).
wt::Task<Result<Step>> guest_credentials_policy(Admission& adm) {
  const auto& link_scope = adm.link_scope;
  const auto& pass_found = adm.pass_found;
  const bool support =
      adm.shared.services->support || (link_scope && link_scope->support) || (pass_found && pass_found->scope.support);
  if (policy_on(adm.core.policies, support ? "support" : "links")) co_return TryNext{};
  // A pass tied to a directory account is not a guest's.
  if (!adm.hello.link && !(pass_found && pass_found->no_account)) co_return TryNext{};
  co_return denied(false, "guest links are off by policy",
                   "Guest links are turned off on this computer by its organization.", "links off", false);
}

// A device pass, renewed when that gains a day.
wt::Task<Result<Step>> admit_by_device_pass(Admission& adm) {
  if (!adm.hello.pass || !adm.pass_found) co_return TryNext{};
  if (adm.pass_standing && !*adm.pass_standing) {
    log_warn_limited("directory-unreadable", "directory.json can't be read (" +
                                                 log_escape(adm.pass_standing->message()) +
                                                 "): passes of accounts are refused until it is fixed");
    co_return denied(false, "directory unreadable", std::string(kPassDirectoryUnreadable), "directory unreadable",
                     false);
  }
  if (adm.pass_standing && (*adm.pass_standing)->kind == directory::DirectoryStanding::Kind::kRemoved) {
    // Left by a deprovisioning that didn't get to revoke it: it goes now.
    auto revoke = [store = adm.core.store, account = *adm.pass_found->account] {
      auto revoked = access_revoke_account_passes(store, account);
      return revoked ? *revoked : size_t{0};
    };
    const size_t revoked = co_await run_blocking_value(std::move(revoke));
    spdlog::warn("{}: refused a pass of an account the directory removed ({} pass(es) revoked)", adm.core.addr,
                 revoked);
    adm.pass_found.reset();
    co_return TryNext{};
  }
  const std::string token = *adm.hello.pass;
  auto renew = [store = adm.core.store, token] { return access_renew_pass(store, token); };
  auto renewal = co_await run_blocking_value(std::move(renew));
  const uint64_t expires = renewal.value_or(adm.pass_found->expires);
  co_return Admit{viewer_access::GuestPass{token, adm.pass_found->scope, expires, false}, false, renewal.has_value()};
}

// A guest link, redeemed into a pass.
wt::Task<Result<Step>> admit_by_guest_link(Admission& adm) {
  if (!adm.hello.link) co_return TryNext{};
  const AdmitCore& core = adm.core;
  auto redeem = [store = core.store, token = *adm.hello.link, name = core.name, addr = core.addr] {
    return access_redeem_magic_link(store, token, name, addr);
  };
  auto redeemed = co_await run_blocking_value(std::move(redeem));
  if (!redeemed) {
    spdlog::warn("{}: magic link check failed: {}", core.addr, log_escape(redeemed.message()));
  } else if (*redeemed) {
    co_return Admit{issued_access(**redeemed)};
  } else {
    adm.expired_link = true;
  }
  co_return TryNext{};
}

// The owner's account passkey, approved through the cloud service.
wt::Task<Result<Step>> admit_by_account_passkey(Admission& adm) {
  const AdmitCore& core = adm.core;
  const auto& hello = adm.hello;
  if (!no_credential(hello) || adm.shared.services->signin_host || adm.tailscale_not_ready || !hello.grant)
    co_return TryNext{};
  // The pinned openers are a file: read off the runtime's threads, as the key is.
  auto may_open = [settings = core.settings, policies = core.policies] {
    return fleet_account_may_open(settings, policies);
  };
  if (!co_await run_blocking_value(std::move(may_open))) co_return TryNext{};
  auto load_key = [] { return host_key_load_or_create("host-key.pk8"); };
  auto key = co_await run_blocking_value(std::move(load_key));
  if (!key) co_return TryNext{};
  const ServerMsg ask = messages::server::AccountPasskey{host_id_of(*key)};
  if (auto sent = co_await control_send(adm.stream.send, ask); !sent) co_return sent.error();
  auto waiting = open_grant_wait(*hello.grant, adm.shared);
  const bool taken = co_await std::move(waiting);
  std::optional<IssuedPass> pass;
  if (taken) pass = co_await approved_pass(core.store, core.name, core.addr);
  if (!pass) {
    co_return denied(true, "no passkey confirmation", "Nobody confirmed with the passkey in time.", "not allowed",
                     false);
  }
  spdlog::info("{}: let in by the owner's passkey", core.addr);
  co_return Admit{issued_access(*pass), true};
}

// A nearby device asks the person at the computer.
wt::Task<Result<Step>> admit_by_nearby_ask(Admission& adm) {
  const AdmitCore& core = adm.core;
  const auto& hello = adm.hello;
  const SessionServices& services = *adm.shared.services;
  if (!hello.ask || !no_credential(hello) || core.bridged || services.signin_host || adm.tailscale_not_ready ||
      !policy_on(core.policies, "links"))
    co_return TryNext{};
  auto check = nearby::nearby_request_check(core.addr);
  if (!check) {
    spdlog::info("{}: asked to be let in, but {}", core.addr, check.message());
    co_return TryNext{};
  }
  // The asking flag is ours until the ask ends, however it ends.
  struct AskingFlag {
    ~AskingFlag() { nearby::nearby_asking_clear(); }
  } asking;
  const bool other = *check;
  const std::string words = other ? "from another private network, like your VPN" : "on this network";
  const ServerMsg wait = waiting_message();
  if (auto sent = co_await control_send(adm.stream.send, wait); !sent) co_return sent.error();
  const std::string who = core.name + " · " + words + " (" + core.addr + ")";
  std::function<bool()> gone = viewer_gone(adm.shared);
  auto outcome = co_await approval_wait(services.viewers->approvals, who, services.timings.approval_limit, gone,
                                        services.push.get());
  std::optional<IssuedPass> pass;
  if (outcome == ApprovalOutcome::Allowed) pass = co_await approved_pass(core.store, core.name, core.addr);
  if (pass) {
    spdlog::info("{}: let in by the person here ({})", core.addr, words);
    co_return Admit{issued_access(*pass), true};
  }
  if (outcome == ApprovalOutcome::Denied) nearby::nearby_note_refusal(core.addr);
  co_return denied(
      true, other ? "not allowed (asked from another private network)" : "not allowed (asked from this network)",
      outcome == ApprovalOutcome::Unanswered ? "Nobody at this computer answered. Try again when someone's there."
                                             : "The person at this computer didn't let you in.",
      "not allowed", false);
}

}  // namespace detail

}  // namespace quelt::session
