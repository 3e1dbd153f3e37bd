// Admission's runner: the ways in, then the gates, each answering with a
// step; the one refusal procedure; and the helpers the steps share.
#include "session/admission.h"

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <span>

#include "access/links.h"
#include "access/passes.h"
#include "acl/match.h"
#include "acl/rules.h"
#include "base/clock.h"
#include "base/ip.h"
#include "base/log.h"
#include "base/text.h"
#include "directory/logins.h"
#include "directory/store.h"
#include "session/admission_internal.h"
#include "session/blocking.h"
#include "session/control.h"
#include "session/server_state.h"
#include "session/session_log.h"
#include "state/connlog.h"
#include "tailscale/identity.h"

namespace quelt::session {

namespace asio = boost::asio;
using messages::ServerMsg;

const Scope* viewer_access_scope(const ViewerAccess& access) {
  if (auto* guest = std::get_if<viewer_access::TailnetGuest>(&access)) return &guest->scope;
  if (auto* pass = std::get_if<viewer_access::GuestPass>(&access)) return &pass->scope;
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
  ConnectionEntry entry;
  entry.start = unix_time_s();
  entry.secs = 0;
  entry.device = std::string(name);
  entry.how = "refused";
  entry.remote = bridged;
  entry.peer = std::string(addr);
  entry.detail = std::string(reason);
  connlog_append(entry);
}

std::optional<Scope> acl_check_account(std::string_view login, const Settings& settings) {
  if (login.empty()) return std::nullopt;
  auto read = directory::directory_read(directory::directory_path());
  if (!read) {
    // Read as empty, a damaged directory would let removed people in.
    log_warn_limited("directory-unreadable", "directory.json can't be read (" + log_escape(read.message()) +
                                                 "): accounts are refused until it is fixed");
    return std::nullopt;
  }
  const directory::Directory& dir = *read;
  // A removed account stays out even while tailnet members are let in.
  if (directory::directory_user_groups(dir, login).kind == directory::DirectoryStanding::Kind::kRemoved) {
    return std::nullopt;
  }
  if (auto match = acl_match_user(dir, acl_rules_effective(), login, {})) return match->scope;
  if (!settings.tailnet_members) return std::nullopt;
  return Scope{};  // files and clipboard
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

wt::Task<Result<void>> refuse(wt::SendStream& send, SessionShared& shared, const AdmitCore& core, Refusal refusal) {
  // Past the limit a wrong sign-in is told so, and a moment later: a right
  // one never comes here.
  bool throttled = false;
  if (refusal.counted && signin_failure_note(core.addr, core.failure_page)) {
    throttled = true;
    log_warn_limited(kLogRefused, core.addr + ": too many wrong sign-ins from here lately; answered " +
                                      std::string(kTooManyAttemptsReason));
    refusal.msgs = {messages::server::Error{std::string(kTooManyAttemptsReason)}};
    refusal.close = std::string(kTooManyAttemptsReason);
  }
  if (refusal.connlog) {
    auto log_line = [bridged = core.bridged, addr = core.addr, name = core.name, reason = *refusal.connlog] {
      connlog_refusal(bridged, addr, name, reason);
      return true;
    };
    auto logged = run_blocking(std::move(log_line));
    (void)co_await std::move(logged);
  }
  for (const ServerMsg& msg : refusal.msgs) {
    auto sent = co_await control_send(send, msg);
    if (!sent) co_return sent.error();
  }
  // Nothing follows on the control stream: it ends whole, so that the
  // session's close resets no stream the viewer may still be reading.
  (void)co_await send.finish();
  co_await pause(throttled ? shared.services->timings.throttled_pause : shared.services->timings.refusal_pause);
  shared.conn.close(1, refusal.close);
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

ServerMsg waiting_message() {
  return messages::server::Waiting{"Waiting for the person at this computer to let you in…"};
}

std::function<bool()> viewer_gone(const SessionShared& shared) {
  return [conn = shared.conn] { return conn.is_closed(); };
}

Refusal denied(bool counted, std::string connlog, std::string text, std::string close, bool ended) {
  Refusal refusal;
  refusal.counted = counted;
  refusal.connlog = std::move(connlog);
  refusal.msgs.push_back(messages::server::Denied{std::move(text), ended});
  refusal.close = std::move(close);
  return refusal;
}

}  // namespace detail

using namespace detail;

namespace {

// The files admission reads (the token, the access store, managed policy,
// the settings), read once and on the blocking pool: a slow disk or a lock
// held elsewhere must not hold up the runtime's threads, which every
// session's handshake and hello wait for.
wt::Task<void> read_once(Admission& adm) {
  struct Read {
    std::string owner_token;
    std::optional<Scope> link_scope;
    std::optional<FoundPass> pass_found;
    std::optional<Result<directory::DirectoryStanding>> pass_standing;
    ManagedPolicies policies;
    Settings settings;
  };
  auto read_files = [services = adm.shared.services, store = adm.core.store, link = adm.hello.link,
                     pass = adm.hello.pass] {
    Read read;
    read.owner_token = services->owner_token ? services->owner_token() : std::string();
    if (link) read.link_scope = access_find_link(store, *link);
    if (pass) read.pass_found = access_find_pass(store, *pass);
    // A pass tied to an account stands only while the directory keeps it.
    if (read.pass_found && read.pass_found->account) {
      auto dir = directory::directory_read(directory::directory_path());
      read.pass_standing =
          dir ? Result<directory::DirectoryStanding>(directory::directory_user_groups(*dir, *read.pass_found->account))
              : Result<directory::DirectoryStanding>(dir.error());
    }
    read.policies = policy_read_managed();
    read.settings = settings_now(*services);
    return read;
  };
  auto reading = run_blocking_value(std::move(read_files));
  Read read = co_await std::move(reading);
  adm.owner_token = std::move(read.owner_token);
  adm.link_scope = std::move(read.link_scope);
  adm.pass_found = std::move(read.pass_found);
  adm.pass_standing = std::move(read.pass_standing);
  adm.core.policies = std::move(read.policies);
  adm.core.settings = std::move(read.settings);
}

// No way in let the viewer in.
Refusal nobody_let_in(const Admission& adm) {
  const std::string& addr = adm.core.addr;
  Refusal refusal;
  if (adm.tailscale_not_ready && !adm.expired_link) {
    // Not a failure of the viewer's: closed without a word, it comes back.
    spdlog::info("{}: tailscale isn't ready; reconnecting", addr);
    refusal.close = "tailscale unavailable";
    return refusal;
  }
  log_warn_limited(kLogRefused, addr + ": rejected (bad or missing token)");
  refusal.counted = true;
  refusal.connlog = adm.expired_link ? "used or expired link" : "no valid token";
  if (adm.expired_link)
    refusal.msgs.push_back(messages::server::Error{"This link has expired or was already used. Ask for a new one."});
  refusal.msgs.push_back(messages::server::Error{"unauthorized"});
  refusal.close = "unauthorized";
  return refusal;
}

// The ways in, in the order they are tried: the first that admits or
// refuses decides.
constexpr AdmissionStep kWaysIn[] = {admit_by_owner_token, admit_by_tailnet_identity, guest_credentials_policy,
                                     admit_by_device_pass, admit_by_guest_link,       admit_by_account_passkey,
                                     admit_by_nearby_ask};
// The gates an admitted viewer passes, in order.
constexpr AdmissionStep kGates[] = {gate_guest_passkey, gate_rights, gate_posture, gate_persons_answer};

// Runs `steps` in order until one answers other than "try the next".
wt::Task<Result<Step>> first_decision(std::span<const AdmissionStep> steps, Admission& adm) {
  for (AdmissionStep step : steps) {
    auto running = step(adm);
    auto decided = co_await std::move(running);
    if (!decided || !std::holds_alternative<TryNext>(*decided)) co_return std::move(decided);
  }
  co_return TryNext{};
}

// The ways in, then the gates; nothing when the viewer is in (`adm.admitted`).
wt::Task<Result<std::optional<Refusal>>> admission_run(Admission& adm) {
  using Out = std::optional<Refusal>;
  adm.core.name = viewer_display_name(adm.hello.device);
  auto reading = read_once(adm);
  co_await std::move(reading);

  auto trying = first_decision(kWaysIn, adm);
  auto found = co_await std::move(trying);
  if (!found) co_return found.error();
  if (auto* refusal = std::get_if<Refusal>(&*found)) co_return Out(std::move(*refusal));
  auto* admit = std::get_if<Admit>(&*found);
  if (!admit) co_return Out(nobody_let_in(adm));
  if (auto* pass = std::get_if<viewer_access::GuestPass>(&admit->access); pass && (pass->issued || admit->renewed)) {
    const ServerMsg keep = messages::server::Pass{pass->token, pass->expires, !pass->issued};
    if (auto sent = co_await control_send(adm.stream.send, keep); !sent) co_return sent.error();
  }
  adm.core.access = std::move(admit->access);
  adm.core.let_in = admit->let_in;

  auto passing = first_decision(kGates, adm);
  auto gated = co_await std::move(passing);
  if (!gated) co_return gated.error();
  if (auto* refusal = std::get_if<Refusal>(&*gated)) co_return Out(std::move(*refusal));
  admitted_complete(adm);
  co_return Out();
}

}  // namespace

wt::Task<Result<std::optional<Admitted>>> viewer_admit(wt::BidiStream& stream, SessionShared& shared,
                                                       const messages::client::Hello& hello, bool real_hello) {
  Admission adm{stream, shared, hello, real_hello};
  adm.core.addr = client_addr_key(shared.client_ip);
  adm.core.failure_page = shared.failure_page;
  adm.core.bridged = shared.bridge.has_value();
  adm.core.store = shared.services->access_store;
  auto running = admission_run(adm);
  auto decided = co_await std::move(running);
  if (!decided) co_return decided.error();
  if (*decided) {
    auto done = co_await refuse(stream.send, shared, adm.core, std::move(**decided));
    if (!done) co_return done.error();
    co_return std::optional<Admitted>();
  }
  co_return std::optional<Admitted>(std::move(adm.admitted));
}

}  // namespace quelt::session
