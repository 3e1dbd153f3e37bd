// What one host's agents act through and what they keep between actions:
// built once by the host next to the sessions' services and handed to every
// agent route. Two of them share nothing, so two hosts can live in one
// process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "computer/context.h"
#include "tailscale/identity.h"

namespace quelt::computer {

class SnapshotShelf;   // elements.h
struct QuestionBoard;  // questions.h
class ClipTable;       // clips.cc

// The recordings' watch: how often it looks, when it ends a recording and
// how long an ended one waits to be fetched; tests shorten them.
struct ClipTimes {
  std::chrono::milliseconds tick{500};
  std::chrono::seconds auto_end{600};
  std::chrono::seconds keep{3600};
};

// The pause gate's clock: wall milliseconds (viewer input is stamped with
// them), monotonic milliseconds and its sleep.
struct GateClock {
  std::function<uint64_t()> wall_ms;
  std::function<uint64_t()> steady_ms;
  std::function<void(std::chrono::milliseconds)> sleep;
};
GateClock gate_clock_system();

// Each grant's count of actions in the current clock hour.
class AgentBudgets {
 public:
  // 0 allowed, 1 just over (the 1,501st call of the clock hour), 2 over.
  // A change of `releases` (the owner resumed or allowed agents since the
  // last count) forgives every count before it.
  int count(const std::string& grant_id, uint64_t now_s, uint64_t releases);
  void clear();

 private:
  std::mutex mu_;
  uint64_t releases_ = 0;
  std::map<std::string, std::pair<uint64_t, uint32_t>> counts_;  // grant: hour, count
};

// Where each actor last looked (its screenshot sizes) and where an agent
// last put the pointer.
class AgentPointer {
 public:
  // The size of the actor's latest screenshot of a display, else the
  // display scaled into 1280 x 800 (never enlarged, each side at least 1).
  std::pair<uint32_t, uint32_t> screenshot_size(const std::string& actor, uint32_t display, uint64_t width,
                                                uint64_t height) const;
  void screenshot_size_store(const std::string& actor, uint32_t display, uint32_t width, uint32_t height);
  // The desktop point an agent last moved the pointer to.
  std::optional<std::pair<double, double>> position() const;
  void position_set(double x, double y);

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, uint32_t>, std::pair<uint32_t, uint32_t>> sizes_;
  std::optional<std::pair<double, double>> position_;
};

struct AgentServices {
  AgentServices();
  ~AgentServices();
  AgentServices(const AgentServices&) = delete;
  AgentServices& operator=(const AgentServices&) = delete;

  // Set by the host before the first request, read without a lock after.
  ComputerContext context;
  // Where the owner's devices are told of a grant held back (title, body, tag); none: not told.
  std::function<void(const std::string&, const std::string&, const std::string&)> push;
  // Where steps go besides the log (the host's viewers); none: the log only.
  std::function<void(const StepEvent&)> step_sink;
  // The pause gate's clock; tests put their own in place.
  GateClock gate_clock = gate_clock_system();
  // Who the owner is, for the owner's own agent routes.
  tailscale::IdentityContext identity;

  // What this host's agents keep between actions.
  AgentBudgets budgets;
  AgentPointer pointer;
  std::unique_ptr<SnapshotShelf> snapshots;  // never null
  // The recordings, running and ended; each one's watch holds the table too. Never null.
  std::shared_ptr<ClipTable> clips;
  ClipTimes clip_times;
  // The questions agents ask and the answers they wait for; shared with the
  // host's sign-ins, sessions and control socket. Never null.
  std::shared_ptr<QuestionBoard> questions;
  // Where their calls run (context.h); last, so that it ends first. Never null.
  std::unique_ptr<AgentWorkers> workers;

  // Logs one step ("agent (name): kind detail") and shows it to viewers.
  void log_step(const AgentCall& call, std::string_view kind, std::string_view detail,
                std::optional<StepPoint> point) const;
};

}  // namespace quelt::computer
