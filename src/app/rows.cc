#include "app/rows.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agents/grants.h"
#include "json/nlohmann.h"
#include "push/store.h"
#include "startup/notifications.h"

namespace quelt::app {
namespace {

using Json = nlohmann::ordered_json;

Json parse(const json::Any& value) {
  Json j = Json::parse(value.text(), nullptr, false);
  return j.is_discarded() ? Json() : j;
}

const Json* member(const Json& j, const char* key) { return quelt::json::json_member_if(j, key); }

uint64_t unsigned_of(const Json& j, const char* key) {
  const Json* m = member(j, key);
  if (m == nullptr) return 0;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  if (m->is_number_integer()) {
    const int64_t v = m->get<int64_t>();
    return v < 0 ? 0 : static_cast<uint64_t>(v);
  }
  return 0;  // fractions and every other type
}

std::string text_of(const Json& j, const char* key) {
  const Json* m = member(j, key);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

bool flag_of(const Json& j, const char* key) {
  const Json* m = member(j, key);
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

template <class Row, class Convert>
std::vector<Row> rows_under(const json::Any& reply, const char* key, Convert convert) {
  std::vector<Row> out;
  const Json j = parse(reply);
  const Json* list = member(j, key);
  if (list == nullptr || !list->is_array()) return out;
  out.reserve(list->size());
  for (const Json& element : *list) out.push_back(convert(element));
  return out;
}

}  // namespace

std::vector<ViewerRow> viewer_rows(const json::Any& reply) {
  return rows_under<ViewerRow>(reply, "viewers", [](const Json& e) {
    return ViewerRow{unsigned_of(e, "id"), text_of(e, "describe")};
  });
}

std::vector<PendingRow> pending_rows(const json::Any& reply) {
  return rows_under<PendingRow>(reply, "pending", [](const Json& e) {
    return PendingRow{unsigned_of(e, "id"), text_of(e, "who")};
  });
}

std::vector<ChatLine> chat_lines(const json::Any& reply) {
  return rows_under<ChatLine>(reply, "messages", [](const Json& e) {
    return ChatLine{unsigned_of(e, "at"), text_of(e, "from"), flag_of(e, "mine"), text_of(e, "text")};
  });
}

std::vector<QuestionRow> question_rows(const json::Any& reply) {
  return rows_under<QuestionRow>(reply, "asks", [](const Json& e) {
    QuestionRow row;
    row.id = unsigned_of(e, "id");
    const Json* kind = member(e, "kind");
    if (kind != nullptr && kind->is_string()) {
      row.help = kind->get<std::string>() == "help";
      row.consent = kind->get<std::string>() == "consent";
    }
    row.text = text_of(e, "text");
    if (const Json* choices = member(e, "choices"); choices != nullptr && choices->is_array()) {
      for (const Json& c : *choices) row.choices.push_back(c.is_string() ? c.get<std::string>() : std::string());
    }
    return row;
  });
}

AgentFlags agent_flags(const json::Any& reply) {
  const Json j = parse(reply);
  AgentFlags flags;
  if (const Json* status = member(j, "status")) {
    flags.paused = flag_of(*status, "paused");
    flags.stopped = flag_of(*status, "stopped");
  }
  flags.privacy = flag_of(j, "privacy");
  if (const Json* screen = member(j, "privacy_screen"); screen != nullptr && screen->is_boolean())
    flags.privacy_screen = screen->get<bool>();
  return flags;
}

std::vector<ClientPair> clients_requesting(const std::vector<oauth::Client>& clients) {
  std::vector<ClientPair> out;
  for (const auto& c : clients) {
    if (c.install_requested && !c.installed) out.push_back({c.id, c.name});
  }
  return out;
}

std::vector<ClientPair> clients_installed(const std::vector<oauth::Client>& clients) {
  std::vector<ClientPair> out;
  for (const auto& c : clients) {
    if (c.installed) out.push_back({c.id, c.name});
  }
  return out;
}

std::vector<DeviceRow> device_rows(const std::vector<PassSummary>& passes, uint64_t now) {
  std::vector<DeviceRow> out;
  for (const auto& p : passes) {
    // The listing already dropped expired passes, by a clock read a moment
    // earlier than `now`.
    if (p.expires <= now) continue;
    out.push_back({p.id, p.device.empty() ? "A browser" : p.device, scope_describe(p.scope), p.expires, p.passkey});
  }
  return out;
}

std::vector<AgentRow> agent_rows(const std::vector<oauth::Grant>& grants, uint64_t now) {
  std::vector<AgentRow> out;
  for (const auto& g : grants) {
    if (!grant_is_active(g, now)) continue;
    out.push_back({g.id, g.client_name, g.domain, grant_scope_words(g), g.last_used});
  }
  return out;
}

std::vector<ConnectionEntry> history_newest_first(std::vector<ConnectionEntry> entries) {
  std::reverse(entries.begin(), entries.end());
  return entries;
}

std::string push_device_label(const push::Subscription& subscription) {
  const auto names = subscription_kind_names(subscription);
  std::string label;
  for (const auto& name : names) {
    if (!label.empty()) label += ", ";
    label += name;
  }
  if (label.empty()) label = "nothing";
  if (label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  if (!subscription.owner) label += " \xC2\xB7 guest";
  return label;
}

}  // namespace quelt::app
