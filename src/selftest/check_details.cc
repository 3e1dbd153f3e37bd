#include "selftest/check_details.h"

#include <cctype>

#include "json/nlohmann.h"

namespace quelt::selftest {

namespace {

const Event* member(const Event& v, const char* key) { return quelt::json::json_member_if(v, key); }

// A JSON integer of at least 0; a floating-point number never counts.
template <class J>
std::optional<uint64_t> whole_number(const J* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->template get<uint64_t>();
  if (v->is_number_integer() && v->template get<int64_t>() >= 0)
    return static_cast<uint64_t>(v->template get<int64_t>());
  return std::nullopt;
}

// The member as compact JSON; an absent one is null.
std::string json_text(const Event* v) { return v ? v->dump() : "null"; }

bool digits(std::string_view s, size_t from, size_t n) {
  if (s.size() < from + n) return false;
  for (size_t i = from; i < from + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string join_errors(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& e : errors) {
    if (!out.empty()) out += "; ";
    out += e;
  }
  return out;
}

}  // namespace

bool tagged(const Event& e, std::string_view t) {
  const Event* tag = member(e, "t");
  return tag && tag->is_string() && tag->get_ref<const std::string&>() == t;
}

size_t count_tagged(const std::vector<Event>& events, std::string_view t) {
  size_t n = 0;
  for (const auto& e : events) n += tagged(e, t) ? 1 : 0;
  return n;
}

bool previews_event(const Event& e) {
  const Event* thumbs = member(e, "thumbs");
  return tagged(e, "thumbs") && thumbs && thumbs->is_array() && !thumbs->empty();
}

std::optional<uint64_t> second_display_id(const std::vector<Event>& displays) {
  if (displays.size() < 2) return std::nullopt;
  return whole_number(member(displays[1], "id"));
}

std::optional<uint64_t> first_window_id(const std::optional<Event>& windows) {
  if (!windows) return std::nullopt;
  const Event* list = member(*windows, "windows");
  if (!list || !list->is_array() || list->empty()) return std::nullopt;
  return whole_number(member(list->front(), "id"));
}

size_t windows_listed(const std::optional<Event>& windows) {
  if (!windows) return 0;
  const Event* list = member(*windows, "windows");
  return list && list->is_array() ? list->size() : 0;
}

uint64_t update_count_of(const nlohmann::json* updates) {
  if (!updates || !updates->is_object()) return 0;
  auto it = updates->find("count");
  return it == updates->end() ? 0 : whole_number(&*it).value_or(0);
}

std::string last_record_text(const std::vector<nlohmann::json>& records) {
  return records.empty() ? std::string() : records.back().dump();
}

bool recording_file_name(std::string_view name) {
  // "Quelt 2026-12-16 09-05 " then the viewer's name, a part or a number, ".mp4".
  constexpr std::string_view kStart = "Quelt ", kEnd = ".mp4";
  if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return false;
  const size_t d = kStart.size();
  if (!(digits(name, d, 4) && name.size() > d + 16 && name[d + 4] == '-' && digits(name, d + 5, 2) &&
        name[d + 7] == '-' && digits(name, d + 8, 2) && name[d + 10] == ' ' && digits(name, d + 11, 2) &&
        name[d + 13] == '-' && digits(name, d + 14, 2) && name[d + 16] == ' ')) {
    return false;
  }
  return name.size() > d + 17 + kEnd.size() && name.find('/') == std::string_view::npos;
}

bool recording_event(const Event& e, bool on) {
  const Event* state = member(e, "on");
  return tagged(e, "recording") && state && state->is_boolean() && state->get<bool>() == on;
}

std::string recording_detail(const std::optional<std::string>& path, bool deleted) {
  return path.value_or("") + (deleted ? " (made, then deleted)" : " (on the host)");
}

std::string sharp_detail(const std::optional<Event>& reply, size_t pictures) {
  const std::string mode = reply ? json_text(member(*reply, "mode")) : std::string();
  return "mode " + mode + ", " + std::to_string(pictures) + " pictures";
}

std::optional<Event> chosen_file_entry(const std::optional<Event>& listing) {
  if (!listing) return std::nullopt;
  const Event* entries = member(*listing, "entries");
  if (!entries || !entries->is_array()) return std::nullopt;
  for (const auto& e : *entries) {
    const Event* dir = member(e, "dir");
    if (!dir || !dir->is_boolean() || dir->get<bool>()) continue;
    auto size = whole_number(member(e, "size"));
    if (size && *size < kFetchBelow) return e;
  }
  return std::nullopt;
}

std::string file_browser_detail(const std::optional<Event>& chosen, const std::vector<std::string>& errors) {
  const std::string name = chosen ? json_text(member(*chosen, "name")) : std::string();
  const std::string errs = join_errors(errors);
  // Only what there is: an empty part would leave a dash with nothing after it.
  if (name.empty() || errs.empty()) return name + errs;
  return name + " " + errs;
}

std::string newest_file_name(const std::vector<Event>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (tagged(*it, "_file")) return json_text(member(*it, "name"));
  }
  return {};
}

std::string peers_file_text() {
  Event peers = Event::object();
  peers[std::string(kWakeName)] = Event::array({std::string(kWakeAddress)});
  return peers.dump();
}

std::optional<std::string> peers_file_with_test_peer(const std::optional<std::string>& existing) {
  if (!existing) return peers_file_text();
  Event peers = Event::parse(*existing, nullptr, false);
  if (peers.is_discarded() || !peers.is_object()) return std::nullopt;
  peers[std::string(kWakeName)] = Event::array({std::string(kWakeAddress)});
  return peers.dump();
}

}  // namespace quelt::selftest
