// What the self-test's checks share: the test picture, the verdicts read
// from the test host's answers, and the viewer's error events.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quelt::selftest {

// A 2×2 RGBA PNG: red, green / blue, white.
std::vector<uint8_t> test_png();

// The verdicts of the predicates on what the test host answered.
// /test/input holds a gamepad button press (kind the integer 0, value 1) and a relative move by 12.
bool gamepad_moved_in(const nlohmann::json& input);
// The privacy records after the first `baseline` are exactly true, then false.
bool privacy_toggled_in(const std::vector<nlohmann::json>& records, size_t baseline);
// /test/fit's "requests" holds [1000, 700] in integers.
bool fit_requested_in(const nlohmann::json& fit);
// Some extend record's "size" is [1280, 800] in integers.
bool extend_size_in(const std::vector<nlohmann::json>& records);
// /test/clipboard/rich's "image" is the standard base64 of exactly `png`.
bool host_clip_image_in(const nlohmann::json& rich, const std::vector<uint8_t>& png);

// "error" (from the host) or "_error" (the viewer's own).
bool is_error_event(const nlohmann::ordered_json& event);
// The "msg" of every error event as compact JSON ("null" when missing).
std::vector<std::string> error_messages(const std::vector<nlohmann::ordered_json>& events);

}  // namespace quelt::selftest
