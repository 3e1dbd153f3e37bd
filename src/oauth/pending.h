// The in-memory state of a sign-in: requests waiting for the owner, recent
// denials, and the single-use codes a decided request turns into. Each table
// has its own lock; nothing is saved, so a restart forgets every sign-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/job_worker.h"
#include "oauth/assertion.h"
#include "oauth/clients.h"
#include "oauth/documents.h"
#include "oauth/limits.h"
#include "push/deliver.h"
#include "tailscale/identity.h"

namespace quelt::computer {
struct QuestionBoard;  // computer/questions.h
}

namespace quelt::oauth {

using Clock = std::chrono::steady_clock;

struct AuthorizationDecision {
  bool approved = false;
  std::string approved_by;  // approved only
};

struct PendingAuthorization {
  ResolvedClient client;  // its domain is the display domain
  std::string redirect_uri;
  std::string code_challenge;
  std::vector<std::string> scopes;
  std::string cookie_hash;
  std::string number;
  std::string issuer;
  std::string question;
  std::optional<std::string> state;
  std::optional<std::vector<std::string>> apps;
  std::optional<AuthorizationDecision> decision;
  Clock::time_point created;
  Clock::time_point last_seen;
};

struct IssuedCode {
  PendingAuthorization request;
  std::optional<std::string> grant_id;
  uint64_t expires = 0;
  bool used = false;
  bool reused = false;
};

inline constexpr auto kUndecidedStale = std::chrono::seconds(45);
inline constexpr auto kRequestStale = std::chrono::seconds(660);
inline constexpr auto kRequestTooOld = std::chrono::seconds(600);
inline constexpr auto kDenialHold = std::chrono::seconds(600);
inline constexpr size_t kUndecidedLimit = 5;
inline constexpr uint64_t kCodeSecs = 60;
inline constexpr uint64_t kCodeRememberedSecs = 600;

// A reading earlier than `since` counts as no time at all.
inline Clock::duration elapsed(Clock::time_point since, Clock::time_point now) {
  return now > since ? now - since : Clock::duration::zero();
}

class PendingTable {
 public:
  // Withdraws the owner's question of a request that leaves the table.
  explicit PendingTable(std::function<void(const std::string&)> drop_question);

  // False when five undecided requests wait and the browser is not on an
  // owner device. A client's older undecided requests are replaced.
  bool insert(const std::string& id, bool from_owner_device, PendingAuthorization request, Clock::time_point now);
  // The first decision wins.
  void decide(const std::string& id, AuthorizationDecision decision, Clock::time_point now);
  std::optional<PendingAuthorization> get(const std::string& id, Clock::time_point now);
  void touch(const std::string& id, Clock::time_point now);
  void remove(const std::string& id, Clock::time_point now);
  // The decided request, taken out; none while missing or undecided.
  std::optional<PendingAuthorization> take_decided(const std::string& id, Clock::time_point now);

 private:
  void drop_stale(Clock::time_point now, std::vector<std::string>& questions);
  void finish(std::vector<std::string>& questions);
  std::function<void(const std::string&)> drop_question_;
  std::mutex mu_;
  std::map<std::string, PendingAuthorization> requests_;
};

class DenialTable {
 public:
  void record(const std::string& client_id, Clock::time_point now);
  bool recent(const std::string& key, Clock::time_point now);

 private:
  std::mutex mu_;
  std::map<std::string, Clock::time_point> denied_;
};

class CodeTable {
 public:
  // The code text; kept only as its hash.
  std::string issue(PendingAuthorization request, uint64_t now_s);
  // A copy of the entry as it was, after marking it used (and reused when it
  // was used before); none for an unknown or forgotten code.
  std::optional<IssuedCode> redeem(const std::string& code_key, uint64_t now_s);
  enum class Attach { kReused, kNotReused, kNotFound };
  Attach attach_grant(const std::string& code_key, const std::string& grant_id, uint64_t now_s);

 private:
  void clean(uint64_t now_s);
  std::mutex mu_;
  std::map<std::string, IssuedCode> codes_;
};

// Whether a notice is due: at most one per `every`.
class NoticeSpacing {
 public:
  bool due(Clock::time_point now, Clock::duration every);

 private:
  std::mutex mu_;
  std::optional<Clock::time_point> last_;
};

// One host's sign-ins: its tables, the limits and caches of what anyone may
// make it do, the board its consent questions go on (the agents'), who its
// owner is and the way to the owner's devices. Two hosts' sign-ins know
// nothing of each other.
struct SignIns {
  explicit SignIns(std::shared_ptr<computer::QuestionBoard> questions, tailscale::IdentityContext identity = {},
                   std::shared_ptr<const push::PushSender> push = std::make_shared<push::PushSender>());

  std::shared_ptr<computer::QuestionBoard> questions;  // never null
  // Whose devices approve at once; none: no device is the owner's.
  tailscale::IdentityContext identity;
  std::shared_ptr<const push::PushSender> push;  // never null
  PendingTable pending;
  DenialTable denials;
  CodeTable codes;
  // Registrations, sign-ins and outside fetches per calendar minute.
  RateTable rates;
  // Clients' metadata documents by client id, and key sets by URL.
  DocumentCache client_documents;
  DocumentCache fetched_documents;
  ReplayTable replay;  // client assertions' `jti`s
  // The owner told of agents asking to be installed.
  NoticeSpacing install_notices;
  // Where the sign-in routes run (on_worker) and the consents wait for the
  // owner, each up to ten minutes, a stale one freeing its place first.
  // Last, so that they end before what their jobs use.
  JobWorker requests{"quelt-oauth", 4, 64};
  JobWorker consents{"quelt-consent", 8, 8};
};

// The redirect URL of a decided request, taken out of the table: a code, or
// the error "access_denied", with `state` and `iss`.
std::optional<std::string> authorization_code_issue(SignIns& sign_ins, const std::string& id);

// The request of a browser holding its consent cookie.
std::optional<PendingAuthorization> consent_request_lookup(SignIns& sign_ins, const web::Request& request,
                                                           const std::string& id);

}  // namespace quelt::oauth
