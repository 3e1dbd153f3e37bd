#include "base/json_io.h"

#include <nlohmann/json.hpp>

#include <set>
#include <vector>

namespace quelt {

using nlohmann::ordered_json;

Result<ordered_json> json_parse_object(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) {
    ++i;
  }
  // The parser would skip a byte-order mark; the file form does not allow one.
  if (i == bytes.size() || bytes[i] != '{') return make_error("expected a JSON object");
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto watch = [&](int, ordered_json::parse_event_t event, ordered_json& parsed) {
    switch (event) {
      case ordered_json::parse_event_t::object_start: keys.emplace_back(); break;
      case ordered_json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case ordered_json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  try {
    ordered_json value = ordered_json::parse(bytes.begin(), bytes.end(), watch, /*allow_exceptions=*/true,
                                             /*ignore_comments=*/false);
    if (!duplicate.empty()) return make_error("key \"" + duplicate + "\" given twice");
    if (!value.is_object()) return make_error("expected a JSON object");
    return value;
  } catch (const ordered_json::exception& e) {
    return make_error(e.what());
  }
}

Result<std::string> json_dump_pretty(const ordered_json& value) {
  try {
    return value.dump(2);
  } catch (const ordered_json::exception& e) {
    return make_error(e.what());
  }
}

}  // namespace quelt
