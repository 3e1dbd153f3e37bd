#include "cli/agents_command.h"

#include <algorithm>
#include <vector>

#include "agents/audit.h"
#include "agents/clients.h"
#include "agents/funnel.h"
#include "agents/grants.h"
#include "agents/store.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "cli/columns.h"
#include "json/declare.h"
#include "json/nlohmann.h"
#include "json/traits.h"
#include "state/status.h"

namespace quelt::cli {

namespace {

// What `agents --json` prints, members in this order.
struct AgentsListing {
  bool enabled = false;
  std::vector<GrantListing> grants;
  std::vector<ClientListing> install_requests;
  std::vector<ClientListing> installed;
};
QUELT_JSON_RECORD(AgentsListing, QUELT_F(enabled), QUELT_F(grants), QUELT_F(install_requests), QUELT_F(installed));

constexpr size_t kLogEntries = 50;

uint64_t age(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

std::optional<std::string> status_url() {
  auto status = status_read();
  if (!status || !status->url) return std::nullopt;
  return status->url;
}

Result<void> listing(bool json, const AgentsPrint& print) {
  const uint64_t now = unix_time_s();
  // A damaged store reads as agents off: the damage is the answer.
  if (auto loaded = agents_store_load(); !loaded) {
    return make_error(agents_json_path().string() + " couldn't be used (" + loaded.message() +
                      "); move it aside to start over");
  }
  const oauth::Store store = agents_store_load_with_policy();
  const auto active = grants_active(store, now);
  const auto installed = clients_installed(store);
  const auto asking = clients_install_requested(store);
  if (json) {
    AgentsListing out{store.enabled, grant_listing_json(active), client_listing_json(asking),
                      client_listing_json(installed)};
    print(json::to_json_pretty(out) + "\n");
    return {};
  }
  std::string out;
  if (!store.enabled) out += "Agents from other devices are off (quelt agents on).\n";
  if (auto url = status_url()) {
    std::string base = *url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    out += "Agents on your tailnet connect at " + log_escape(base) + "/mcp\n";
    size_t scheme = base.find("://");
    if (store.is_public && scheme != std::string::npos) {
      std::string host = base.substr(scheme + 3, base.find_first_of(":/", scheme + 3) - (scheme + 3));
      out +=
          "Agents anywhere connect at https://" + log_escape(host) + ":" + std::to_string(kAgentsFunnelPort) + "/mcp\n";
    } else {
      out += "To let agents outside your tailnet ask (Vercel, claude.ai): quelt agents public on\n";
    }
  }
  if (active.empty()) out += "No agents can use this computer.\n";
  for (const auto& g : active) {
    out += log_escape(g.id) + "  " + log_escape(g.client_name) + " (" + log_escape(g.domain) +
           "): " + log_escape(grant_scope_words(g)) + "; approved by " + log_escape(g.approved_by) + ", last used " +
           age_short_text(age(now, g.last_used)) + " ago\n";
  }
  for (const auto& c : installed) {
    out += log_escape(c.name) + " is installed for unattended use: quelt agents uninstall " + log_escape(c.id) + "\n";
  }
  for (const auto& c : asking) {
    out += log_escape(c.name) + " asks for unattended access (registered " + age_short_text(age(now, c.created)) +
           " ago; name not verified): quelt agents install " + log_escape(c.id) + "\n";
  }
  print(out);
  return {};
}

std::string text_member(const nlohmann::ordered_json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? log_escape(it->get<std::string>()) : std::string();
}

Result<void> log_command(bool json, const AgentsPrint& print) {
  const uint64_t now = unix_time_s();
  std::string out;
  for (const auto& any : agent_audit_tail(kLogEntries)) {
    if (json) {
      out += any.text() + "\n";
      continue;
    }
    auto entry = json::to_ordered(any);
    if (!entry.is_object()) entry = nlohmann::ordered_json::object();
    auto at = entry.find("at");
    uint64_t when = at != entry.end() && at->is_number_unsigned() ? at->get<uint64_t>() : 0;
    out += pad_left(age_short_text(age(now, when)), 4) + " ago  " + pad_right(text_member(entry, "name"), 20) + " " +
           pad_right(text_member(entry, "action"), 16) + " " + text_member(entry, "detail");
    if (auto app = entry.find("app"); app != entry.end() && app->is_string()) {
      out += "  [" + log_escape(app->get<std::string>()) + "]";
    }
    if (auto ok = entry.find("ok"); ok != entry.end() && ok->is_boolean() && !ok->get<bool>()) out += "  \u2717";
    out += "\n";
  }
  print(out);
  return {};
}

Result<void> revoke(const std::optional<std::string>& id, const AgentsPrint& print) {
  if (!id) return make_error("which grant? `quelt agents` lists them (or `all`)");
  bool all = *id == "all";
  auto n = grants_revoke(all ? std::nullopt : id, "by the owner");
  if (!n) return n.error();
  if (*n == 0 && !all) return make_error("no live grant " + *id);
  print("Revoked " + std::to_string(*n) + " grant" + (*n == 1 ? "" : "s") + ".\n");
  return {};
}

Result<void> install(const std::optional<std::string>& id, const AgentsPrint& print) {
  if (!id) return make_error("which client? `quelt agents` lists those asking");
  auto name = client_install(*id);
  if (!name) return name.error();
  if (!*name) return make_error("no client " + *id + " that can authenticate");
  print(log_escape(**name) + " (" + *id +
        ") can now use this computer unattended: see and use it, no app limits. Its name is its own claim; Quelt "
        "hasn't verified who runs it. Undo: quelt agents uninstall " +
        *id + "\n");
  return {};
}

Result<void> uninstall(const std::optional<std::string>& id, const AgentsPrint& print) {
  if (!id) return make_error("which client? `quelt agents` lists those installed");
  auto undone = client_uninstall(*id);
  if (!undone) return undone.error();
  if (!*undone) return make_error("client " + *id + " isn't installed");
  print(*id + " can't use this computer unattended any more.\n");
  return {};
}

Result<void> publish(const std::optional<std::string>& id, const AgentsPrint& print) {
  if (id != "on" && id != "off") return make_error("quelt agents public on|off");
  bool on = *id == "on";
  auto address = agents_set_public(on, on ? status_url() : std::nullopt);
  if (!address) return address.error();
  if (on) {
    print("Agents anywhere can now ask to use this computer at:\n  " + address->value_or("") +
          "\nEach one still needs your approval. Stop with: quelt agents public off\n");
  } else {
    print("Agents can only reach this computer from your tailnet now.\n");
  }
  return {};
}

}  // namespace

Result<void> agents_command(const std::string& action, const std::optional<std::string>& id, bool json,
                            const AgentsPrint& print) {
  if (action == "on") {
    if (auto r = agents_set_enabled(true); !r) return r;
    print("Agents can ask to use this computer again.\n");
    return {};
  }
  if (action == "off") {
    // Off only narrows: a damaged agents.json already refuses every agent,
    // and turning them off never waits for its repair.
    if (auto loaded = agents_store_load(); !loaded) {
      print("Agents are refused: " + agents_json_path().string() +
            " is damaged, and while it is no agent gets in. Move it aside to start over.\n");
      return {};
    }
    if (auto r = agents_set_enabled(false); !r) return r;
    print(
        "Agents from other devices are refused until `quelt agents on`, and nothing is published with Funnel. "
        "Grants are kept.\n");
    return {};
  }
  if (action == "public") return publish(id, print);
  if (action == "revoke") return revoke(id, print);
  if (action == "install") return install(id, print);
  if (action == "uninstall") return uninstall(id, print);
  if (action == "log") return log_command(json, print);
  if (action == "verify") {
    auto checked = agent_audit_verify();
    if (!checked) return checked.error();
    print("The audit log is intact (" + std::to_string(checked->entries) + " entries).\n");
    for (size_t line : checked->cut) {
      print("Line " + std::to_string(line) +
            " was cut short (a write a crash ended) and is left out; the entries after it are checked.\n");
    }
    return {};
  }
  return listing(json, print);
}

}  // namespace quelt::cli
