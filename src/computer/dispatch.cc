// One agent action: the dispatcher's row for its kind, then what the runner
// adds to a reply.
#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>

#include "base/text.h"
#include "capture/damage.h"
#include "computer/actions.h"
#include "computer/clips.h"
#include "computer/elements.h"
#include "computer/guards.h"
#include "computer/questions.h"
#include "computer/shell.h"
#include "computer/summary.h"
#include "computer/wait.h"

namespace quelt::computer {
namespace {

namespace act = messages::action;

constexpr uint64_t kCheckWaitMs = 1'800'000;
// Keeps a wait far from the clock's limits; longer than any answer window.
constexpr uint64_t kLongestWaitMs = 86'400'000;

// A kind without a row stops the build rather than refusing at run time.
template <class>
struct NoRow : std::false_type {};

bool given(const std::optional<std::string>& v) { return v && !text::trim(*v).empty(); }

std::string json_quoted(const std::string& s) { return nlohmann::json(s).dump(); }

Outcome open_app(AgentServices& s, const AgentCall& call, const act::Open& a) {
  if (auto gate = agent_pause_gate(s, call, false); !gate) return gate.error();
  const bool app = given(a.app), url = given(a.url);
  if (app && url) return make_error("give app or url, not both");
  if (!app && !url) return make_error("say which app or url to open");
  if (url && call.grant_id && !a.url->starts_with("http://") && !a.url->starts_with("https://")) {
    return make_error("Agents open only web pages (http or https): other links can start any app.");
  }
  if (app && call.grant_id) return make_error("no app called " + json_quoted(*a.app) + " on this computer");
  return make_error(
      "open isn't available on this computer yet: use press_keys and type_text (the desktop's application menu, or "
      "the launcher).");
}

Outcome screenshot(AgentServices& s, const AgentCall& call, const act::Screenshot& a) {
  std::optional<ShotLimit> limit;
  if (a.max_width || a.max_height) limit = ShotLimit{a.max_width.value_or(2560), a.max_height.value_or(2560)};
  if (!a.marks) return agent_screenshot(s, call, a.display, limit, nullptr);
  return elements_marked_screenshot(s, call, a.display, limit);
}

// Kinds whose reply carries the change counter from before the action.
template <class T>
constexpr bool kAddsSeq =
    std::is_same_v<T, act::Click> || std::is_same_v<T, act::Move> || std::is_same_v<T, act::Drag> ||
    std::is_same_v<T, act::Scroll> || std::is_same_v<T, act::Type> || std::is_same_v<T, act::Key> ||
    std::is_same_v<T, act::Press> || std::is_same_v<T, act::SetValue> || std::is_same_v<T, act::RunCommand> ||
    std::is_same_v<T, act::Open> || std::is_same_v<T, act::AppLink>;

// The pause before reading the focus, for kinds that add `now`.
template <class T>
constexpr std::optional<std::chrono::milliseconds> kNowAfter =
    std::is_same_v<T, act::Click> || std::is_same_v<T, act::Key> || std::is_same_v<T, act::Press>
        ? std::optional<std::chrono::milliseconds>(120)
    : std::is_same_v<T, act::Open> ? std::optional<std::chrono::milliseconds>(700)
    : std::is_same_v<T, act::Screenshot> || std::is_same_v<T, act::Drag> || std::is_same_v<T, act::Type> ||
            std::is_same_v<T, act::SetValue>
        ? std::optional<std::chrono::milliseconds>(0)
        : std::nullopt;

bool may_read(const AgentCall& call, const std::string& app) {
  if (!call.grant_id) return true;
  if (app_is_protected(app)) return false;
  return !call.apps || std::find(call.apps->begin(), call.apps->end(), app) != call.apps->end();
}

}  // namespace

std::string now_text(const AgentCall& call, const FocusReading& f) {
  std::string out = f.app_name.empty() ? "?" : f.app_name;
  if (!may_read(call, f.app_id)) return out;
  if (f.title) out += ", window " + one_line_text(*f.title, 80);
  if (!f.role) return out + "; nothing has the keyboard focus";
  out += "; focus: " + *f.role;
  if (f.name) out += " " + one_line_text(*f.name, 60);
  if (f.value) out += " = " + one_line_text(*f.value, 80);
  if (f.takes_typing) out += " (takes typing)";
  return out;
}

Outcome agent_dispatch(AgentServices& s, const AgentCall& call, const messages::Action& action) {
  return std::visit(
      [&](const auto& a) -> Outcome {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, act::Screenshot>) {
          return screenshot(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Click>) {
          return agent_click(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Move>) {
          return agent_move(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Drag>) {
          return agent_drag(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Scroll>) {
          return agent_scroll(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Type>) {
          return agent_type(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Key>) {
          return agent_key(s, call, a);
        } else if constexpr (std::is_same_v<T, act::WaitForChange>) {
          return agent_wait_for_change(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Record>) {
          return agent_record(s, call, a);
        } else if constexpr (std::is_same_v<T, act::RunCommand>) {
          return agent_run_command(s, call, a);
        } else if constexpr (std::is_same_v<T, act::RequestHelp> || std::is_same_v<T, act::Confirm>) {
          std::optional<std::chrono::milliseconds> wait;
          if (a.wait_ms) wait = std::chrono::milliseconds(std::min<uint64_t>(*a.wait_ms, kLongestWaitMs));
          return agent_question_action(s, call, std::is_same_v<T, act::Confirm> ? "confirm" : "help", a.text, wait);
        } else if constexpr (std::is_same_v<T, act::CheckAnswer>) {
          const auto wait = std::chrono::milliseconds(std::min<uint64_t>(a.wait_ms.value_or(0), kCheckWaitMs));
          if (!agent_question_is_of(*s.questions, a.id, agent_actor_name(call))) {
            return make_error("No question " + std::to_string(a.id) +
                              " of yours is waiting; ask again if you still need to.");
          }
          return agent_answer_wait(*s.questions, a.id, wait);
        } else if constexpr (std::is_same_v<T, act::Snapshot>) {
          return elements_snapshot(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Press>) {
          return agent_press(s, call, a);
        } else if constexpr (std::is_same_v<T, act::SetValue>) {
          return agent_set_value(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Open>) {
          return open_app(s, call, a);
        } else if constexpr (std::is_same_v<T, act::Apps>) {
          return make_error("Listing apps isn't available on this computer yet.");
        } else if constexpr (std::is_same_v<T, act::AppLink>) {
          if (!call.grant_id) return make_error("App links aren't available on this computer yet.");
          return make_error("Only the computer's owner can make links. Ask the person with request_help.");
        } else {
          static_assert(NoRow<T>::value, "every action kind needs its row in the dispatcher");
        }
      },
      action);
}

AgentWork agent_work_of(const messages::Action& action) {
  if (std::holds_alternative<act::RequestHelp>(action) || std::holds_alternative<act::Confirm>(action)) {
    return AgentWork::waiting;
  }
  if (const auto* check = std::get_if<act::CheckAnswer>(&action); check && check->wait_ms.value_or(0) > 0) {
    return AgentWork::waiting;
  }
  if (const auto* record = std::get_if<act::Record>(&action); record && !record->start && !record->stop) {
    return AgentWork::waiting;
  }
  return AgentWork::quick;
}

Outcome agent_act(AgentServices& s, const AgentCall& call, const messages::Action& action) {
  const uint64_t seq = damage_map().generation();
  const bool adds_seq = std::visit([](const auto& a) { return kAddsSeq<std::decay_t<decltype(a)>>; }, action);
  const auto now_after = std::visit([](const auto& a) { return kNowAfter<std::decay_t<decltype(a)>>; }, action);
  auto result = agent_dispatch(s, call, action);
  if (!result || !result->is_object()) return result;
  if (adds_seq) (*result)["seq"] = seq;
  const auto& focus_read = s.context.focus_read;
  if (!now_after || !focus_read) return result;
  if (now_after->count() > 0) std::this_thread::sleep_for(*now_after);
  if (auto focus = focus_read()) (*result)["now"] = now_text(call, *focus);
  return result;
}

}  // namespace quelt::computer
