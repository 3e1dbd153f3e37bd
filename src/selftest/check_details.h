// What the checks from the display previews on read from the viewer's events
// and the test host's answers, and the details they print. Pure: the run
// (run.cc and the checks_*.cc files) does the sending and waiting.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::selftest {

using Event = nlohmann::ordered_json;

// The made-up tailnet name of the Wake-on-LAN check; it names no machine.
inline constexpr std::string_view kWakeName = "selftest-peer.example-tailnet.ts.net";
inline constexpr std::string_view kWakeAddress = "aa:bb:cc:dd:ee:01";
// The files the file browser fetches stay below this size.
inline constexpr uint64_t kFetchBelow = 1048576;

// An event whose "t" is the text `t`.
bool tagged(const Event& e, std::string_view t);
// How many kept events have the tag `t`.
size_t count_tagged(const std::vector<Event>& events, std::string_view t);

// A "thumbs" event with at least one preview.
bool previews_event(const Event& e);
// The "id" of the host's second display when it is a non-negative whole
// number; none skips both display checks.
std::optional<uint64_t> second_display_id(const std::vector<Event>& displays);
// The "id" of the first window of a "windows" answer, when usable.
std::optional<uint64_t> first_window_id(const std::optional<Event>& windows);
// The length of that answer's "windows" array (0 without one).
size_t windows_listed(const std::optional<Event>& windows);

// /test/updates's "count" when it is a non-negative whole number, else 0.
uint64_t update_count_of(const nlohmann::json* updates);
// The last record as compact JSON, empty without records.
std::string last_record_text(const std::vector<nlohmann::json>& records);

// A name the host's recordings are given: "Quelt YYYY-MM-DD HH-MM …​.mp4".
bool recording_file_name(std::string_view name);
// A "recording" event whose "on" is the boolean `on`.
bool recording_event(const Event& e, bool on);
// "<path> (made, then deleted)" or "<path> (on the host)".
std::string recording_detail(const std::optional<std::string>& path, bool deleted);

// "mode <mode>, <n> pictures": the reply's "mode" as JSON (null when it has
// none), empty without a reply.
std::string sharp_detail(const std::optional<Event>& reply, size_t pictures);
// The first listed entry that is a file (dir false) with a whole size from 0
// to kFetchBelow - 1.
std::optional<Event> chosen_file_entry(const std::optional<Event>& listing);
// The chosen entry's "name" as JSON (empty without one), a space, the errors
// joined with "; ".
std::string file_browser_detail(const std::optional<Event>& chosen, const std::vector<std::string>& errors);
// The "name" of the newest "_file" event as JSON, empty without one.
std::string newest_file_name(const std::vector<Event>& events);

// The host's Wake-on-LAN peers file: the made-up name and its one address.
std::string peers_file_text();
// The peers file with the made-up peer added to the peers already in it
// (`existing`, nothing when there is no file); nothing when the file is no
// JSON object: a file that can't be read is left as it is.
std::optional<std::string> peers_file_with_test_peer(const std::optional<std::string>& existing);

}  // namespace quelt::selftest
