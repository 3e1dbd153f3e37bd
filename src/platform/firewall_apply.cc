#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "base/atomic_file.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/firewall.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

std::mutex paths_mutex;
std::optional<fs::path> log_override;
std::optional<fs::path> machine_override;

size_t count_ours(const std::vector<FirewallRule>& rules, const fs::path& program) {
  size_t n = 0;
  for (const auto& r : firewall_rules_collect(rules, program)) n += firewall_rule_is_ours(r) ? 1 : 0;
  return n;
}

// Without firewalld nothing of ours can be written: an input hook that
// drops by default is the administrator's to open, and the log says how.
bool apply_unmanaged(FirewallBackend& fw, FirewallScope scope) {
  if (scope == FirewallScope::Loopback || !fw.inbound_dropped()) return true;
  const FirewallPorts ports = fw.ports();
  std::string from = scope == FirewallScope::Tailscale
                         ? std::string(" from ") + kTailnetRanges[0] + " and " + kTailnetRanges[1]
                         : std::string();
  const std::string https = ports.https != 0 ? ", TCP port " + std::to_string(ports.https) : std::string();
  firewall_log(
      "firewalld isn't running and the nftables input hook drops what it doesn't accept, so no rule was "
      "added: allow TCP port " +
      std::to_string(ports.tcp) + https + " and UDP port " + std::to_string(ports.udp) + from + " for Quelt.");
  return false;
}

}  // namespace

fs::path firewall_log_path() {
  std::lock_guard lock(paths_mutex);
  return log_override.value_or(machine_log_dir() / "firewall.log");
}

void firewall_log(std::string_view message) {
  const fs::path path = firewall_log_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line(message);
  line += '\n';
  [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

fs::path firewall_scope_path() {
  std::lock_guard lock(paths_mutex);
  return machine_override.value_or(machine_config_dir()) / "firewall-scope";
}

std::optional<std::string> firewall_scope_load() {
  auto read = read_file(firewall_scope_path());
  if (!read.bytes) return std::nullopt;
  std::string text(text::trim(*read.bytes));
  if (text.empty() || text.size() > 255) return std::nullopt;
  return text;
}

Result<void> firewall_scope_save(FirewallScope scope) {
  AtomicWriteOptions options;
  options.mode = 0644;  // read by every user's setup
  options.dir_mode = 0755;
  return write_file_atomic(firewall_scope_path(), firewall_scope_word(scope), options);
}

Result<void> firewall_scope_delete() {
  std::error_code ec;
  fs::remove(firewall_scope_path(), ec);
  if (ec) return make_error("Couldn't remove " + firewall_scope_path().string() + " (" + ec.message() + ").");
  return {};
}

void firewall_paths_override(std::optional<fs::path> log, std::optional<fs::path> machine) {
  std::lock_guard lock(paths_mutex);
  log_override = std::move(log);
  machine_override = std::move(machine);
}

bool firewall_apply(FirewallBackend& fw, const fs::path& program, FirewallScope scope) {
  if (!fw.managed()) return apply_unmanaged(fw, scope);
  auto rules = fw.list();
  if (!rules) {
    firewall_log("Couldn't list the firewall rules, so the Quelt rule was left unchanged.");
    return false;
  }
  bool extras_removed = false;
  if (scope == FirewallScope::Loopback) {
    fw.remove(program);
  } else {
    const size_t n = count_ours(*rules, program);
    if (n == 0) {
      fw.add(program, scope);
    } else if (n == 1) {
      fw.change(program, scope);
    } else {
      fw.remove(program);
      auto again = fw.list();
      if (!again || count_ours(*again, program) != 0) {
        firewall_log("Couldn't remove the extra Quelt firewall rules, so they were left unchanged.");
        return false;
      }
      extras_removed = true;
      fw.add(program, scope);
    }
  }
  if (firewall_rule_in_scope(fw.list(), program, scope)) return true;
  if (extras_removed) firewall_log("Removed the extra Quelt firewall rules, but couldn't add the new one.");
  return false;
}

bool firewall_apply_and_save(FirewallBackend& fw, const fs::path& program, FirewallScope scope) {
  if (!firewall_apply(fw, program, scope)) {
    firewall_log("Couldn't update the Quelt firewall rule.");
    return false;
  }
  if (!firewall_scope_save(scope)) {
    firewall_log("The firewall rule was updated, but its scope was not saved for the next upgrade.");
  }
  return true;
}

bool firewall_remove_rule(FirewallBackend& fw, const fs::path& program) {
  fw.remove(program);
  auto rules = fw.list();
  return rules && count_ours(*rules, program) == 0;
}

bool process_is_elevated() { return ::geteuid() == 0; }

bool firewall_apply_mode(FirewallBackend& fw, const std::vector<std::string>& args, bool elevated) {
  if (!elevated) return false;
  const std::optional<std::string> saved = firewall_scope_load();
  if (args.size() != 1) return false;
  std::optional<FirewallScope> scope;
  bool save = true;
  const std::string& word = args[0];
  for (auto s : {FirewallScope::Any, FirewallScope::Tailscale, FirewallScope::Loopback}) {
    if (word == firewall_scope_word(s)) scope = s;
  }
  if (!scope && word == "--from-saved-scope") {
    scope = saved ? firewall_scope_parse(*saved) : std::nullopt;
    if (!scope) {
      save = false;
      if (!saved) {
        firewall_log("No saved firewall scope; restoring the private-network rule the older installer added.");
      } else {
        firewall_log("Saved firewall scope " + text::debug_quote(*saved) +
                     " is not usable; restoring the private-network rule the older installer added.");
      }
      scope = FirewallScope::Any;
    }
  }
  if (!scope) return false;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    firewall_log("Couldn't find this program to update its firewall rule.");
    return false;
  }
  if (save) {
    if (!firewall_apply_and_save(fw, self, *scope)) return false;
  } else if (!firewall_apply(fw, self, *scope)) {
    firewall_log("Couldn't update the Quelt firewall rule.");
    return false;
  }
  if (*scope == FirewallScope::Loopback) {
    firewall_log("Saved firewall scope is loopback, so no inbound firewall rule was added.");
  }
  return true;
}

}  // namespace quelt
