// Whether the owner has paused or stopped AI agents: two flags kept in
// `agent-status.json` so they survive a restart. A file that cannot be read
// or makes no sense leaves agents stopped until the owner allows them again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace quelt {

struct AgentFlags {
  bool paused = false;
  bool stopped = false;
  bool operator==(const AgentFlags&) const = default;
};

std::filesystem::path agent_status_path();

// Missing file: running. Unreadable, not JSON, not an object, or `stopped`
// true: stopped. Otherwise paused as the boolean `paused` says.
AgentFlags agent_status_read(const std::filesystem::path& file);

class AgentStatusStore {
 public:
  explicit AgentStatusStore(std::filesystem::path file) : file_(std::move(file)) {}

  // The flags now, read from the file the first time.
  AgentFlags flags();
  // "pause", "resume", "stop" or "allow": the new flags, written to the file
  // (a failed write is logged, the flags still change). Nothing for any other
  // word, and nothing is written then.
  std::optional<AgentFlags> set(std::string_view op);
  // How many times a resume of paused agents or an allow of held ones let
  // them go on: hourly budgets counted before the latest are forgiven.
  uint64_t releases();

 private:
  void load_locked();

  std::mutex mu_;
  std::filesystem::path file_;
  std::optional<AgentFlags> flags_;
  uint64_t releases_ = 0;
};

}  // namespace quelt
