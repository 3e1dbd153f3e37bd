// The gates an admitted viewer passes, each one step of admission (see
// admission_internal.h), and the admitted state the session publishes.
#include <spdlog/spdlog.h>

#include <functional>

#include "access/passes.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "remote/registry.h"
#include "secrets/random.h"
#include "session/admission_internal.h"
#include "session/approval.h"
#include "session/blocking.h"
#include "session/control.h"
#include "session/host_viewers.h"
#include "session/passkey.h"
#include "session/server_state.h"
#include "state/posture.h"
#include "tailscale/owner.h"
#include "testmode/switch.h"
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

bool tailnet_kind(const ViewerAccess& access) {
  return std::holds_alternative<viewer_access::TailnetOwner>(access) ||
         std::holds_alternative<viewer_access::TailnetGuest>(access);
}

// What a guest's passkey is asked: to sign when one is registered on the
// pass, to be made otherwise.
ServerMsg passkey_challenge(const std::string& challenge, bool uv, const std::optional<Passkey>& stored,
                            const std::string& name) {
  messages::Challenge ask;
  ask.challenge = challenge;
  ask.uv = uv;
  if (stored) {
    ask.mode = "get";
    ask.credential = stored->id;
  } else {
    ask.mode = "create";
    ask.user = "Quelt guest (" + name + ")";
  }
  return ask;
}

// The guest's passkey answers a challenge and its answer is checked: the
// check's outcome (a failure with an empty text says nothing more), or an
// error when the control stream failed.
wt::Task<Result<Check>> passkey_proof(Admission& adm, const viewer_access::GuestPass& pass) {
  const SessionServices& services = *adm.shared.services;
  const std::string token = pass.token;
  const auto store = adm.core.store;
  auto found = access_find_pass(store, token);
  const std::optional<Passkey> stored = found ? found->passkey : std::nullopt;
  const bool uv = adm.core.settings.posture_passkey_uv;
  auto challenge = random_secret_b64();
  if (!challenge) co_return Check(challenge.error());
  const ServerMsg ask = passkey_challenge(*challenge, uv, stored, adm.core.name);
  if (auto sent = co_await control_send(adm.stream.send, ask); !sent) co_return sent.error();
  auto answer = co_await passkey_answer_wait(adm.stream.recv, services.timings.passkey_limit);
  if (auto* failed = std::get_if<PasskeyFailed>(&answer)) co_return fail(failed->error);
  if (std::holds_alternative<PasskeyDeclined>(answer)) co_return fail("");
  auto check = [response = std::get<PasskeyAnswered>(answer).response, stored, challenge = *challenge, uv, store, token,
                own = own_origin(services)] {
    return stored ? assertion_checks(response, *stored, challenge, uv, store, token, own)
                  : registration_checks(response, challenge, store, token, own);
  };
  auto checked = co_await run_blocking_value(std::move(check));
  co_return checked;
}

// Permissions from the access, under managed policy and the sign-in host.
Perms perms_of(const ViewerAccess& access, const ManagedPolicies& policies, bool sign_in_host) {
  Perms perms{true, true, true, true};
  if (const Scope* scope = viewer_access_scope(access))
    perms = Perms{!scope->view_only, scope->clipboard, scope->files, false};
  if (!policy_on(policies, "files")) perms.files = false;
  if (!policy_on(policies, "clipboard")) perms.clipboard = false;
  if (sign_in_host) {
    perms.owner = false;
    perms.clipboard = false;
    perms.files = false;
  }
  return perms;
}

// A tailnet viewer's display name gets its machine's name in front.
wt::Task<void> name_the_machine(AdmitCore& core) {
  auto asked = whois_ask(core);
  co_await std::move(asked);
  const auto& whois = *core.whois;
  if (!whois) co_return;
  if (auto machine = whois_machine_name(*whois)) core.name = *machine + " (" + core.name + ")";
}

// For logs and the connection log: a guest's scope, a tailnet guest's login too.
std::string scope_words_of(const ViewerAccess& access) {
  if (auto* pass = std::get_if<viewer_access::GuestPass>(&access)) return scope_describe(pass->scope);
  if (auto* guest = std::get_if<viewer_access::TailnetGuest>(&access))
    return guest->login + ", " + scope_describe(guest->scope);
  return {};
}

// What the tailnet says about the device, for posture; nothing for a bridged
// session, in test mode or without the tailnet.
wt::Task<DeviceFacts> device_facts(Admission& adm) {
  AdmitCore& core = adm.core;
  DeviceFacts facts;
  facts.user_agent = adm.hello.ua;
  auto tailnet = adm.shared.services->tailnet;
  if (core.bridged || test_mode_enabled() || !tailnet) co_return facts;
  auto lookup = tailscale::tailscale_owner_login(tailnet, core.addr);
  auto own = co_await std::move(lookup);
  if (!tailscale::tailnet_address(core.addr)) co_return facts;
  auto asked = whois_ask(core);
  co_await std::move(asked);
  const auto& whois = *core.whois;
  if (whois) facts.tailnet = posture_whois_facts(*whois, own);
  co_return facts;
}

// A guest the person turned away loses its pass; false when that failed.
wt::Task<bool> refused_pass_revoked(const AdmitCore& core, const std::string& token) {
  auto revoke = [store = core.store, token] { return access_revoke_refused_pass(store, token); };
  auto revoked = co_await run_blocking_value(std::move(revoke));
  if (!revoked)
    spdlog::warn("{}: couldn't revoke a refused guest's pass: {}", core.addr, log_escape(revoked.message()));
  co_return revoked.ok();
}

}  // namespace

namespace detail {

// The guest's own passkey, when its grant asks for one.
wt::Task<Result<Step>> gate_guest_passkey(Admission& adm) {
  const auto* pass = std::get_if<viewer_access::GuestPass>(&adm.core.access);
  if (!pass || !pass->scope.passkey) co_return TryNext{};
  auto proving = passkey_proof(adm, *pass);
  auto proof = co_await std::move(proving);
  if (!proof) co_return proof.error();
  if (*proof) co_return TryNext{};
  if (!proof->message().empty()) spdlog::warn("{}: passkey: {}", adm.core.addr, log_escape(proof->message()));
  co_return denied(true, "passkey check failed",
                   "This link needs a passkey, and it didn't check out. Try again, or ask for a new link.",
                   "passkey required", false);
}

// Permissions, kind and the viewer's id: the admitted record takes shape.
wt::Task<Result<Step>> gate_rights(Admission& adm) {
  AdmitCore& core = adm.core;
  const bool tailnet = tailnet_kind(core.access);
  if (tailnet) {
    auto naming = name_the_machine(core);  // refusals from here on name the machine too
    co_await std::move(naming);
  }
  const bool guest_pass = std::holds_alternative<viewer_access::GuestPass>(core.access);
  const ViewerKind kind = tailnet ? ViewerKind::Tailnet : guest_pass ? ViewerKind::Guest : ViewerKind::Token;
  const bool sign_in_host = adm.shared.services->signin_host;
  const Perms perms = perms_of(core.access, core.policies, sign_in_host);
  const uint64_t viewer_id = viewer_id_next();
  adm.admitted = Admitted{
      .kind = kind,
      .device = core.name,
      .perms = perms,
      .access = core.access,
      .client_addr = core.addr,
      .remote = core.bridged,
      .let_in = core.let_in,
      .guest = !perms.owner,
      .sign_in_host = sign_in_host,
      .terminal_allowed = policy_on(core.policies, "terminal") && !sign_in_host,
      .viewer_id = viewer_id,
      .info = ViewerInfo{core.name, viewer_id, filetime_now(), core.bridged, core.addr, kind},
      .scope_words = scope_words_of(core.access),
      .policies = core.policies,
      .access_store = core.store,
      .acks = adm.hello.acks,
      .ua = adm.hello.ua,
  };
  co_return TryNext{};
}

// Device posture, when the settings ask for any.
wt::Task<Result<Step>> gate_posture(Admission& adm) {
  const PostureRules rules = posture_rules(adm.core.settings);
  if (rules.os.empty() && rules.tailnet_tags.empty() && rules.min_browser == 0) co_return TryNext{};
  auto finding = device_facts(adm);
  const DeviceFacts facts = co_await std::move(finding);
  auto refused = posture_check(rules, facts);
  if (!refused) co_return TryNext{};
  spdlog::warn("{}: refused by device posture: {}", adm.core.addr, log_escape(*refused));
  co_return denied(false, "posture: " + *refused, "Not allowed: " + *refused + ".", "device posture", false);
}

// The person at the computer, when the settings or the grant ask for them.
wt::Task<Result<Step>> gate_persons_answer(Admission& adm) {
  Admitted& admitted = adm.admitted;
  admitted.settings = adm.core.settings;
  const Settings& settings = admitted.settings;
  const Scope* scope = viewer_access_scope(admitted.access);
  const bool scope_asks = scope != nullptr && scope->ask;
  const bool owner = admitted.perms.owner;
  const bool ask = !admitted.sign_in_host && !admitted.let_in &&
                   (settings.ask_everyone || (!owner && (scope_asks || settings.ask_guests)));
  if (!ask) co_return TryNext{};
  const ServerMsg wait = waiting_message();
  if (auto sent = co_await control_send(adm.stream.send, wait); !sent) co_return sent.error();
  std::string who = viewer_describe(admitted.info, filetime_now());
  if (auto cut = who.rfind(" · "); cut != std::string::npos) who.resize(cut);
  std::function<bool()> gone = viewer_gone(adm.shared);
  auto outcome =
      co_await approval_wait(adm.shared.services->viewers->approvals, who, adm.shared.services->timings.approval_limit,
                             gone, adm.shared.services->push.get());
  if (outcome == ApprovalOutcome::Allowed) co_return TryNext{};
  bool ended = false;
  const auto* pass = std::get_if<viewer_access::GuestPass>(&admitted.access);
  if (outcome == ApprovalOutcome::Denied && pass) {
    auto revoking = refused_pass_revoked(adm.core, pass->token);
    ended = co_await std::move(revoking);
  }
  const std::string text = ended
                               ? "The person at this computer didn't let you in. To try again, ask them for a new link."
                               : "The person at this computer didn't let you in.";
  co_return denied(!owner, "not allowed", text, "not allowed", ended);
}

void admitted_complete(Admission& adm) {
  Admitted& admitted = adm.admitted;
  const Scope* scope = viewer_access_scope(admitted.access);
  if (scope && scope->app) admitted.app_link = scope->app;
  ConnectionEntry& entry = admitted.connlog_entry;
  entry.start = unix_time_s();
  entry.secs = 0;
  entry.device = admitted.device;
  entry.how = kind_word(admitted.kind);
  entry.remote = admitted.remote;
  entry.peer = admitted.client_addr;
  entry.detail = admitted.scope_words;
}

}  // namespace detail

void admitted_enter(SessionShared& shared, const Admitted& admitted) {
  const SessionServices& services = *shared.services;
  if (admitted.app_link) {
    shared.app_gate.app_only.store(true);
    if (shared.bridge) remote::remote_peer_set_video(shared.bridge->bridge_id, false);
  }
  shared.perms.set(admitted.perms);
  if (admitted.acks) shared.acks.store(true);
  shared.admitted.store(true);
  if (shared.bridge) {
    remote::remote_peer_signal(shared.bridge->bridge_id);
  } else if (shared.conn.rtt() > std::chrono::milliseconds(40) && services.cap_slow_link) {
    services.cap_slow_link();
  }
  const std::string& addr = admitted.client_addr;
  if (std::holds_alternative<viewer_access::Token>(admitted.access)) {
    spdlog::info("{}: authenticated via token", addr);
  } else if (std::holds_alternative<viewer_access::TailnetOwner>(admitted.access)) {
    spdlog::info("{}: authenticated via tailnet identity", addr);
  } else if (auto* guest = std::get_if<viewer_access::TailnetGuest>(&admitted.access)) {
    spdlog::info("{}: authenticated via tailnet identity {}, a guest ({})", addr, log_escape(guest->login),
                 scope_describe(guest->scope));
  } else if (auto* pass = std::get_if<viewer_access::GuestPass>(&admitted.access)) {
    const uint64_t now = access_now();  // the store's clock, which decided the expiry
    spdlog::info("{}: authenticated via {} ({} left, {})", addr, pass->issued ? "magic link" : "guest pass",
                 format_duration_words(pass->expires > now ? pass->expires - now : 0), scope_describe(pass->scope));
  }
}

}  // namespace quelt::session
