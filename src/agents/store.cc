#include "agents/store.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json_io.h"
#include "base/lock_file.h"
#include "base/log.h"
#include "paths/paths.h"
#include "policy/managed.h"

namespace quelt {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

fs::path agents_store_path() { return config_dir() / "agents.json"; }

AgentsStatus agents_store_load_with_policy() {
  AgentsStatus status;
  ReadOutcome read = read_file(agents_store_path());
  if (read.bytes) {
    auto parsed = json_parse_object(*read.bytes);
    if (parsed && parsed->contains("enabled") && (*parsed)["enabled"].is_boolean()) {
      status.enabled = (*parsed)["enabled"].get<bool>();
    } else if (!parsed) {
      spdlog::warn("agents: can't read {}: {}", log_escape(agents_store_path().string()), log_escape(parsed.message()));
    }
  } else if (!read.failure.missing) {
    spdlog::warn("agents: {}", log_escape(read.failure.message));
  }
  if (!policy_require(policy_read_managed(), "agents")) status.enabled = false;
  return status;
}

Result<void> agents_set_enabled(bool enabled) {
  if (enabled) {
    if (auto allowed = policy_require(policy_read_managed(), "agents"); !allowed) return allowed;
  }
  fs::path path = agents_store_path();
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) return lock.error();
  // The store also holds the agent services' clients and grants, which this
  // build doesn't know: the ordered JSON value is kept whole.
  ordered_json store = {
      {"enabled", false}, {"public", false}, {"clients", ordered_json::array()}, {"grants", ordered_json::array()}};
  ReadOutcome read = read_file(path);
  if (read.bytes) {
    auto parsed = json_parse_object(*read.bytes);
    // Rewriting an unreadable store would lose its clients and grants.
    if (!parsed) return make_error("can't read " + path.string() + ": " + parsed.message());
    store = std::move(*parsed);
  } else if (!read.failure.missing) {
    return make_error(read.failure.message);
  }
  store["enabled"] = enabled;
  auto text = json_dump_pretty(store);
  if (!text) return text.error();
  return write_file_atomic(path, *text);
}

}  // namespace quelt
