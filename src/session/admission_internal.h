// Shared by the two halves of admission (the ways in, then the gates); not
// for other users.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session/admission.h"
#include "state/tailnet.h"

namespace quelt::session {

// What the ways in found, handed to the gates.
struct AdmitCore {
  std::string addr;
  bool bridged = false;
  std::string name;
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

Settings settings_now(const SessionServices& services);
bool policy_on(const ManagedPolicies& policies, std::string_view key);
wt::Task<void> pause(std::chrono::milliseconds d);
// The one refusal procedure: count, connection log, messages, pause, close.
wt::Task<Result<void>> refuse(wt::SendStream& send, SessionShared& shared, const AdmitCore& core, Refusal r);
Refusal denied(bool counted, std::string connlog, std::string text, std::string close, bool ended);
// Fills `core.whois` unless this admission asked before: `tailscale whois`
// runs once per admission, whoever needs the answer.
wt::Task<void> whois_ask(AdmitCore& core);

}  // namespace detail

// The guest's passkey, permissions, posture and asking the person.
wt::Task<Result<std::optional<Admitted>>> admission_gates(wt::BidiStream& stream, SessionShared& shared,
                                                          const messages::client::Hello& hello, AdmitCore core);

}  // namespace quelt::session
