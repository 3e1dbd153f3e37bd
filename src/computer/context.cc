#include "computer/context.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>

#include "base/clock.h"
#include "base/job_worker.h"
#include "desktop/ui_reader.h"
#include "testmode/test_mode.h"

namespace quelt::computer {
namespace {

std::mutex g_context_mu;
std::shared_ptr<ComputerContext> g_context;

std::atomic<uint64_t> g_last_act_ms{0};
std::atomic<AgentStatusStore*> g_status_store{nullptr};

std::mutex g_sizes_mu;
std::map<std::pair<std::string, uint32_t>, std::pair<uint32_t, uint32_t>> g_sizes;

std::mutex g_pointer_mu;
std::optional<std::pair<double, double>> g_pointer;

std::mutex g_sink_mu;
std::function<void(const StepEvent&)> g_sink;

AgentStatusStore& status_store() {
  AgentStatusStore* s = g_status_store.load();
  return s ? *s : agent_status_store();
}

}  // namespace

std::optional<FocusReading> desktop_focus_read() {
  auto f = front_text_focus();
  if (!f) return std::nullopt;
  return FocusReading{f->app, f->title, f->window_title, f->role, f->name, f->value, f->editable};
}

void computer_context_set(std::shared_ptr<ComputerContext> context) {
  std::lock_guard lock(g_context_mu);
  if (!g_context) g_context = std::move(context);
}

std::shared_ptr<ComputerContext> computer_context() {
  std::lock_guard lock(g_context_mu);
  return g_context;
}

AgentFlags agent_paused_stopped() { return status_store().flags(); }

std::optional<std::string> agent_stopped_error() {
  if (agent_paused_stopped().stopped) return std::string(kStoppedText);
  return std::nullopt;
}

void agent_status_store_set(AgentStatusStore* store) { g_status_store = store; }
AgentStatusStore& agent_status_store_current() { return status_store(); }

uint64_t last_agent_act_ms() { return g_last_act_ms.load(); }
void last_agent_act_ms_touch() { g_last_act_ms = unix_time_ms(); }

std::string agent_actor_name(const AgentCall& call) { return call.grant_id.value_or("owner"); }

std::pair<uint32_t, uint32_t> agent_screenshot_size(const std::string& actor, uint32_t display, uint64_t width,
                                                    uint64_t height) {
  {
    std::lock_guard lock(g_sizes_mu);
    auto it = g_sizes.find({actor, display});
    if (it != g_sizes.end()) return it->second;
  }
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  double factor = 1;
  if (w > 0) factor = std::min(factor, 1280.0 / w);
  if (h > 0) factor = std::min(factor, 800.0 / h);
  auto side = [&](double v) { return static_cast<uint32_t>(std::max(1.0, std::round(v * factor))); };
  return {side(w), side(h)};
}

void agent_screenshot_size_store(const std::string& actor, uint32_t display, uint32_t width, uint32_t height) {
  std::lock_guard lock(g_sizes_mu);
  g_sizes[{actor, display}] = {width, height};
}

std::optional<std::pair<double, double>> agent_pointer_position() {
  std::lock_guard lock(g_pointer_mu);
  return g_pointer;
}

void agent_pointer_position_set(double x, double y) {
  std::lock_guard lock(g_pointer_mu);
  g_pointer = std::pair{x, y};
}

void agent_log_step(const AgentCall& call, std::string_view kind, std::string_view detail,
                    std::optional<StepPoint> point) {
  const std::string who = call.client_name ? " (" + *call.client_name + ")" : "";
  spdlog::info("agent{}: {} {}", who, kind, detail);
  std::function<void(const StepEvent&)> sink;
  {
    std::lock_guard lock(g_sink_mu);
    sink = g_sink;
  }
  if (sink) sink(StepEvent{call.client_name, std::string(kind), std::string(detail), point});
}

void agent_step_sink_set(std::function<void(const StepEvent&)> sink) {
  std::lock_guard lock(g_sink_mu);
  g_sink = std::move(sink);
}

bool secure_input_active() {
  if (test_mode_enabled()) return std::getenv("QUELT_TEST_SECURE_INPUT") != nullptr;
  return focused_is_password();
}

bool agent_worker_post(std::function<void()> job) {
  // Lives as long as the process: a job may still run while statics are torn down.
  static JobWorker* worker = new JobWorker("quelt-agent", 8, 32);
  return worker->post(std::move(job));
}

}  // namespace quelt::computer
