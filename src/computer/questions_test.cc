#include "computer/questions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "agents/status.h"
#include "computer/actions.h"
#include "computer/context.h"
#include "computer/test_fakes.h"
#include "testing/temp_dir.h"

namespace quelt::computer {
namespace {

using namespace std::chrono_literals;

class Questions : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.questions = std::make_shared<QuestionBoard>(dir_.path() / "agent-status.json");
    write_grants(agents_, {"qa", "qb", "qc", "qd", "qe", "qf", "qg"});
  }
  // An actor of this test alone, so that the per-actor limit starts afresh.
  AgentCall grant(const std::string& id) { return AgentCall{id, "Helper " + id, "qtc_" + id, std::nullopt}; }
  Outcome act(const AgentCall& call, const std::string& body) {
    auto action = messages::action_from_text(body);
    if (!action) return make_error("decode: " + action.error().message);
    return agent_act(services_, call, *action);
  }
  QuestionBoard& board() { return *services_.questions; }
  AgentStatusStore& store() { return board().status; }
  uint64_t id_of_text(const std::string& text) {
    for (const auto& q : agent_questions_list(board())) {
      if (q.text == text) return q.id;
    }
    return 0;
  }

  testing::TempDir dir_;
  testing::AgentsEnv agents_;
  AgentServices services_;
};

TEST_F(Questions, ConfirmLeftPendingIsCollectedByItsAgentOnly) {
  const AgentCall a = grant("qa");
  auto pending = act(a, R"({"action":"confirm","text":"Delete the draft?","wait_ms":0})");
  ASSERT_TRUE(pending) << pending.error().message;
  EXPECT_EQ((*pending)["kind"], "confirm");
  EXPECT_EQ((*pending)["pending"], true);
  const uint64_t id = (*pending)["id"];
  EXPECT_EQ(id_of_text("Helper qa (qtc_qa): Delete the draft?"), id);
  EXPECT_LT(id, uint64_t{1} << 52);

  const std::string theirs = R"({"action":"check_answer","id":)" + std::to_string(id) + "}";
  auto other = act(grant("qb"), theirs);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "No question " + std::to_string(id) + " of yours is waiting; ask again if you still need to.");
  auto owner = act(AgentCall{}, theirs);
  ASSERT_FALSE(owner);

  agent_answer(board(), id, AgentAnswer{std::nullopt, true}, false);
  agent_answer(board(), id, AgentAnswer{"late", false}, false);  // a second answer changes nothing
  auto got = act(a, R"({"action":"check_answer","id":)" + std::to_string(id) + R"(,"wait_ms":5000})");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->dump(), R"({"kind":"confirm","approved":true,"note":null})");
  auto again = act(a, theirs);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("of yours is waiting"), std::string::npos);
}

TEST_F(Questions, HelpWaitsForTheAnswerAndTextsAreCut) {
  const AgentCall a = grant("qc");
  const std::string long_text(600, 'h');
  std::thread answerer([&] {
    const std::string asked = "Helper qc (qtc_qc): " + std::string(500, 'h');
    uint64_t id = 0;
    for (int i = 0; i < 100 && id == 0; ++i) {
      id = id_of_text(asked);
      if (id == 0) std::this_thread::sleep_for(20ms);
    }
    agent_answer(board(), id, AgentAnswer{"signed in", true}, true);
  });
  auto got = act(a, R"({"action":"request_help","text":")" + long_text + R"(","wait_ms":10000})");
  answerer.join();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->dump(), R"({"kind":"help","done":true,"note":"signed in"})");
}

// The largest wait an agent can write still waits for the answer.
TEST_F(Questions, AHugeWaitStillWaits) {
  std::thread answerer([&] {
    uint64_t id = 0;
    for (int i = 0; i < 100 && id == 0; ++i) {
      id = id_of_text("Helper qg (qtc_qg): Go on?");
      if (id == 0) std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
    agent_answer(board(), id, AgentAnswer{std::nullopt, true}, false);
  });
  auto got = act(grant("qg"), R"({"action":"confirm","text":"Go on?","wait_ms":18446744073709551615})");
  answerer.join();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->dump(), R"({"kind":"confirm","approved":true,"note":null})");
}

TEST_F(Questions, SameQuestionOnceAndAtMostThreePending) {
  const AgentCall a = grant("qd");
  auto first = act(a, R"({"action":"confirm","text":"one","wait_ms":0})");
  auto twice = act(a, R"({"action":"confirm","text":"one","wait_ms":0})");
  ASSERT_TRUE(first && twice);
  EXPECT_EQ((*first)["id"], (*twice)["id"]);
  ASSERT_TRUE(act(a, R"({"action":"request_help","text":"one","wait_ms":0})"));  // another kind asks anew
  ASSERT_TRUE(act(a, R"({"action":"confirm","text":"three","wait_ms":0})"));
  auto fourth = act(a, R"({"action":"confirm","text":"four","wait_ms":0})");
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().message,
            "3 of your questions are still waiting for the person; collect their answers with check_answer first.");
  EXPECT_TRUE(act(grant("qe"), R"({"action":"confirm","text":"four","wait_ms":0})"));
  // The same text again is no new question, so the limit doesn't refuse it.
  EXPECT_TRUE(act(a, R"({"action":"confirm","text":"three","wait_ms":0})"));
}

TEST_F(Questions, StopAnswersAllButConsentAndDroppedOnesGetNobody) {
  const AgentCall a = grant("qf");
  auto asked = act(a, R"({"action":"confirm","text":"before the stop","wait_ms":0})");
  ASSERT_TRUE(asked);
  const uint64_t id = (*asked)["id"];
  Asked consent = agent_ask(board(), "consent", "May Helper sign in? [12, 34]", std::vector<std::string>{"12", "34"});
  ASSERT_TRUE(agent_status_op(board(), "stop"));
  EXPECT_TRUE(store().flags().stopped);
  EXPECT_EQ(id_of_text("Helper qf (qtc_qf): before the stop"), 0u);
  EXPECT_EQ(id_of_text("May Helper sign in? [12, 34]"), consent.id);
  auto got = act(a, R"({"action":"check_answer","id":)" + std::to_string(id) + R"(,"wait_ms":5000})");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->dump(), R"({"kind":"confirm","approved":false,"note":"stopped by the user"})");
  ASSERT_TRUE(agent_status_op(board(), "allow"));
  EXPECT_FALSE(store().flags().stopped);

  auto dropped = act(a, R"({"action":"request_help","text":"dropped","wait_ms":0})");
  ASSERT_TRUE(dropped);
  agent_questions_drop_text(board(), "Helper qf (qtc_qf): dropped");
  auto nobody = act(a, R"({"action":"check_answer","id":)" + std::to_string((*dropped)["id"].get<uint64_t>()) +
                           R"(,"wait_ms":5000})");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().message, "Nobody answered.");
  agent_questions_drop_text(board(), "May Helper sign in? [12, 34]");
  EXPECT_EQ(agent_question_wait(board(), 0ms, consent.id, consent.slot), std::nullopt);
}

TEST_F(Questions, ConsentApprovalsRefusedFromTheScreenOrWithAGuest) {
  struct Case {
    bool acted_now;
    bool from_screen;
    bool guest;
    bool yes;
    bool expect_yes;
    const char* denied_because;  // pushed to the owner's devices; none when not refused
  };
  const Case cases[] = {
      {true, true, false, true, false, "it came from this computer's own screen while an agent was working"},
      {true, false, false, true, true, nullptr},  // a phone, while an agent works
      {false, false, true, true, false, "a guest is connected"},
      {true, true, true, false, false, nullptr},  // a no is never refused
  };
  std::vector<QuestionBoard::OwnerPush> pushed;
  board().push = [&](const QuestionBoard::OwnerPush& p) { pushed.push_back(p); };
  for (const auto& c : cases) {
    pushed.clear();
    if (c.acted_now) board().acted();
    board().guest_check = [g = c.guest] { return g; };
    Asked q = agent_ask(board(), "consent", "May it sign in?", std::nullopt);
    agent_answer(board(), q.id, AgentAnswer{"12", c.yes}, c.from_screen);
    auto got = agent_question_wait(board(), 1s, q.id, q.slot);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->yes, c.expect_yes);
    // The question itself goes as an ask without buttons: its answer is a number.
    ASSERT_EQ(pushed.size(), c.denied_because ? 2u : 1u) << c.from_screen << c.guest;
    EXPECT_TRUE(pushed[0].ask);
    EXPECT_EQ(pushed[0].answer_id, std::nullopt);
    EXPECT_EQ(pushed[0].tag, "agent-" + std::to_string(q.id));
    if (c.denied_because) {
      EXPECT_FALSE(pushed[1].ask);
      EXPECT_EQ(pushed[1].title, "An agent's request was denied");
      EXPECT_EQ(pushed[1].body, std::string("Approving it was refused because ") + c.denied_because + ". Try again.");
      EXPECT_EQ(pushed[1].tag, "agent-consent");
    }
  }
  // A confirm's yes from the screen is never refused; its push answers it.
  pushed.clear();
  board().acted();
  Asked q = agent_ask(board(), "confirm", "ok?", std::nullopt);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_TRUE(pushed[0].ask);
  EXPECT_EQ(pushed[0].answer_id, q.id);
  agent_answer(board(), q.id, AgentAnswer{std::nullopt, true}, true);
  auto got = agent_question_wait(board(), 1s, q.id, q.slot);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->yes);
}

// Two hosts in one process: a question on one host's board, and its
// answer, are unknown to the other's agents.
TEST_F(Questions, TwoHostsKeepTheirOwnQuestions) {
  const AgentCall a = grant("qa");
  AgentServices other;
  auto asked = act(a, R"({"action":"confirm","text":"Here only?","wait_ms":0})");
  ASSERT_TRUE(asked) << asked.error().message;
  const uint64_t id = (*asked)["id"];
  EXPECT_EQ(id_of_text("Helper qa (qtc_qa): Here only?"), id);
  EXPECT_TRUE(agent_questions_list(*other.questions).empty());

  agent_answer(*other.questions, id, AgentAnswer{std::nullopt, true}, false);  // not the other's question
  const std::string check = R"({"action":"check_answer","id":)" + std::to_string(id) + "}";
  auto there = agent_act(other, a, *messages::action_from_text(check));
  ASSERT_FALSE(there);
  EXPECT_NE(there.error().message.find("of yours is waiting"), std::string::npos);
  auto here = act(a, check);
  ASSERT_TRUE(here) << here.error().message;
  EXPECT_EQ((*here)["pending"], true);
  agent_answer(board(), id, AgentAnswer{std::nullopt, false}, false);
  auto answered = act(a, R"({"action":"check_answer","id":)" + std::to_string(id) + R"(,"wait_ms":5000})");
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered->dump(), R"({"kind":"confirm","approved":false,"note":null})");

  // The other host's agent acting now doesn't hold back a consent from this screen.
  other.questions->acted();
  Asked consent = agent_ask(board(), "consent", "May it sign in?", std::nullopt);
  agent_answer(board(), consent.id, AgentAnswer{"12", true}, true);
  auto got = agent_question_wait(board(), 1s, consent.id, consent.slot);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->yes);
}

TEST(AskTexts, PerKind) {
  const std::string tap = " Tap the number if its sign-in page shows it.";
  auto consent = agent_ask_texts("consent", "Helper asks to sign in." + tap + tap + " [12, 34, 56]");
  EXPECT_EQ(consent.title, "An agent asks to use this computer");
  EXPECT_EQ(consent.toast, "Helper asks to sign in." + tap + tap + " Answer in Quelt › AI agents, or in a viewer.");
  EXPECT_EQ(consent.push, "Helper asks to sign in. Open Quelt and tap the number its sign-in page shows.");
  auto whole = agent_ask_texts("consent", "No numbers here");
  EXPECT_EQ(whole.toast, "No numbers here Answer in Quelt › AI agents, or in a viewer.");
  EXPECT_EQ(agent_ask_texts("help", "Solve the puzzle").title, "An agent needs your help");
  EXPECT_EQ(agent_ask_texts("confirm", "Send it?").title, "An agent asks before it acts");
  EXPECT_EQ(agent_ask_texts("other", "Hm").push, "Hm");
}

TEST_F(Questions, AQuestionIsToldAsAToastAndAPush) {
  std::vector<std::string> told;
  board().toast = [&](const std::string& title, const std::string& body) { told.push_back(title + ": " + body); };
  board().push = [&](const QuestionBoard::OwnerPush& p) {
    EXPECT_TRUE(p.ask);
    EXPECT_EQ(p.answer_id, std::nullopt);  // a call for help has no buttons
    told.push_back(p.tag + " " + p.title + ": " + p.body);
  };
  auto out = act(AgentCall{}, R"({"action":"request_help","text":"Please <sign> in","wait_ms":0})");
  ASSERT_TRUE(out);
  const std::string id = std::to_string((*out)["id"].get<uint64_t>());
  EXPECT_EQ(told, (std::vector<std::string>{"An agent needs your help: Please <sign> in",
                                            "agent-" + id + " An agent needs your help: Please <sign> in"}));
  agent_questions_drop_text(board(), "Please <sign> in");
}

TEST(AgentWork, QuestionsAnswersWaitedForAndTimedRecordingsWait) {
  const std::vector<std::pair<std::string, AgentWork>> rows = {
      {R"({"action":"confirm","text":"Delete it?"})", AgentWork::waiting},
      {R"({"action":"request_help","text":"Log me in"})", AgentWork::waiting},
      {R"({"action":"check_answer","id":3,"wait_ms":5000})", AgentWork::waiting},
      {R"({"action":"check_answer","id":3})", AgentWork::quick},
      {R"({"action":"record","seconds":20})", AgentWork::waiting},
      {R"({"action":"record","start":true})", AgentWork::quick},
      {R"({"action":"click","x":5,"y":5})", AgentWork::quick},
  };
  for (const auto& [body, work] : rows) {
    auto action = messages::action_from_text(body);
    ASSERT_TRUE(action) << body << ": " << action.error().message;
    EXPECT_EQ(agent_work_of(*action), work) << body;
  }
}

// More agents waiting for the owner than the actions' threads and places
// together: another agent's action still runs at once, only waits past
// their own bound are refused, and another host's agents have their own.
TEST(AgentWork, WaitingAgentsNeverHoldUpTheOthersActions) {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  std::atomic<int> waiting{0};
  AgentWorkers workers, other_host;
  auto ask = [&] {
    ++waiting;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answered; });
    --waiting;
  };
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(workers.post(ask, AgentWork::waiting)) << i;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (waiting.load() < 40 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiting.load(), 40);

  std::promise<void> ran;
  ASSERT_TRUE(workers.post([&] { ran.set_value(); }, AgentWork::quick));
  EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);

  for (size_t i = 40; i < kWaitingAtOnce; ++i) EXPECT_TRUE(workers.post(ask, AgentWork::waiting)) << i;
  EXPECT_FALSE(workers.post(ask, AgentWork::waiting)) << "past the bound";
  EXPECT_TRUE(other_host.post(ask, AgentWork::waiting));

  {
    std::lock_guard lock(mu);
    answered = true;
  }
  cv.notify_all();
  while (waiting.load() > 0 && std::chrono::steady_clock::now() < end + 30s) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiting.load(), 0);
}

}  // namespace
}  // namespace quelt::computer
