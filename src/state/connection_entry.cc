#include "state/connection_entry.h"

#include <nlohmann/json.hpp>

#include "base/json_io.h"

namespace quelt {

using nlohmann::ordered_json;

ordered_json connection_entry_to_json(const ConnectionEntry& e) {
  ordered_json j = ordered_json::object();
  j["start"] = e.start;
  j["secs"] = e.secs;
  j["device"] = e.device;
  j["how"] = e.how;
  j["remote"] = e.remote;
  j["peer"] = e.peer;
  if (!e.detail.empty()) j["detail"] = e.detail;
  return j;
}

std::string connection_entry_line(const ConnectionEntry& e) {
  // Text from viewers may hold bytes that are not UTF-8; replace them rather
  // than lose the entry.
  return connection_entry_to_json(e).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<ConnectionEntry> connection_entry_parse(std::string_view line) {
  auto parsed = json_parse_object(line);
  if (!parsed) return std::nullopt;
  const ordered_json& j = *parsed;
  auto find = [&](const char* key) -> const ordered_json* {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  auto text = [&](const char* key, std::string& out, bool required) {
    const ordered_json* v = find(key);
    if (!v || v->is_null()) return !required;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  auto number = [&](const char* key, uint64_t& out, bool required) {
    const ordered_json* v = find(key);
    if (!v || v->is_null()) return !required;
    if (!v->is_number_unsigned()) return false;
    out = v->get<uint64_t>();
    return true;
  };
  ConnectionEntry e;
  if (!number("start", e.start, true) || !number("secs", e.secs, false) || !text("device", e.device, true) ||
      !text("how", e.how, true) || !text("peer", e.peer, true) || !text("detail", e.detail, false)) {
    return std::nullopt;
  }
  if (const ordered_json* remote = find("remote"); remote && !remote->is_null()) {
    if (!remote->is_boolean()) return std::nullopt;
    e.remote = remote->get<bool>();
  }
  return e;
}

}  // namespace quelt
