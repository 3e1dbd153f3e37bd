// The steps of admission, shared by the runner (admission.cc), the ways in
// (admission_ways.cc) and the gates (admission_gates.cc); not for other users.
// Each step answers with a `Step`: admitted with an access, "try the next",
// or a refusal, which `viewer_admit` alone carries out.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "access/passes.h"
#include "directory/logins.h"
#include "session/admission.h"
#include "state/tailnet.h"

namespace quelt::session {

// The answer, and the close's reason, to a wrong sign-in past the limit.
inline constexpr std::string_view kTooManyAttemptsReason = "too many attempts";

// Who the viewer is, as far as the steps so far found out.
struct AdmitCore {
  std::string addr;
  std::string failure_page;  // where its wrong sign-ins count apart (SessionShared)
  bool bridged = false;
  std::string name;  // the display name; tailnet viewers get the machine's in front
  std::filesystem::path store;
  ManagedPolicies policies;
  Settings settings;  // as read when admission began
  ViewerAccess access;
  bool let_in = false;
  // The tailnet's answer about the address, once asked (`whois_ask`).
  std::optional<Result<TailnetWhois>> whois;
};

// Sessions now waiting for the owner's account-passkey approval.
uint64_t account_open_waiters();

namespace detail {

struct Refusal {
  bool counted = false;                // a failed sign-in of the address
  std::optional<std::string> connlog;  // the connection-log reason
  std::vector<messages::ServerMsg> msgs;
  std::string close;
};

// A way in found how the viewer gets in.
struct Admit {
  ViewerAccess access;
  bool let_in = false;   // the person or the owner's passkey approved it just now
  bool renewed = false;  // a presented pass that was renewed: the viewer is told
};
// Not this step's business: the next way in is tried, or the viewer passes the gate.
struct TryNext {};

using Step = std::variant<TryNext, Admit, Refusal>;

// One viewer's admission as its steps see it.
struct Admission {
  Admission(wt::BidiStream& stream, SessionShared& shared, const messages::client::Hello& hello, bool real_hello)
      : stream(stream), shared(shared), hello(hello), real_hello(real_hello) {}

  wt::BidiStream& stream;
  SessionShared& shared;
  const messages::client::Hello& hello;
  const bool real_hello;  // false: the first message was something else
  AdmitCore core;

  // What admission reads of files, read once on the blocking pool.
  std::string owner_token;
  std::optional<Scope> link_scope;      // of the presented link
  std::optional<FoundPass> pass_found;  // the presented pass, when valid
  // Its account's standing in the directory, when it is tied to one; an
  // error when the directory can't be read.
  std::optional<Result<directory::DirectoryStanding>> pass_standing;

  // Left by a way in for the later ones and the decision.
  bool tailscale_not_ready = false;  // the tailnet is starting: come back later
  bool expired_link = false;         // the presented link was used or expired

  Admitted admitted;  // filled by the gates
};

using AdmissionStep = wt::Task<Result<Step>> (*)(Admission&);

// The ways in, in the order they are tried.
wt::Task<Result<Step>> admit_by_owner_token(Admission& adm);
wt::Task<Result<Step>> admit_by_tailnet_identity(Admission& adm);
// Not a way in: refuses guest links and passes while policy has them off.
wt::Task<Result<Step>> guest_credentials_policy(Admission& adm);
wt::Task<Result<Step>> admit_by_device_pass(Admission& adm);
wt::Task<Result<Step>> admit_by_guest_link(Admission& adm);
wt::Task<Result<Step>> admit_by_account_passkey(Admission& adm);
wt::Task<Result<Step>> admit_by_nearby_ask(Admission& adm);

// The gates, in order: `TryNext` lets the viewer on to the next.
wt::Task<Result<Step>> gate_guest_passkey(Admission& adm);
wt::Task<Result<Step>> gate_rights(Admission& adm);
wt::Task<Result<Step>> gate_posture(Admission& adm);
wt::Task<Result<Step>> gate_persons_answer(Admission& adm);
// What an admitted viewer's record gets once every gate let it on.
void admitted_complete(Admission& adm);

Settings settings_now(const SessionServices& services);
bool policy_on(const ManagedPolicies& policies, std::string_view key);
wt::Task<void> pause(std::chrono::milliseconds d);
// The one refusal procedure: count, connection log, messages, pause, close.
wt::Task<Result<void>> refuse(wt::SendStream& send, SessionShared& shared, const AdmitCore& core, Refusal refusal);
// "waiting": the viewer is told someone is asked.
messages::ServerMsg waiting_message();
// Whether the viewer left, for a wait on the person at the computer.
std::function<bool()> viewer_gone(const SessionShared& shared);
Refusal denied(bool counted, std::string connlog, std::string text, std::string close, bool ended);
// Fills `core.whois` unless this admission asked before: `tailscale whois`
// runs once per admission, whoever needs the answer.
wt::Task<void> whois_ask(AdmitCore& core);

}  // namespace detail

}  // namespace quelt::session
