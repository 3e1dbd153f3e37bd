#include "computer/context.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/job_worker.h"
#include "base/thread_owner.h"
#include "computer/clips.h"
#include "computer/elements.h"
#include "computer/gate.h"
#include "computer/questions.h"
#include "computer/services.h"
#include "desktop/ui_reader.h"
#include "testmode/switch.h"

namespace quelt::computer {

std::optional<FocusReading> desktop_focus_read() {
  auto f = front_text_focus();
  if (!f) return std::nullopt;
  return FocusReading{f->app, f->title, f->window_title, f->role, f->name, f->value, f->editable};
}

AgentFlags agent_paused_stopped(const AgentServices& s) { return s.questions->status.flags(); }

std::optional<std::string> agent_stopped_error(const AgentServices& s) {
  if (agent_paused_stopped(s).stopped) return std::string(kStoppedText);
  return std::nullopt;
}

std::string agent_actor_name(const AgentCall& call) { return call.grant_id.value_or("owner"); }

GateClock gate_clock_system() {
  return GateClock{unix_time_ms,
                   [] {
                     return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now().time_since_epoch())
                                                      .count());
                   },
                   [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

int AgentBudgets::count(const std::string& grant_id, uint64_t now_s, uint64_t releases) {
  const uint64_t hour = now_s / 3600;
  std::lock_guard lock(mu_);
  if (releases != releases_) {
    counts_.clear();
    releases_ = releases;
  }
  auto [it, fresh] = counts_.try_emplace(grant_id, hour, 0);
  auto& [stored_hour, n] = it->second;
  if (stored_hour == hour) {
    if (n < std::numeric_limits<uint32_t>::max()) ++n;
  } else {
    stored_hour = hour;
    n = 1;
  }
  if (n <= kHourlyActions) return 0;
  return n == kHourlyActions + 1 ? 1 : 2;
}

void AgentBudgets::clear() {
  std::lock_guard lock(mu_);
  counts_.clear();
}

std::pair<uint32_t, uint32_t> AgentPointer::screenshot_size(const std::string& actor, uint32_t display, uint64_t width,
                                                            uint64_t height) const {
  {
    std::lock_guard lock(mu_);
    auto it = sizes_.find({actor, display});
    if (it != sizes_.end()) return it->second;
  }
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  double factor = 1;
  if (w > 0) factor = std::min(factor, 1280.0 / w);
  if (h > 0) factor = std::min(factor, 800.0 / h);
  auto side = [&](double v) { return static_cast<uint32_t>(std::max(1.0, std::round(v * factor))); };
  return {side(w), side(h)};
}

void AgentPointer::screenshot_size_store(const std::string& actor, uint32_t display, uint32_t width, uint32_t height) {
  std::lock_guard lock(mu_);
  sizes_[{actor, display}] = {width, height};
}

std::optional<std::pair<double, double>> AgentPointer::position() const {
  std::lock_guard lock(mu_);
  return position_;
}

void AgentPointer::position_set(double x, double y) {
  std::lock_guard lock(mu_);
  position_ = std::pair{x, y};
}

AgentServices::AgentServices()
    : snapshots(std::make_unique<SnapshotShelf>()),
      clips(clip_table_make()),
      questions(std::make_shared<QuestionBoard>()),
      workers(std::make_unique<AgentWorkers>()) {}
AgentServices::~AgentServices() = default;

void AgentServices::log_step(const AgentCall& call, std::string_view kind, std::string_view detail,
                             std::optional<StepPoint> point) const {
  const std::string who = call.client_name ? " (" + *call.client_name + ")" : "";
  spdlog::info("agent{}: {} {}", who, kind, detail);
  if (step_sink) step_sink(StepEvent{call.client_name, std::string(kind), std::string(detail), point});
}

bool secure_input_active() {
  if (test_mode_enabled()) return std::getenv("QUELT_TEST_SECURE_INPUT") != nullptr;
  return focused_is_password();
}

AgentWorkers::AgentWorkers()
    : quick_(std::make_unique<JobWorker>("quelt-agent", 8, 32)), waits_(std::make_unique<ThreadOwner>()) {}

AgentWorkers::~AgentWorkers() = default;

bool AgentWorkers::post(std::function<void()> job, AgentWork work) {
  if (work == AgentWork::quick) return quick_->post(std::move(job));
  // A waiting job sleeps on its answer for as long as it takes: each has a
  // thread while it waits (none queues behind another's half-hour question),
  // up to a bound.
  std::lock_guard lock(waits_mu_);
  if (waits_->running() >= kWaitingAtOnce) return false;
  try {
    waits_->start("quelt-agent-wait", [job = std::move(job)](const ThreadStop&) { job(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool agent_worker_post(AgentServices& s, std::function<void()> job, AgentWork work) {
  return s.workers->post(std::move(job), work);
}

}  // namespace quelt::computer
