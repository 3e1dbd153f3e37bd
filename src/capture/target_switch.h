// Switching what the host streams. One selection (displays or a window) is
// streamed to every viewer at a time; a switch opens the new selection, tells
// the input injector which displays (or which window rectangle) pointer
// positions refer to, and sends every viewer the new layout. Switches never
// interleave, and each successful one raises the host's generation, so a
// switch made on condition steps back when a newer one happened meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/video_source.h"
#include "input/injector.h"
#include "messages/server_msg.h"

namespace quelt {

// What a switch reaches of the running host.
struct CaptureSwitchHost {
  std::shared_ptr<VideoSource> backend;
  // None when this host takes no input.
  std::shared_ptr<InputInjector> injector;
  // Sends one message to every connected viewer; dropped when nobody listens.
  std::function<void(const messages::ServerMsg&)> to_viewers;
  // Held for a whole switch; the generation is raised under it.
  mutable std::mutex switch_mu;
  mutable std::atomic<uint64_t> generation{0};
};

struct CaptureSwitched {
  uint64_t generation = 0;  // the generation this switch made
  std::vector<DisplayDesc> displays;
};

// An error when the new selection could not be opened (nothing changed);
// none when `conditional` was set and the generation was no longer
// `generation` (skipped, nothing changed). Blocks: run it on a blocking thread.
Result<std::optional<CaptureSwitched>> capture_target_switch(const CaptureSwitchHost& host, const CaptureTarget& target,
                                                             bool conditional = false, uint64_t generation = 0);

// The host's generation now: 0 at start, one more after every successful switch.
uint64_t capture_switch_generation(const CaptureSwitchHost& host);

// Hands a moved window's rectangle to the input injector, unless another
// switch happened after `generation`; false when it was left alone.
bool capture_set_window_rect(const CaptureSwitchHost& host, uint64_t generation, std::optional<ScreenRect> rect);

// "Single(None)", "Single(Some(1))", "All", "Window(1234)", "App { display: 0, pid: 7, top: false }".
std::string capture_target_text(const CaptureTarget& target);

messages::DisplayEntry display_entry_from(const DisplayDesc& d);

// The `layout` message: the streamed displays, and every display when listed.
messages::server::Layout layout_message(const std::vector<DisplayDesc>& streams,
                                        const std::optional<std::vector<DisplayDesc>>& all);

}  // namespace quelt
