#include <spdlog/spdlog.h>

#include "access/passes.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "secrets/random.h"
#include "session/admission_internal.h"
#include "session/admission_standins.h"
#include "session/approval.h"
#include "session/blocking.h"
#include "session/control.h"
#include "session/passkey.h"
#include "session/server_state.h"
#include "state/posture.h"
#include "tailscale/owner.h"
#include "testmode/test_mode.h"
#include "web/origin.h"

namespace quelt::session {

using messages::ServerMsg;
using namespace detail;

namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

OwnOrigin own_origin(const SessionServices& services) {
  auto check = services.origin_check;
  return [check](std::string_view origin) {
    if (!check) return true;
    auto scheme = origin.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view authority = origin.substr(scheme + 3);
    if (authority.find('/') != std::string_view::npos) return false;
    return !check(authority, origin).has_value();
  };
}

// A failure with a text, or without one (an empty message).
using Check = Result<void>;
Check fail(std::string text) { return make_error(std::move(text)); }

Check assertion_checks(const messages::Response& r, const Passkey& stored, const std::string& challenge, bool uv,
                       const std::filesystem::path& store, const std::string& token, const OwnOrigin& own) {
  if (r.mode != "get") return fail("expected a passkey signature, got " + text::debug_quote(r.mode));
  if (r.id != stored.id) return fail("a different passkey answered");
  auto key = base64url_decode(stored.public_key);
  if (!key) return key.error();
  if (!r.authenticator_data) return fail("no authenticator data");
  auto auth = base64url_decode(*r.authenticator_data);
  if (!auth) return auth.error();
  auto cd = base64url_decode(r.client_data);
  if (!cd) return cd.error();
  if (!r.signature) return fail("no signature");
  auto sig = base64url_decode(*r.signature);
  if (!sig) return sig.error();
  auto counter = passkey_assertion_check(bytes_of(*key), bytes_of(*auth), *cd, bytes_of(*sig), challenge, own);
  if (!counter) return counter.error();
  if (uv && (auth->size() < 33 || (static_cast<uint8_t>((*auth)[32]) & 0x04) == 0)) {
    return fail("this computer requires a passkey with Face ID, Touch ID or a PIN");
  }
  auto accepted = access_update_passkey_counter(store, token, *counter);
  if (!accepted) return accepted.error();
  if (!*accepted) return fail("the passkey's counter went backwards (a copied key?)");
  return {};
}

Check registration_checks(const messages::Response& r, const std::string& challenge, const std::filesystem::path& store,
                          const std::string& token, const OwnOrigin& own) {
  if (r.mode != "create") return fail("expected a new passkey, got " + text::debug_quote(r.mode));
  auto cd = base64url_decode(r.client_data);
  if (!cd) return cd.error();
  auto origin = passkey_client_data_check(*cd, "webauthn.create", challenge, own);
  if (!origin) return origin.error();
  if (!r.algorithm || *r.algorithm != -7) return fail("only ES256 passkeys are supported");
  if (!r.public_key) return fail("no public key");
  auto spki = base64url_decode(*r.public_key);
  if (!spki) return spki.error();
  auto point = p256_spki_point(bytes_of(*spki));
  if (!point) return fail("not a P-256 public key");
  if (!base64url_decode(r.id)) return fail("bad credential id");
  Passkey pk{r.id, base64::encode_url(*point), 0};
  auto attached = access_attach_passkey(store, token, pk);
  if (!attached) return attached.error();
  if (!*attached) return fail("");
  spdlog::info("passkey registered for a guest pass (origin {})", log_escape(*origin));
  return {};
}

std::string kind_word(ViewerKind kind) {
  switch (kind) {
    case ViewerKind::Tailnet: return "tailnet";
    case ViewerKind::Token: return "token";
    case ViewerKind::Guest: break;
  }
  return "guest";
}

}  // namespace

wt::Task<Result<std::optional<Admitted>>> admission_gates(wt::BidiStream& stream, SessionShared& shared,
                                                          const messages::client::Hello& hello, AdmitCore core) {
  using Out = std::optional<Admitted>;
  const SessionServices& services = *shared.services;
  wt::SendStream& send = stream.send;
  const std::string addr = core.addr;
  const auto* guest_pass = std::get_if<viewer_access::GuestPass>(&core.access);
  const bool tailnet_kind = std::holds_alternative<viewer_access::TailnetOwner>(core.access) ||
                            std::holds_alternative<viewer_access::TailnetGuest>(core.access);

  // A: the guest's own passkey.
  if (guest_pass && guest_pass->scope.passkey) {
    const std::string token = guest_pass->token;
    const auto store = core.store;
    auto found = access_find_pass(store, token);
    const std::optional<Passkey> stored = found ? found->passkey : std::nullopt;
    const bool uv = core.settings.posture_passkey_uv;
    auto challenge = random_secret_b64();
    Check outcome = Check();
    if (!challenge) {
      outcome = challenge.error();
    } else {
      messages::Challenge c;
      c.challenge = *challenge;
      c.uv = uv;
      if (stored) {
        c.mode = "get";
        c.credential = stored->id;
      } else {
        c.mode = "create";
        c.user = "Quelt guest (" + core.name + ")";
      }
      const ServerMsg ask = c;
      auto sent = co_await control_send(send, ask);
      if (!sent) co_return sent.error();
      auto answer = co_await passkey_answer_wait(stream.recv, services.timings.passkey_limit);
      if (auto* f = std::get_if<PasskeyFailed>(&answer)) {
        outcome = fail(f->error);
      } else if (std::holds_alternative<PasskeyDeclined>(answer)) {
        outcome = fail("");
      } else {
        const messages::Response r = std::get<PasskeyAnswered>(answer).response;
        const std::string ch = *challenge;
        const OwnOrigin own = own_origin(services);
        auto job1 = [r, stored, ch, uv, store, token, own] {
          return stored ? assertion_checks(r, *stored, ch, uv, store, token, own)
                        : registration_checks(r, ch, store, token, own);
        };
        outcome = co_await run_blocking_value(std::move(job1));
      }
    }
    if (!outcome) {
      if (!outcome.message().empty()) spdlog::warn("{}: passkey: {}", addr, log_escape(outcome.message()));
      auto r = denied(true, "passkey check failed",
                      "This link needs a passkey, and it didn't check out. Try again, or ask for a new link.",
                      "passkey required", false);
      auto done = co_await refuse(send, shared, core, std::move(r));
      if (!done) co_return done.error();
      co_return Out();
    }
  }

  // B: permissions, kind and the viewer's id.
  Admitted a;
  a.access = core.access;
  a.client_addr = addr;
  a.remote = core.bridged;
  a.let_in = core.let_in;
  a.policies = core.policies;
  a.access_store = core.store;
  a.acks = hello.acks;
  a.ua = hello.ua;
  a.sign_in_host = services.signin_host;
  const Scope* scope = viewer_access_scope(a.access);
  if (scope) {
    a.perms = Perms{!scope->view_only, scope->clipboard, scope->files, false};
  } else {
    a.perms = Perms{true, true, true, true};
  }
  if (!policy_on(a.policies, "files")) a.perms.files = false;
  if (!policy_on(a.policies, "clipboard")) a.perms.clipboard = false;
  a.terminal_allowed = policy_on(a.policies, "terminal") && !a.sign_in_host;
  if (a.sign_in_host) {
    a.perms.owner = false;
    a.perms.clipboard = false;
    a.perms.files = false;
  }
  a.guest = !a.perms.owner;
  std::string name = core.name;
  if (tailnet_kind) {
    auto asked = whois_ask(core);
    co_await std::move(asked);
    const auto& whois = *core.whois;
    if (whois) {
      if (auto machine = whois_machine_name(*whois)) name = *machine + " (" + name + ")";
    }
  }
  a.device = name;
  a.kind = tailnet_kind ? ViewerKind::Tailnet : guest_pass ? ViewerKind::Guest : ViewerKind::Token;
  a.viewer_id = viewer_id_next();
  a.info.device = name;
  a.info.id = a.viewer_id;
  a.info.since = filetime_now_precise();
  a.info.remote = core.bridged;
  a.info.addr = addr;
  a.info.kind = a.kind;
  if (guest_pass) {
    a.scope_words = scope_describe(guest_pass->scope);
  } else if (auto* tg = std::get_if<viewer_access::TailnetGuest>(&a.access)) {
    a.scope_words = tg->login + ", " + scope_describe(tg->scope);
  }
  core.name = name;  // refusals from here on name the machine too

  // C: device posture.
  {
    PostureRules rules = posture_rules(core.settings);
    if (!rules.os.empty() || !rules.tailnet_tags.empty() || rules.min_browser != 0) {
      DeviceFacts facts;
      facts.user_agent = hello.ua;
      auto tailnet = services.tailnet;
      if (!core.bridged && !test_mode_enabled() && tailnet) {
        auto lookup = tailscale::tailscale_owner_login(tailnet, addr);
        auto own = co_await std::move(lookup);
        if (tailscale::tailnet_address(addr)) {
          auto asked = whois_ask(core);
          co_await std::move(asked);
          const auto& whois = *core.whois;
          if (whois) facts.tailnet = posture_whois_facts(*whois, own);
        }
      }
      if (auto refused = posture_check(rules, facts)) {
        spdlog::warn("{}: refused by device posture: {}", addr, log_escape(*refused));
        auto r = denied(false, "posture: " + *refused, "Not allowed: " + *refused + ".", "device posture", false);
        auto done = co_await refuse(send, shared, core, std::move(r));
        if (!done) co_return done.error();
        co_return Out();
      }
    }
  }

  // D: asking the person at the computer.
  a.settings = core.settings;
  const bool scope_asks = scope != nullptr && scope->ask;
  const bool ask = !a.sign_in_host && !a.let_in &&
                   (a.settings.ask_everyone || (!a.perms.owner && (scope_asks || a.settings.ask_guests)));
  if (ask) {
    const ServerMsg wait = messages::server::Waiting{"Waiting for the person at this computer to let you in…"};
    auto sent = co_await control_send(send, wait);
    if (!sent) co_return sent.error();
    std::string who = viewer_describe(a.info, filetime_now_precise());
    if (auto cut = who.rfind(" · "); cut != std::string::npos) who.resize(cut);
    wt::Session conn = shared.conn;
    std::function<bool()> gone5 = [conn] { return conn.is_closed(); };
    auto outcome = co_await approval_wait(who, services.timings.approval_limit, gone5);
    if (outcome != ApprovalOutcome::Allowed) {
      std::string text = "The person at this computer didn't let you in.";
      bool ended = false;
      if (outcome == ApprovalOutcome::Denied && guest_pass) {
        const auto store = core.store;
        const std::string token = guest_pass->token;
        auto job6 = [store, token] { return access_revoke_refused_pass(store, token); };
        auto revoked = co_await run_blocking_value(std::move(job6));
        if (revoked) {
          text = "The person at this computer didn't let you in. To try again, ask them for a new link.";
          ended = true;
        } else {
          spdlog::warn("{}: couldn't revoke a refused guest's pass: {}", addr, log_escape(revoked.message()));
        }
      }
      auto r = denied(!a.perms.owner, "not allowed", text, "not allowed", ended);
      auto done = co_await refuse(send, shared, core, std::move(r));
      if (!done) co_return done.error();
      co_return Out();
    }
  }

  if (scope && scope->app) a.app_link = scope->app;
  a.connlog_entry.start = unix_time_s();
  a.connlog_entry.secs = 0;
  a.connlog_entry.device = a.device;
  a.connlog_entry.how = kind_word(a.kind);
  a.connlog_entry.remote = a.remote;
  a.connlog_entry.peer = addr;
  a.connlog_entry.detail = a.scope_words;
  co_return Out(std::move(a));
}

void admitted_enter(SessionShared& shared, const Admitted& a) {
  const SessionServices& services = *shared.services;
  if (a.app_link) {
    shared.app_gate.app_only.store(true);
    if (shared.bridge) standin::remote_peer_set_video(shared.bridge->bridge_id, false);
  }
  shared.perms.set(a.perms);
  if (a.acks) shared.acks.store(true);
  shared.admitted.store(true);
  if (shared.bridge) {
    standin::remote_peer_signal(shared.bridge->bridge_id);
  } else if (shared.conn.rtt() > std::chrono::milliseconds(40) && services.cap_slow_link) {
    services.cap_slow_link();
  }
  const std::string& addr = a.client_addr;
  if (std::holds_alternative<viewer_access::Token>(a.access)) {
    spdlog::info("{}: authenticated via token", addr);
  } else if (std::holds_alternative<viewer_access::TailnetOwner>(a.access)) {
    spdlog::info("{}: authenticated via tailnet identity", addr);
  } else if (auto* g = std::get_if<viewer_access::TailnetGuest>(&a.access)) {
    spdlog::info("{}: authenticated via tailnet identity {}, a guest ({})", addr, log_escape(g->login),
                 scope_describe(g->scope));
  } else if (auto* p = std::get_if<viewer_access::GuestPass>(&a.access)) {
    const uint64_t now = access_now();  // the store's clock, which decided the expiry
    spdlog::info("{}: authenticated via {} ({} left, {})", addr, p->issued ? "magic link" : "guest pass",
                 format_duration_words(p->expires > now ? p->expires - now : 0), scope_describe(p->scope));
  }
}

}  // namespace quelt::session
