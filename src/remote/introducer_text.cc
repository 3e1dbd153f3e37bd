#include "remote/introducer_text.h"

#include <map>
#include <vector>

namespace quelt::remote {

namespace {

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

std::string_view family_of(std::string_view address) {
  if (address.ends_with(".local")) return "mdns";
  if (address.find(':') != std::string_view::npos) return "v6";
  return "v4";
}

}  // namespace

std::string sdp_candidate_summary(std::string_view sdp) {
  std::map<std::string, size_t> counts;
  while (!sdp.empty()) {
    size_t end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    sdp = end == std::string_view::npos ? std::string_view() : sdp.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 12 || !line.starts_with("a=candidate:")) continue;
    auto fields = fields_of(line);
    if (fields.size() < 8) continue;
    ++counts[std::string(fields[7]) + " " + std::string(family_of(fields[4]))];
  }
  if (counts.empty()) return "no candidates";
  std::string out;
  for (const auto& [key, count] : counts) {
    if (!out.empty()) out += ", ";
    out += std::to_string(count) + " " + key;
  }
  return out;
}

Result<messages::FromIntroducer> introducer_parse_message(std::string_view frame) {
  return messages::from_introducer_from_json(frame);
}

}  // namespace quelt::remote
