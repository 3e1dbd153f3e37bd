// What a manager's signed command does on this computer, once it passed
// every check: a report, an update, a restart of the host or the computer.
#include <atomic>
#include <nlohmann/json.hpp>

#include "fleet/command.h"
#include "fleet/fleet.h"
#include "fleet/scripts.h"
#include "testmode/switch.h"

namespace quelt {

namespace {

// Each pair of spaces, left to right without overlap, becomes one.
std::string halve_double_spaces(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
  }
  return out;
}

Result<FleetActionDone> report() {
  auto sent = fleet_report_build(FleetReportKind::kReport);
  if (!sent) return sent.error();
  auto facts = nlohmann::json::parse(*sent, nullptr, false);
  auto text = [&](const char* key) {
    return facts.is_object() && facts.contains(key) && facts[key].is_string() ? facts[key].get<std::string>()
                                                                              : std::string();
  };
  return FleetActionDone{halve_double_spaces("Details sent: " + text("model") + " " + text("os") + "."),
                         FleetAfterStep::kNone};
}

Result<FleetActionDone> update(const FleetHostActions& host) {
  if (test_mode_enabled()) return FleetActionDone{"Updating Quelt (test mode).", FleetAfterStep::kNone};
  if (!host.update_start) return make_error("the self-update isn't available in this build");
  if (auto started = host.update_start(); !started) return started.error();
  return FleetActionDone{"Updating Quelt; it restarts when it's done.", FleetAfterStep::kNone};
}

bool script_name_ok(std::string_view name) {
  auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (name.empty() || name.size() > 64 || !plain(name[0])) return false;
  for (char c : name) {
    if (!plain(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

Result<FleetActionDone> run_script(std::string_view name) {
  if (!script_name_ok(name)) return make_error("a script name is letters, digits, dots, dashes and underscores");
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext != "sh" && ext != "ps1") return make_error("a script on Linux ends in .sh or .ps1");
  auto ran = fleet_run_script(name);
  if (!ran) return ran.error();
  return FleetActionDone{std::move(*ran), FleetAfterStep::kNone};
}

}  // namespace

Result<FleetActionDone> fleet_run_action(std::string_view action, std::string_view arg, const FleetHostActions& host) {
  if (action == "report") return report();
  if (action == "run_script") return run_script(arg);
  if (action == "update_quelt") return update(host);
  if (action == "restart_quelt") {
    return FleetActionDone{"Restarting Quelt; it's back in a few seconds.", FleetAfterStep::kRestartHost};
  }
  if (action == "restart_computer") {
    return FleetActionDone{"Restarting the computer; Quelt is back once someone is logged in.",
                           FleetAfterStep::kRestartComputer};
  }
  return make_error("unknown action");
}

}  // namespace quelt
