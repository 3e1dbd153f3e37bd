#include "computer/questions.h"

#include <spdlog/spdlog.h>

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/thread_owner.h"
#include "computer/gate.h"
#include "computer/summary.h"
#include "secrets/random.h"
#include "state/host_messages.h"
#include "testmode/switch.h"

namespace quelt::computer {

class AnswerSlot {
 public:
  void send(AgentAnswer a) {
    std::lock_guard lock(mu_);
    if (closed_ || answer_) return;
    answer_ = std::move(a);
    cv_.notify_all();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  std::optional<AgentAnswer> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return answer_ || closed_; });
    return answer_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<AgentAnswer> answer_;
  bool closed_ = false;
};

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kConsentQuietMs = 10000;
constexpr size_t kQuestionChars = 500;
constexpr size_t kPendingPerActor = 3;
constexpr auto kAnswerWindow = 1800s;
constexpr auto kKeptAfterFiling = 3600s;
constexpr auto kDefaultActionWait = 1801s;
constexpr auto kLedgerPoll = 200ms;

struct Question {
  std::string kind;
  std::string text;
  std::optional<std::vector<std::string>> choices;
  std::shared_ptr<AnswerSlot> slot;
};

// A consent text up to its list of numbers.
std::string_view before_numbers(std::string_view text) {
  const size_t at = text.rfind(" [");
  return at == std::string_view::npos ? text : text.substr(0, at);
}

void answered(uint64_t id) { host_messages_send(messages::server::AgentAnswered{id}); }

uint64_t question_id() {
  std::array<unsigned char, 8> bytes{};
  if (auto filled = fill_random(bytes); !filled) {
    spdlog::critical("agent: no random source: {}", filled.error().message);
    std::abort();
  }
  uint64_t v = 0;
  for (unsigned char b : bytes) v = (v << 8) | b;
  v >>= 12;
  return v == 0 ? 1 : v;
}

// Outcome in the ledger: none while pending; then an answer, or none inside
// for no answer.
struct LedgerEntry {
  std::string actor;
  std::string text;
  std::string kind;
  std::optional<std::optional<AgentAnswer>> outcome;
  Clock::time_point expiry;
  uint32_t waiters = 0;
};

void prune_locked(std::map<uint64_t, LedgerEntry>& ledger, Clock::time_point now) {
  std::erase_if(ledger, [&](const auto& kv) { return kv.second.expiry <= now; });
}

Json answer_reply(const std::string& kind, const AgentAnswer& a) {
  const Json note = a.note ? Json(*a.note) : Json(nullptr);
  if (kind == "confirm") return Json{{"kind", kind}, {"approved", a.yes}, {"note", note}};
  return Json{{"kind", kind}, {"done", a.yes}, {"note", note}};
}

}  // namespace

struct QuestionBoard::Held {
  mutable std::mutex questions_mu;
  std::map<uint64_t, Question> questions;
  std::mutex ledger_mu;
  std::map<uint64_t, LedgerEntry> ledger;
};

QuestionBoard::QuestionBoard() : QuestionBoard(agent_status_path()) {}
QuestionBoard::QuestionBoard(std::filesystem::path status_file)
    : status(std::move(status_file)), held(std::make_unique<Held>()) {}
QuestionBoard::~QuestionBoard() = default;

uint64_t agent_random_id() { return question_id(); }

AskTexts agent_ask_texts(std::string_view kind, std::string_view text) {
  if (kind == "consent") {
    std::string_view head = before_numbers(text);
    constexpr std::string_view kTap = " Tap the number if its sign-in page shows it.";
    std::string_view pushed = head;
    while (pushed.ends_with(kTap)) pushed.remove_suffix(kTap.size());
    return {"An agent asks to use this computer", std::string(head) + " Answer in Quelt › AI agents, or in a viewer.",
            std::string(pushed) + " Open Quelt and tap the number its sign-in page shows."};
  }
  const std::string title = kind == "help" ? "An agent needs your help" : "An agent asks before it acts";
  return {title, std::string(text), std::string(text)};
}

Asked agent_ask(QuestionBoard& board, std::string kind, std::string text,
                std::optional<std::vector<std::string>> choices) {
  QuestionBoard::Held& h = *board.held;
  auto slot = std::make_shared<AnswerSlot>();
  uint64_t id = 0;
  std::shared_ptr<AnswerSlot> replaced;
  {
    std::lock_guard lock(h.questions_mu);
    id = question_id();
    if (auto it = h.questions.find(id); it != h.questions.end()) replaced = it->second.slot;
    h.questions[id] = Question{kind, text, choices, slot};
  }
  if (replaced) replaced->close();
  spdlog::info("agent: asks ({}) {}", kind, text);
  nlohmann::ordered_json record{{"ask", kind}, {"text", text}, {"choices", nullptr}};
  if (choices) record["choices"] = *choices;
  testmode_record("agent", std::move(record));
  const AskTexts told = agent_ask_texts(kind, text);
  // Only a confirm is answered from the notification itself.
  const bool buttons = kind == "confirm";
  host_messages_send(messages::server::AgentAsk{id, std::move(kind), std::move(text), std::move(choices)});
  if (board.toast) board.toast(told.title, told.toast);
  if (board.push) {
    board.push({told.title, told.push, "agent-" + std::to_string(id), true,
                buttons ? std::optional<uint64_t>(id) : std::nullopt});
  }
  return {id, std::move(slot)};
}

void agent_answer(QuestionBoard& board, uint64_t id, AgentAnswer answer, bool from_screen) {
  QuestionBoard::Held& h = *board.held;
  bool consent = false;
  {
    std::lock_guard lock(h.questions_mu);
    auto it = h.questions.find(id);
    consent = it != h.questions.end() && it->second.kind == "consent";
  }
  if (consent && answer.yes) {
    std::optional<std::string> reason;
    const uint64_t now = unix_time_ms(), last = board.last_act_ms.load();
    if (from_screen && (now < last ? 0 : now - last) < kConsentQuietMs) {
      reason = "it came from this computer's own screen while an agent was working";
    } else if (guest_connected(board)) {
      reason = "a guest is connected";
    }
    if (reason) {
      spdlog::warn("agent: consent {} denied: {}", id, *reason);
      if (board.push) {
        board.push({"An agent's request was denied", "Approving it was refused because " + *reason + ". Try again.",
                    "agent-consent", false, std::nullopt});
      }
      answer = AgentAnswer{std::nullopt, false};
    }
  }
  Question q;
  {
    std::lock_guard lock(h.questions_mu);
    auto it = h.questions.find(id);
    if (it == h.questions.end()) return;
    q = std::move(it->second);
    h.questions.erase(it);
  }
  spdlog::info("agent: question {} answered ({})", id, answer.yes ? "yes/done" : "no");
  q.slot->send(std::move(answer));
  answered(id);
}

std::optional<AgentAnswer> agent_question_wait(QuestionBoard& board, std::chrono::milliseconds timeout, uint64_t id,
                                               const std::shared_ptr<AnswerSlot>& slot) {
  QuestionBoard::Held& h = *board.held;
  if (auto a = slot->wait_until(Clock::now() + timeout)) return a;
  {
    std::lock_guard lock(h.questions_mu);
    h.questions.erase(id);
  }
  slot->close();
  answered(id);
  return std::nullopt;
}

std::vector<messages::server::AgentAsk> agent_questions_list(const QuestionBoard& board) {
  const QuestionBoard::Held& h = *board.held;
  std::lock_guard lock(h.questions_mu);
  std::vector<messages::server::AgentAsk> out;
  for (const auto& [id, q] : h.questions) out.push_back({id, q.kind, q.text, q.choices});
  return out;
}

Json agent_questions_json(const QuestionBoard& board) {
  Json out = Json::array();
  for (const auto& q : agent_questions_list(board)) {
    out.push_back(Json{
        {"id", q.id}, {"kind", q.kind}, {"text", q.text}, {"choices", q.choices ? Json(*q.choices) : Json(nullptr)}});
  }
  return out;
}

void agent_questions_drop_text(QuestionBoard& board, const std::string& text) {
  QuestionBoard::Held& h = *board.held;
  std::vector<std::pair<uint64_t, std::shared_ptr<AnswerSlot>>> dropped;
  {
    std::lock_guard lock(h.questions_mu);
    for (auto it = h.questions.begin(); it != h.questions.end();) {
      if (it->second.text != text) {
        ++it;
        continue;
      }
      dropped.emplace_back(it->first, it->second.slot);
      it = h.questions.erase(it);
    }
  }
  for (auto& [id, slot] : dropped) {
    slot->close();
    answered(id);
  }
}

bool guest_connected(const QuestionBoard& board) { return board.guest_check && board.guest_check(); }

std::optional<AgentFlags> agent_status_op(QuestionBoard& board, std::string_view op) {
  // Resuming or allowing lets grants held at their hourly limit go on at
  // once: the budgets see the store's count of releases change.
  auto flags = board.status.set(op);
  if (!flags) return flags;
  // Whoever asked (a viewer, the app over the pipe): one record of it.
  testmode_record("agent", {{"op", std::string(op)}});
  if (op != "stop") return flags;
  QuestionBoard::Held& h = *board.held;
  std::vector<std::pair<uint64_t, std::shared_ptr<AnswerSlot>>> stopped;
  {
    std::lock_guard lock(h.questions_mu);
    for (auto it = h.questions.begin(); it != h.questions.end();) {
      if (it->second.kind == "consent") {
        ++it;
        continue;
      }
      stopped.emplace_back(it->first, it->second.slot);
      it = h.questions.erase(it);
    }
  }
  for (auto& [id, slot] : stopped) {
    slot->send(AgentAnswer{"stopped by the user", false});
    answered(id);
  }
  return flags;
}

void agent_answer_file(QuestionBoard& board, std::optional<AgentAnswer> outcome, uint64_t id) {
  QuestionBoard::Held& h = *board.held;
  std::lock_guard lock(h.ledger_mu);
  prune_locked(h.ledger, Clock::now());
  auto it = h.ledger.find(id);
  if (it == h.ledger.end()) return;
  it->second.outcome = std::move(outcome);
  it->second.expiry = Clock::now() + kKeptAfterFiling;
}

bool agent_question_is_of(QuestionBoard& board, uint64_t id, const std::string& actor) {
  QuestionBoard::Held& h = *board.held;
  std::lock_guard lock(h.ledger_mu);
  prune_locked(h.ledger, Clock::now());
  auto it = h.ledger.find(id);
  return it != h.ledger.end() && it->second.actor == actor;
}

Outcome agent_question_action(AgentServices& s, const AgentCall& call, std::string kind, const std::string& text,
                              std::optional<std::chrono::milliseconds> wait) {
  if (auto gate = agent_pause_gate(s, call, true); !gate) return gate.error();
  std::string asked = first_chars(text, kQuestionChars);
  if (call.grant_id) asked = call.client_name.value_or("") + " (" + call.client_id.value_or("") + "): " + asked;
  const std::string actor = agent_actor_name(call);
  QuestionBoard::Held& h = *s.questions->held;
  std::optional<uint64_t> id;
  {
    std::lock_guard lock(h.ledger_mu);
    prune_locked(h.ledger, Clock::now());
    size_t pending = 0;
    for (const auto& [key, e] : h.ledger) {
      if (e.actor != actor || e.outcome) continue;
      ++pending;
      if (e.kind == kind && e.text == asked) id = key;
    }
    if (!id && pending >= kPendingPerActor) {
      return make_error(std::to_string(pending) +
                        " of your questions are still waiting for the person; collect their answers with "
                        "check_answer first.");
    }
  }
  if (!id) {
    Asked q = agent_ask(*s.questions, kind, asked, std::nullopt);
    {
      std::lock_guard lock(h.ledger_mu);
      h.ledger[q.id] =
          LedgerEntry{actor, asked, kind, std::nullopt, Clock::now() + kAnswerWindow + kKeptAfterFiling, 0};
    }
    // Files the answer for check_answer, however long the agent waits.
    // The host's stop closes the question; the board stays while this
    // thread may.
    host_threads().start(
        "quelt-question",
        [board = s.questions, id = q.id, slot = q.slot](const ThreadStop&) {
          auto outcome = agent_question_wait(*board, kAnswerWindow, id, slot);
          agent_answer_file(*board, std::move(outcome), id);
        },
        [slot = q.slot] { slot->close(); });
    id = q.id;
  }
  return agent_answer_wait(*s.questions, *id, wait.value_or(kDefaultActionWait));
}

Outcome agent_answer_wait(QuestionBoard& board, uint64_t id, std::chrono::milliseconds wait) {
  QuestionBoard::Held& h = *board.held;
  const auto start = Clock::now();
  bool holding = false;
  {
    std::lock_guard lock(h.ledger_mu);
    if (auto it = h.ledger.find(id); it != h.ledger.end()) {
      ++it->second.waiters;
      holding = true;
    }
  }
  // Lowers the count of waits unless this wait took the answer.
  auto release = [&] {
    if (!holding) return;
    holding = false;
    std::lock_guard lock(h.ledger_mu);
    if (auto it = h.ledger.find(id); it != h.ledger.end() && it->second.waiters > 0) --it->second.waiters;
  };
  for (;;) {
    std::unique_lock lock(h.ledger_mu);
    prune_locked(h.ledger, Clock::now());
    auto it = h.ledger.find(id);
    if (it == h.ledger.end()) {
      holding = false;
      return make_error("No question " + std::to_string(id) + " is waiting.");
    }
    LedgerEntry& e = it->second;
    if (!e.outcome) {
      if (Clock::now() - start < wait) {
        lock.unlock();
        std::this_thread::sleep_for(kLedgerPoll);
        continue;
      }
      Json pending{{"kind", e.kind}, {"pending", true}, {"id", id}};
      lock.unlock();
      release();
      return pending;
    }
    const uint32_t before = e.waiters;
    if (e.waiters > 0) --e.waiters;
    holding = false;
    const std::optional<AgentAnswer> outcome = *e.outcome;
    const std::string kind = e.kind;
    if (before <= 1) h.ledger.erase(it);
    if (!outcome) return make_error("Nobody answered.");
    return answer_reply(kind, *outcome);
  }
}

}  // namespace quelt::computer
