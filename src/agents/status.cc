#include "agents/status.h"

#include <spdlog/spdlog.h>

#include "base/atomic_file.h"
#include "base/log.h"
#include "json/declare.h"
#include "paths/paths.h"

namespace quelt {

namespace {

// The file's two flags; a member of another type reads as false.
struct StatusFile {
  json::Loose<bool> paused;
  json::Loose<bool> stopped;
};
QUELT_JSON_DECLARE(StatusFile);
QUELT_JSON_RECORD(StatusFile, QUELT_F(paused), QUELT_F(stopped));

}  // namespace

std::filesystem::path agent_status_path() { return config_dir() / "agent-status.json"; }

AgentFlags agent_status_read(const std::filesystem::path& file) {
  ReadOutcome read = read_file(file);
  if (!read.bytes) return read.failure.missing ? AgentFlags{} : AgentFlags{false, true};
  auto parsed = json::from_json_object<StatusFile>(*read.bytes);
  if (!parsed) return {false, true};
  if (parsed->stopped.value_or(false)) return {false, true};
  return {parsed->paused.value_or(false), false};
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
  if ((op == "resume" && was.paused && !was.stopped) || (op == "allow" && (was.paused || was.stopped))) ++releases_;
  flags_ = now;
  const StatusFile out{now.paused, now.stopped};
  // Written under the lock so that changes reach the file in their order.
  if (auto wrote = write_file_replace(file_, json::to_json(out)); !wrote) {
    spdlog::warn("agent: can't save the status: {}", log_escape(wrote.message()));
  }
  spdlog::info("agent: {} (by the owner)", op);
  return now;
}

uint64_t AgentStatusStore::releases() {
  std::lock_guard lock(mu_);
  return releases_;
}

}  // namespace quelt
