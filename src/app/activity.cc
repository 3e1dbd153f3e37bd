#include "app/activity.h"

#include <nlohmann/json.hpp>

namespace quelt::app {

namespace {

std::string text_of(const nlohmann::json& entry, const char* key, const char* otherwise) {
  if (entry.is_object()) {
    auto found = entry.find(key);
    if (found != entry.end() && found->is_string()) return found->get<std::string>();
  }
  return otherwise;
}

}  // namespace

void agent_activity_lines(const std::vector<nlohmann::json>& entries, std::vector<std::string>& out) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const nlohmann::json& entry = *it;
    bool refused = false;
    if (entry.is_object()) {
      auto ok = entry.find("ok");
      refused = ok != entry.end() && ok->is_boolean() && !ok->get<bool>();
    }
    out.push_back(text_of(entry, "name", "Agent") + " · " + text_of(entry, "action", "") + " " +
                  text_of(entry, "detail", "") + (refused ? " (refused)" : ""));
  }
}

}  // namespace quelt::app
