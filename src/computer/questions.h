// Questions agents put to the person at the computer (consent, confirm,
// help): kept while they wait, announced to viewers, answered from viewers
// or the local pipe; and the ledger where answers wait for the agent's
// `check_answer`. Waits block their thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/status.h"
#include "base/clock.h"
#include "computer/actions.h"
#include "messages/server_msg.h"

namespace quelt::computer {

struct AgentAnswer {
  std::optional<std::string> note;
  bool yes = false;
  bool operator==(const AgentAnswer&) const = default;
};

// The asker's end of a question's one answer; closed without one when the
// question is dropped.
class AnswerSlot;
struct Asked {
  uint64_t id = 0;
  std::shared_ptr<AnswerSlot> slot;
};

// The questions of one host's agents, the ledger their answers wait in for
// `check_answer`, and the owner's pause and stop: one per host, shared by its
// agents, sign-ins, sessions and control socket. The ways out are set before
// the first question and read without a lock after.
struct QuestionBoard {
  // The flags in `agent-status.json` of the configuration folder, or in `status_file`.
  QuestionBoard();
  explicit QuestionBoard(std::filesystem::path status_file);
  ~QuestionBoard();
  QuestionBoard(const QuestionBoard&) = delete;
  QuestionBoard& operator=(const QuestionBoard&) = delete;

  // A notice for the owner's devices: a question goes as an ask, and a
  // "confirm" carries the Allow/Don't buttons that answer `answer_id`;
  // anything else goes as activity.
  struct OwnerPush {
    std::string title, body, tag;
    bool ask = false;
    std::optional<uint64_t> answer_id;
  };
  // Where questions are told besides the viewers: a toast here and a push to
  // the owner's devices; none: not told.
  std::function<void(const std::string&, const std::string&)> toast;
  std::function<void(const OwnerPush&)> push;
  // Whether a guest viewer is connected; none: no guests.
  std::function<bool()> guest_check;
  // Milliseconds since 1970 of this host's latest agent action; 0 before the
  // first. A consent from this screen right after one is refused.
  std::atomic<uint64_t> last_act_ms{0};
  void acted() { last_act_ms = unix_time_ms(); }

  // Whether the owner paused or stopped this host's agents.
  AgentStatusStore status;

  struct Held;                 // questions.cc
  std::unique_ptr<Held> held;  // never null
};

// Ids of questions and recordings: random, 1 .. 2^52 - 1 (exact as JSON numbers).
uint64_t agent_random_id();

// Registers and announces a question; ids are 1 .. 2^52 - 1.
Asked agent_ask(QuestionBoard& board, std::string kind, std::string text,
                std::optional<std::vector<std::string>> choices);
// `from_screen`: the local pipe, or a viewer on this computer's own address.
// Unknown ids are ignored.
void agent_answer(QuestionBoard& board, uint64_t id, AgentAnswer answer, bool from_screen);
// The answer, or none when the time runs out or the question ends without
// one (it is then taken out and viewers are told it is no longer open).
std::optional<AgentAnswer> agent_question_wait(QuestionBoard& board, std::chrono::milliseconds timeout, uint64_t id,
                                               const std::shared_ptr<AnswerSlot>& slot);
std::vector<messages::server::AgentAsk> agent_questions_list(const QuestionBoard& board);
Json agent_questions_json(const QuestionBoard& board);
void agent_questions_drop_text(QuestionBoard& board, const std::string& text);
// What the person is told of a question: the title, the toast's body and
// the web push's body.
struct AskTexts {
  std::string title, toast, push;
};
AskTexts agent_ask_texts(std::string_view kind, std::string_view text);
bool guest_connected(const QuestionBoard& board);

// The owner's "pause", "resume", "stop" or "allow": the new flags, saved and
// told to viewers; "stop" answers every open question on the board but
// consent ones (none: no questions to answer).
std::optional<AgentFlags> agent_status_op(QuestionBoard& board, std::string_view op);

// The confirm and request_help actions, and check_answer.
Outcome agent_question_action(AgentServices& s, const AgentCall& call, std::string kind, const std::string& text,
                              std::optional<std::chrono::milliseconds> wait);
Outcome agent_answer_wait(QuestionBoard& board, uint64_t id, std::chrono::milliseconds wait);
// The question's owner check of check_answer.
bool agent_question_is_of(QuestionBoard& board, uint64_t id, const std::string& actor);
// Files an outcome for a question still in the ledger (kept an hour more).
void agent_answer_file(QuestionBoard& board, std::optional<AgentAnswer> outcome, uint64_t id);

}  // namespace quelt::computer
