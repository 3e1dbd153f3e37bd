#include "oauth/pending.h"

#include "base/clock.h"
#include "computer/questions.h"
#include "oauth/http.h"
#include "secrets/digest.h"
#include "secrets/random.h"

namespace quelt::oauth {

PendingTable::PendingTable(std::function<void(const std::string&)> drop_question)
    : drop_question_(std::move(drop_question)) {}

void PendingTable::drop_stale(Clock::time_point now, std::vector<std::string>& questions) {
  std::erase_if(requests_, [&](const auto& entry) {
    const PendingAuthorization& r = entry.second;
    const bool stale =
        elapsed(r.created, now) > kRequestStale || (!r.decision && elapsed(r.last_seen, now) > kUndecidedStale);
    if (stale) questions.push_back(r.question);
    return stale;
  });
}

// Questions are withdrawn after the lock is released: the agent state's lock
// is never taken inside this one.
void PendingTable::finish(std::vector<std::string>& questions) {
  if (!drop_question_) return;
  for (const auto& q : questions) drop_question_(q);
}

bool PendingTable::insert(const std::string& id, bool from_owner_device, PendingAuthorization request,
                          Clock::time_point now) {
  std::vector<std::string> questions;
  bool added = false;
  {
    std::lock_guard lock(mu_);
    drop_stale(now, questions);
    std::erase_if(requests_, [&](const auto& entry) {
      const bool same = !entry.second.decision && entry.second.client.id == request.client.id;
      if (same) questions.push_back(entry.second.question);
      return same;
    });
    size_t waiting = 0;
    for (const auto& [_, r] : requests_) waiting += r.decision ? 0 : 1;
    if (from_owner_device || waiting < kUndecidedLimit) {
      requests_[id] = std::move(request);
      added = true;
    }
  }
  finish(questions);
  return added;
}

void PendingTable::decide(const std::string& id, AuthorizationDecision decision, Clock::time_point now) {
  std::vector<std::string> questions;
  {
    std::lock_guard lock(mu_);
    drop_stale(now, questions);
    if (auto it = requests_.find(id); it != requests_.end() && !it->second.decision) {
      it->second.decision = std::move(decision);
    }
  }
  finish(questions);
}

std::optional<PendingAuthorization> PendingTable::get(const std::string& id, Clock::time_point now) {
  std::vector<std::string> questions;
  std::optional<PendingAuthorization> out;
  {
    std::lock_guard lock(mu_);
    drop_stale(now, questions);
    if (auto it = requests_.find(id); it != requests_.end()) out = it->second;
  }
  finish(questions);
  return out;
}

void PendingTable::touch(const std::string& id, Clock::time_point now) {
  std::vector<std::string> questions;
  {
    std::lock_guard lock(mu_);
    drop_stale(now, questions);
    if (auto it = requests_.find(id); it != requests_.end()) it->second.last_seen = now;
  }
  finish(questions);
}

void PendingTable::remove(const std::string& id, Clock::time_point now) {
  std::vector<std::string> questions;
  {
    std::lock_guard lock(mu_);
    drop_stale(now, questions);
    requests_.erase(id);
  }
  finish(questions);
}

std::optional<PendingAuthorization> PendingTable::take_decided(const std::string& id, Clock::time_point now) {
  std::vector<std::string> questions;
  std::optional<PendingAuthorization> out;
  {
    std::lock_guard lock(mu_);
    drop_stale(now, questions);
    if (auto it = requests_.find(id); it != requests_.end() && it->second.decision) {
      out = std::move(it->second);
      requests_.erase(it);
    }
  }
  if (out) questions.push_back(out->question);
  finish(questions);
  return out;
}

void DenialTable::record(const std::string& client_id, Clock::time_point now) {
  std::lock_guard lock(mu_);
  denied_[client_id] = now;
  denied_["*"] = now;
}

bool DenialTable::recent(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::erase_if(denied_, [&](const auto& entry) { return entry.second <= now && now - entry.second >= kDenialHold; });
  return denied_.contains(key);
}

void CodeTable::clean(uint64_t now_s) {
  std::erase_if(codes_, [&](const auto& entry) { return entry.second.expires + kCodeRememberedSecs <= now_s; });
}

std::string CodeTable::issue(PendingAuthorization request, uint64_t now_s) {
  std::string code = random_token("qtcode_");
  std::lock_guard lock(mu_);
  clean(now_s);
  codes_[sha256_b64url(code)] = IssuedCode{std::move(request), std::nullopt, now_s + kCodeSecs, false, false};
  return code;
}

std::optional<IssuedCode> CodeTable::redeem(const std::string& code_key, uint64_t now_s) {
  std::lock_guard lock(mu_);
  clean(now_s);
  auto it = codes_.find(code_key);
  if (it == codes_.end()) return std::nullopt;
  IssuedCode before = it->second;
  if (it->second.used) it->second.reused = true;
  it->second.used = true;
  return before;
}

CodeTable::Attach CodeTable::attach_grant(const std::string& code_key, const std::string& grant_id, uint64_t now_s) {
  std::lock_guard lock(mu_);
  clean(now_s);
  auto it = codes_.find(code_key);
  if (it == codes_.end()) return Attach::kNotFound;
  it->second.grant_id = grant_id;
  return it->second.reused ? Attach::kReused : Attach::kNotReused;
}

bool NoticeSpacing::due(Clock::time_point now, Clock::duration every) {
  std::lock_guard lock(mu_);
  if (last_ && elapsed(*last_, now) < every) return false;
  last_ = now;
  return true;
}

SignIns::SignIns(std::shared_ptr<computer::QuestionBoard> board, tailscale::IdentityContext owner,
                 std::shared_ptr<const push::PushSender> sender)
    : questions(std::move(board)),
      identity(std::move(owner)),
      push(std::move(sender)),
      pending([questions = questions](const std::string& question) {
        computer::agent_questions_drop_text(*questions, question);
      }) {}

std::optional<std::string> authorization_code_issue(SignIns& sign_ins, const std::string& id) {
  auto request = sign_ins.pending.take_decided(id, Clock::now());
  if (!request) return std::nullopt;
  const std::string state = request->state.value_or("");
  if (!request->decision->approved) {
    return url_append_params(request->redirect_uri,
                             {{"error", "access_denied"}, {"state", state}, {"iss", request->issuer}});
  }
  std::string redirect = request->redirect_uri;
  std::string issuer = request->issuer;
  const std::string code = sign_ins.codes.issue(std::move(*request), unix_time_s());
  return url_append_params(std::move(redirect), {{"code", code}, {"state", state}, {"iss", issuer}});
}

std::optional<PendingAuthorization> consent_request_lookup(SignIns& sign_ins, const web::Request& request,
                                                           const std::string& id) {
  auto cookie = cookie_value(request, "quelt_consent_" + id);
  if (!cookie) return std::nullopt;
  auto pending = sign_ins.pending.get(id, Clock::now());
  if (!pending || !constant_time_equal(sha256_b64url(*cookie), pending->cookie_hash)) return std::nullopt;
  return pending;
}

}  // namespace quelt::oauth
