// The headless probe: one viewer connection without a window that watches
// for a while, optionally sends input, control messages, typed keys, a
// clipboard text and a file, and prints one status line of what arrived.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "proto/framing.h"
#include "viewer/shared.h"
#include "viewer/typed_keys.h"

namespace quelt::viewer {

struct ViewerProbe {
  std::string target;
  uint64_t seconds = 5;
  std::optional<std::string> token;
  bool input = false;
  std::optional<std::filesystem::path> save;  // the last picture of display 0, as a PNG
  bool sharp = false;
  std::optional<std::pair<float, float>> click;
  std::vector<std::string> controls;
  std::optional<std::string> keys;
};

// Everything the probe prints goes through here, one piece at a time.
using ProbePrint = std::function<void(std::string_view)>;

// Runs the probe on a runtime of its own; blocks until it is done. Fails
// with "refused: …", a control's JSON error, a settling error or "no frames
// decoded".
Result<void> viewer_probe(const ViewerProbe& options, const ProbePrint& print);

// ---- the pieces, each testable on its own ----

// One step of typing `--keys`: a pause or a key with its Shift.
struct ProbePause {
  uint64_t seconds = 0;
  bool operator==(const ProbePause&) const = default;
};
using ProbeKeyStep = std::variant<ProbePause, TypedKey>;
// "{wait:N}" pauses N seconds (1 when N is empty or not a number); other
// characters become keys, those without one are left out.
std::vector<ProbeKeyStep> probe_key_steps(std::string_view text);
// The events that type one key: Shift (56) around the key when needed.
std::vector<InputEvent> probe_key_events(const TypedKey& key);

// The input batch of `--input` before its text, controls and upload.
std::vector<InputEvent> probe_input_events();

// Live, Connecting("…") or Refused("…").
std::string probe_link_debug(const LinkState& state);
// ["a", "b"]: the texts in debug form.
std::string probe_list_debug(const std::vector<std::string>& items);
// The "t" values of the messages that are texts, in order.
std::vector<std::string> probe_message_types(const std::vector<nlohmann::ordered_json>& messages);
// The newest "sharp" message's "mode" as compact JSON ("null" without one);
// empty when no such message came.
std::string probe_sharp_mode(const std::vector<nlohmann::ordered_json>& messages);

std::string probe_status_line(const LinkState& state, const ViewerStats& stats, size_t displays,
                              const std::vector<std::string>& message_types);

// Writes the picture as an RGBA PNG through a uniquely named temporary
// file beside `path`, so nothing else is ever overwritten half-way.
Result<void> probe_save_png(const Picture& picture, const std::filesystem::path& path);

}  // namespace quelt::viewer
