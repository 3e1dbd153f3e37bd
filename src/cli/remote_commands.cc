#include "cli/remote_commands.h"

#include <thread>
#include <vector>

#include "cli/qr.h"
#include "fleet/assertion.h"
#include "fleet/fleet.h"
#include "json/declare.h"
#include "json/nlohmann.h"
#include "service/service_url.h"
#include "state/remote_switch.h"
#include "web/identity.h"

namespace quelt::cli {

namespace {

const std::string kHost{kServiceHost};

std::string plural(uint64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// clang-format off
struct ClaimJson { std::string url; std::string name; uint64_t expires = 0; };
QUELT_JSON_RECORD(ClaimJson, QUELT_F(url), QUELT_F(name), QUELT_F(expires));
struct RemovedJson { uint64_t removed = 0; };
QUELT_JSON_RECORD(RemovedJson, QUELT_F(removed));
struct LoginJson { std::string url; uint64_t expires = 0; };
QUELT_JSON_RECORD(LoginJson, QUELT_F(url), QUELT_F(expires));
struct ComputerJson { std::string id; std::string key; std::string name; bool online = false; };
QUELT_JSON_RECORD(ComputerJson, QUELT_F(id), QUELT_F(key), QUELT_F(name), QUELT_F(online));
struct ComputersJson { std::vector<ComputerJson> computers; };
QUELT_JSON_RECORD(ComputersJson, QUELT_F(computers));
struct ManageStatusJson { uint64_t passkeys = 0; std::vector<json::Any> recent; };
QUELT_JSON_RECORD(ManageStatusJson, QUELT_F(passkeys), QUELT_F(recent));
struct ManageLinkJson { std::string url; uint64_t expires_secs = 0; };
QUELT_JSON_RECORD(ManageLinkJson, QUELT_F(url), QUELT_F(expires_secs));
struct FleetStatusJson { bool enabled = false; std::optional<uint64_t> last_sent_secs_ago; };
QUELT_JSON_RECORD(FleetStatusJson, QUELT_F(enabled), QUELT_F(last_sent_secs_ago));
// clang-format on

std::string base_without_slashes() {
  std::string base = service_base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

Result<void> account_add(bool json, const ServiceOps& ops, const Print& print) {
  auto claim = ops.claim();
  if (!claim) return claim.error();
  if (json) {
    print(json::to_json(ClaimJson{claim->url, claim->name, claim->expires}) + "\n");
  } else {
    print("Open this where you're signed in to " + kHost + "/computers to add " + claim->name +
          " to your account (works once, for 15 minutes):\n\n" + qr_text(claim->url) + "\n" + claim->url + "\n");
  }
  return {};
}

Result<void> account_remove(bool json, const ServiceOps& ops, const Print& print) {
  auto removed = ops.unclaim();
  if (!removed) return removed.error();
  if (json) {
    print(json::to_json(RemovedJson{*removed}) + "\n");
  } else if (*removed > 0) {
    print("Removed this computer from " + plural(*removed, "account") + ".\n");
  } else {
    print("This computer isn't on any account.\n");
  }
  return {};
}

Result<void> account_sign_in(bool json, const ServiceOps& ops, const Print& print) {
  auto login = ops.login_start();
  if (!login) return login.error();
  if (json) {
    print(json::to_json(LoginJson{login->url, login->expires}) + "\n");
  } else {
    print("Open this where you're signed in to " + kHost + "/computers (or sign in there with your passkey) and say " +
          "yes:\n\n" + qr_text(login->url) + "\n" + login->url + "\n\nWaiting…\n");
  }
  // Nothing is stored until the service hands the account over, so an
  // interrupted wait leaves nothing behind.
  for (;;) {
    auto done = ops.sign_in_finish(*login);
    if (!done) return done.error();
    if (*done) break;
    ops.sleep(std::chrono::seconds(2));
  }
  if (!json) print("Signed in. See your computers with: quelt account list\n");
  return {};
}

Result<void> account_list(bool json, const ServiceOps& ops, const Print& print) {
  auto computers = ops.computers();
  if (!computers) return computers.error();
  if (!*computers) return make_error("Not signed in. Sign in with: quelt account sign-in");
  if (json) {
    ComputersJson out;
    for (const auto& c : **computers) out.computers.push_back({c.id, c.key, c.name, c.online});
    print(json::to_json(out) + "\n");
    return {};
  }
  if ((*computers)->empty()) {
    print("No computers on your account yet. Add this one with: quelt account add\n");
    return {};
  }
  const std::string base = base_without_slashes();
  std::string out;
  for (const auto& c : **computers) {
    out += c.name + "  " + (c.online ? "online" : "offline") + "  " + base + "/app/#r=" + c.key + "\n";
  }
  print(out);
  return {};
}

std::string passkeys_forgotten(size_t n) { return "Stopped taking actions. " + plural(n, "passkey") + " forgotten.\n"; }

Result<void> fleet_on(const ServiceOps& ops, const Print& print) {
  if (auto on = fleet_set_enabled(true); !on) return on;
  print("This computer will tell your " + kHost +
        " account its model, system, memory, disk space, disk encryption and firewall state, uptime, battery and Quelt "
        "version, every 15 minutes (only if it's on an account: quelt account add). Nothing else leaves it. Turn it "
        "off, and delete what was sent, with: quelt fleet off\n");
  auto sent = ops.report(FleetReportKind::kReport);
  print(sent ? std::string("First report sent.\n") : "Not sent yet: " + sent.message() + "\n");
  return {};
}

Result<void> fleet_off(const ServiceOps& ops, const Print& print) {
  if (auto off = fleet_set_enabled(false); !off) return off;
  auto cleared = fleet_managers_clear();
  if (!cleared) return cleared.error();
  if (*cleared > 0) print(passkeys_forgotten(*cleared));
  if (ops.report(FleetReportKind::kDelete)) {
    print("Stopped. What was sent has been deleted.\n");
  } else {
    print("Stopped. (Couldn't reach " + kHost +
          " to delete what was sent; it goes when you run quelt account remove.)\n");
  }
  return {};
}

Result<void> fleet_report(bool json, const ServiceOps& ops, const Print& print) {
  auto sent = ops.report(FleetReportKind::kReport);
  if (!sent) return sent.error();
  if (json) {
    print(*sent + "\n");
  } else {
    auto value = json::Any::from_text(*sent);
    print("Sent: " + (value ? json::to_ordered(*value).dump(2) : *sent) + "\n");
  }
  return {};
}

// "  <t> ok |no  <action> <message>" for one line of the actions log.
std::string action_line(const json::Any& entry) {
  const auto e = json::to_ordered(entry);
  auto text_of = [&](const char* key) {
    return e.is_object() && e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
  };
  const std::string t = e.is_object() && e.contains("t") ? e["t"].dump() : "null";
  const bool ok = e.is_object() && e.contains("ok") && e["ok"].is_boolean() && e["ok"].get<bool>();
  return "  " + t + " " + (ok ? "ok " : "no ") + " " + text_of("action") + " " + text_of("message") + "\n";
}

Result<void> fleet_manage(const std::optional<std::string>& arg, bool json, const ServiceOps& ops, const Print& print) {
  if (arg && *arg == "off") {
    auto cleared = fleet_managers_clear();
    if (!cleared) return cleared.error();
    print(passkeys_forgotten(*cleared));
    if (fleet_is_enabled()) {
      if (auto sent = ops.report(FleetReportKind::kReport); !sent) {
        print("Your account may offer actions here until the next report: " + sent.message() + "\n");
      }
    }
    return {};
  }
  if (arg && *arg == "status") {
    ManageStatusJson status{fleet_managers_count(), {}};
    for (const std::string& line : fleet_actions_log_tail(5)) {
      if (auto entry = json::Any::from_text(line)) status.recent.push_back(std::move(*entry));
    }
    if (json) {
      print(json::to_json(status) + "\n");
      return {};
    }
    std::string out = plural(status.passkeys, "passkey") + " can run actions here.\n";
    for (const json::Any& entry : status.recent) out += action_line(entry);
    print(out);
    return {};
  }
  if (arg) return make_error("quelt fleet manage [off|status], not " + *arg);
  if (!remote_setting_enabled()) {
    return make_error("remote access is off, and actions arrive over it. Turn it on with: quelt remote on");
  }
  if (auto on = fleet_set_enabled(true); !on) return on;
  auto link = ops.manage_begin();
  if (!link) return link.error();
  if (json) {
    print(json::to_json(ManageLinkJson{*link, 900}) + "\n");
    return {};
  }
  print("This also turns on fleet reporting (quelt fleet off stops it). Open this where you're signed in to " + kHost +
        "/computers (works once, for 15 minutes) and confirm with your passkey. Your account can then ask this "
        "computer to refresh its details, update or restart Quelt, restart the computer, or run scripts you put in "
        "~/.config/quelt/fleet/scripts, each confirmed with your passkey. Stop with: quelt fleet manage off\n\n" +
        qr_text(*link) + "\n" + *link + "\n");
  return {};
}

Result<void> fleet_status(bool json, const Print& print) {
  const bool enabled = fleet_is_enabled();
  const auto age = fleet_last_report_age();
  if (json) {
    print(json::to_json(FleetStatusJson{enabled, age}) + "\n");
  } else if (!enabled) {
    print("Fleet reporting is off (quelt fleet on).\n");
  } else if (age) {
    print("Fleet reporting is on; last sent " + std::to_string(*age / 60) + " min ago.\n");
  } else {
    print("Fleet reporting is on; nothing sent yet (the computer must be on an account: quelt account add).\n");
  }
  return {};
}

}  // namespace

Result<void> remote_command(const std::string& action, const Print& print) {
  if (action == "on" || action == "off") {
    const bool on = action == "on";
    if (auto set = remote_set_enabled(on); !set) return set;
    support_clear_remote_marker();
    print(on ? "Remote access is on. Make a link with: quelt link\n"
             : "Remote access is off. Links from any network stop working within seconds; tailnet access is "
               "unaffected.\n");
    return {};
  }
  print(std::string("Remote access is ") +
        (remote_setting_enabled() ? "on (quelt remote off to stop)" : "off (quelt remote on, or quelt link)") + ".\n");
  return {};
}

ServiceOps service_ops_default() {
  ServiceOps ops;
  ops.claim = [] { return fleet_claim(); };
  ops.unclaim = fleet_unclaim;
  ops.login_start = [] { return fleet_app_login_start(); };
  ops.sign_in_finish = account_sign_in_finish;
  ops.computers = fleet_account_computers;
  ops.report = fleet_report_build;
  ops.manage_begin = fleet_manage_begin;
  ops.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return ops;
}

Result<void> account_command(const std::string& action, bool json, const ServiceOps& ops, const Print& print) {
  if (action == "remove") return account_remove(json, ops, print);
  if (action == "sign-in") return account_sign_in(json, ops, print);
  if (action == "list") return account_list(json, ops, print);
  if (action == "sign-out") {
    fleet_sign_out();
    print("Signed out.\n");
    return {};
  }
  return account_add(json, ops, print);
}

Result<void> fleet_command(const std::string& action, const std::optional<std::string>& arg, bool json,
                           const ServiceOps& ops, const Print& print) {
  if (action == "on") return fleet_on(ops, print);
  if (action == "off") return fleet_off(ops, print);
  if (action == "report") return fleet_report(json, ops, print);
  if (action == "manage") return fleet_manage(arg, json, ops, print);
  return fleet_status(json, print);
}

}  // namespace quelt::cli
