// Small routines of a viewer session: the bridged session path, the input
// filter of a viewer limited to one application, the refresh-rate snap, the
// test operating-system word and the pass-token fallback of admission.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "access/passes.h"

namespace quelt::session {

// What the remote-access bridge put into a "/rtc?" session path.
struct BridgeInfo {
  std::string client_ip;  // the browser's address as the bridge saw it
  uint16_t client_port = 0;
  uint64_t bridge_id = 0;
  bool video_rtp = false;
  bool operator==(const BridgeInfo&) const = default;
};

// Equal length and equal bytes, every byte looked at.
bool constant_time_equal(std::string_view a, std::string_view b);

// The bridged parameters when the path is "/rtc?..." with this process's key
// and a valid peer address; nothing otherwise.
std::optional<BridgeInfo> rtc_path_query_parse(std::string_view path, std::string_view bridge_key);

// Shared between a session and its input streams.
struct AppRestriction {
  std::atomic<bool> app_only{false};
  std::atomic<bool> app_ready{false};
};

// An input event as the filter sees it.
struct InputKeyEvent {
  enum class Kind { key_down, key_up, mouse_button_up, other } kind = Kind::other;
  uint16_t key = 0;
};

// Whether the event may reach the desktop; `swallowed` remembers dropped
// key-downs so that their key-ups are dropped too.
bool input_track_held_keys(const AppRestriction& r, const InputKeyEvent& e, const std::set<uint16_t>& held,
                           std::set<uint16_t>& swallowed);

// 60, 75, 90, 100 or 120.
uint32_t snap_refresh_hz(double hz);

// "macos" or "windows" when QUELT_TEST_OS is exactly that, else "linux".
std::string host_os_name();

// Admission found nothing: a presented pass token may still name a pass.
std::optional<FoundPass> pass_token_fallback(const std::filesystem::path& store,
                                             const std::optional<std::string>& pass);

}  // namespace quelt::session
