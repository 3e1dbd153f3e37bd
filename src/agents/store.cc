#include "agents/store.h"

#include <spdlog/spdlog.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "agents/audit.h"
#include "base/atomic_file.h"
#include "base/lock_file.h"
#include "base/log.h"
#include "json/nlohmann.h"
#include "paths/paths.h"
#include "policy/managed.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

constexpr size_t kClientsBeforeEviction = 200;
constexpr uint64_t kEvictableAgeSecs = 3600;

Result<oauth::Store> load_from(const fs::path& path) {
  ReadOutcome read = read_file(path);
  if (!read.bytes) {
    if (read.failure.missing) return oauth::Store{};
    return make_error(read.failure.message);
  }
  return oauth::agents_store_parse(*read.bytes);
}

// The app reads the store every second: an unreadable file is reported when
// first found so, and again only once the problem has changed or the file
// has been readable in between.
void warn_unreadable_once(const std::optional<std::string>& problem) {
  // Process-wide: it is the configuration folder's one agents.json that is warned of.
  static std::mutex mutex;
  static std::optional<std::string> warned;
  std::lock_guard lock(mutex);
  if (!problem) {
    warned.reset();
    return;
  }
  if (warned == problem) return;
  warned = problem;
  spdlog::warn("agents: can't read {}: {}", log_escape(agents_json_path().string()), log_escape(*problem));
}

}  // namespace

fs::path agents_json_path() { return config_dir() / "agents.json"; }

Result<oauth::Store> agents_store_load() { return load_from(agents_json_path()); }

oauth::Store agents_store_load_with_policy() {
  auto loaded = agents_store_load();
  oauth::Store store;
  if (loaded) {
    warn_unreadable_once(std::nullopt);
    store = std::move(*loaded);
  } else {
    warn_unreadable_once(loaded.message());
    store.enabled = false;
  }
  ManagedPolicies policies = policy_read_managed();
  if (auto it = policies.find("agents"); it != policies.end()) store.enabled = it->second == "on";
  return store;
}

namespace {

// The lines the running edit of this thread asked for.
thread_local std::vector<std::function<Result<void>()>>* t_audit_pending = nullptr;

constexpr std::string_view kNotDone = "not done";
constexpr size_t kSettleLines = 200;

}  // namespace

void agents_store_audit(const oauth::Grant& grant, std::string_view action, std::string_view detail, bool ok) {
  auto line = [grant, action = std::string(action), detail = std::string(detail), ok] {
    return agent_audit_append(grant, action, detail, std::nullopt, ok);
  };
  if (t_audit_pending != nullptr) {
    t_audit_pending->push_back(std::move(line));
  } else {
    (void)line();
  }
}

void agents_store_settle(const oauth::Store& store) {
  // The latest grant line of each grant in the tail, and whether a "not
  // done" line already followed it.
  struct Latest {
    std::string action;
    bool settled = false;
  };
  std::map<std::string, Latest> latest;
  for (const json::Any& line : agent_audit_tail(kSettleLines)) {
    const auto object = json::to_ordered(line);
    const std::string grant = object.value("grant", "");
    const std::string action = object.value("action", "");
    if (grant.empty()) continue;
    if (action == "granted" || action == "revoked") {
      latest[grant] = Latest{action, false};
    } else if (action == kNotDone) {
      if (auto it = latest.find(grant); it != latest.end()) it->second.settled = true;
    }
  }
  for (const auto& [id, last] : latest) {
    if (last.settled) continue;
    // A granted line whose grant is gone may be one that expired since:
    // only a revocation tells by what stays.
    if (last.action != "revoked") continue;
    const oauth::Grant* held = nullptr;
    for (const auto& g : store.grants) held = g.id == id ? &g : held;
    if (held == nullptr || held->revoked) continue;
    (void)agent_audit_append(*held, kNotDone,
                             "the revoked line above wasn't carried out: the change stopped before agents.json was "
                             "written; the grant is still active",
                             std::nullopt, false);
  }
}

void agents_store_settle_at_start() {
  const fs::path dir = config_dir();
  auto lock = LockFile::acquire(dir / "agents.lock");
  if (!lock) return;
  auto store = load_from(dir / "agents.json");
  if (store) agents_store_settle(*store);
}

Result<void> agents_store_edit_with(const std::function<void(oauth::Store&)>& change) {
  const fs::path dir = config_dir();
  if (auto made = create_dirs(dir); !made) return made.error();
  const fs::path path = dir / "agents.json";
  auto lock = LockFile::acquire(dir / "agents.lock");
  if (!lock) return lock.error();
  auto store = load_from(path);
  if (!store) {
    spdlog::warn("agents: can't read {}: {}", log_escape(path.string()), log_escape(store.message()));
    return make_error(path.string() + " is damaged; move it aside to start over");
  }
  agents_store_settle(*store);
  const std::string before = oauth::agents_store_fingerprint_json(*store);
  std::vector<std::function<Result<void>()>> lines;
  {
    auto* outer = std::exchange(t_audit_pending, &lines);
    change(*store);
    t_audit_pending = outer;
  }
  if (oauth::agents_store_fingerprint_json(*store) == before) return {};
  // The line goes first: a change the log can't tell of isn't made.
  for (const auto& line : lines) {
    if (auto written = line(); !written) {
      return make_error("the agents' audit log couldn't be written (" + written.message() +
                        "), so nothing was changed");
    }
  }
  AtomicWriteOptions options;
  options.temp_path = dir / "agents.json.tmp";
  return write_file_atomic(path, oauth::agents_store_write_json(*store), options);
}

void grant_drop_tokens(oauth::Grant& grant) {
  grant.revoked = true;
  grant.refresh.reset();
  grant.access.clear();
}

void clients_uninstall_for_revoked(std::vector<oauth::Client>& clients, const std::vector<oauth::Grant>& revoked) {
  for (const auto& g : revoked) {
    if (g.subject != "app") continue;
    for (auto& c : clients) {
      if (c.id == g.client_id) {
        c.installed = false;
        break;
      }
    }
  }
}

bool agents_store_evict_client(oauth::Store& store, uint64_t now) {
  if (store.clients.size() < kClientsBeforeEviction) return true;
  for (auto it = store.clients.begin(); it != store.clients.end(); ++it) {
    if (it->installed) continue;
    bool named = false;
    for (const auto& g : store.grants) named = named || g.client_id == it->id;
    if (named) continue;
    uint64_t age = now > it->created ? now - it->created : 0;
    if (age <= kEvictableAgeSecs) continue;
    store.clients.erase(it);
    return true;
  }
  return false;
}

Result<bool> agents_store_add_client(const oauth::Client& client, uint64_t now) {
  return agents_store_edit([&](oauth::Store& store) {
    if (!agents_store_evict_client(store, now)) return false;
    store.clients.push_back(client);
    return true;
  });
}

Result<bool> agents_store_request_install(const oauth::Client& client, std::string_view client_id, uint64_t now) {
  return agents_store_edit([&](oauth::Store& store) {
    for (auto& c : store.clients) {
      if (c.id != client_id) continue;
      bool was = c.install_requested;
      c.install_requested = true;
      return !was;
    }
    if (!agents_store_evict_client(store, now)) return false;
    store.clients.push_back(client);
    return true;
  });
}

Result<size_t> grants_revoke(const std::optional<std::string>& grant_id, std::string_view reason) {
  auto revoked = agents_store_edit([&](oauth::Store& store) {
    std::vector<oauth::Grant> copies;
    for (auto& g : store.grants) {
      if (g.revoked || (grant_id && g.id != *grant_id)) continue;
      grant_drop_tokens(g);
      agents_store_audit(g, "revoked", reason);
      copies.push_back(g);
    }
    clients_uninstall_for_revoked(store.clients, copies);
    if (!grant_id) {
      for (auto& c : store.clients) c.installed = false;
    }
    return copies;
  });
  if (!revoked) return revoked.error();
  return revoked->size();
}

}  // namespace quelt
