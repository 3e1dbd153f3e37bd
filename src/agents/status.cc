#include "agents/status.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/log.h"
#include "paths/paths.h"

namespace quelt {

std::filesystem::path agent_status_path() { return config_dir() / "agent-status.json"; }

AgentFlags agent_status_read(const std::filesystem::path& file) {
  ReadOutcome read = read_file(file);
  if (!read.bytes) return read.failure.missing ? AgentFlags{} : AgentFlags{false, true};
  auto parsed = nlohmann::json::parse(*read.bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {false, true};
  auto stopped = parsed.find("stopped");
  if (stopped != parsed.end() && stopped->is_boolean() && stopped->get<bool>()) return {false, true};
  auto paused = parsed.find("paused");
  return {paused != parsed.end() && paused->is_boolean() && paused->get<bool>(), false};
}

void AgentStatusStore::load_locked() {
  if (!flags_) flags_ = agent_status_read(file_);
}

AgentFlags AgentStatusStore::flags() {
  std::lock_guard lock(mu_);
  load_locked();
  return *flags_;
}

std::optional<AgentFlags> AgentStatusStore::set(std::string_view op) {
  std::lock_guard lock(mu_);
  load_locked();
  const AgentFlags was = *flags_;
  AgentFlags now = was;
  if (op == "stop") {
    now = {false, true};
  } else if (op == "pause") {
    now.paused = was.stopped ? was.paused : true;
  } else if (op == "resume") {
    now.paused = was.paused && was.stopped;
  } else if (op == "allow") {
    now = {};
  } else {
    return std::nullopt;
  }
  flags_ = now;
  nlohmann::ordered_json out;
  out["paused"] = now.paused;
  out["stopped"] = now.stopped;
  // Written under the lock so that changes reach the file in their order.
  if (auto wrote = write_file_replace(file_, out.dump()); !wrote) {
    spdlog::warn("agent: can't save the status: {}", log_escape(wrote.message()));
  }
  spdlog::info("agent: {} (by the owner)", op);
  return now;
}

AgentStatusStore& agent_status_store() {
  static AgentStatusStore store(agent_status_path());
  return store;
}

}  // namespace quelt
