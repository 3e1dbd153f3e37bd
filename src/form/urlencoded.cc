#include "form/urlencoded.h"

#include "base/percent.h"

namespace quelt::form {

std::vector<std::pair<std::string, std::string>> parse_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view piece = text.substr(start, amp - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(text::form_decode(name), text::form_decode(value));
    }
    start = amp + 1;
  }
  return pairs;
}

std::map<std::string, std::string> parse_map(std::string_view text) {
  std::map<std::string, std::string> out;
  for (auto& [key, value] : parse_pairs(text)) out[key] = std::move(value);
  return out;
}

bool read_record(std::string_view text, const json::RecordDesc& d, void* out, std::string& error) {
  std::vector<bool> seen(d.count, false);
  for (const auto& [key, value] : parse_pairs(text)) {
    size_t i = 0;
    while (i < d.count && d.fields[i].key != key) ++i;
    if (i == d.count) continue;
    if (seen[i]) {
      error = "duplicate field `" + key + "`";
      return false;
    }
    seen[i] = true;
    const json::FieldDesc& f = d.fields[i];
    std::string fault;
    if (!f.from_text) {
      error = key + ": this value can't be given as text";
      return false;
    }
    if (!f.from_text(value, out, fault)) {
      error = key + ": " + fault;
      return false;
    }
  }
  for (size_t i = 0; i < d.count; ++i) {
    const json::FieldDesc& f = d.fields[i];
    if (!seen[i] && !f.optional && !(f.flags & json::field_flags::defaulted)) {
      error = "missing field `" + std::string(f.key) + "`";
      return false;
    }
  }
  return true;
}

}  // namespace quelt::form
