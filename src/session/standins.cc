#include "session/standins.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "testmode/switch.h"

namespace quelt::session::standin {

void video_demand_release(uint64_t demand_key) { spdlog::debug("video demand {:#x} released", demand_key); }

void flow_set_stream_flags(uint64_t flow_key, bool video, bool audio) {
  spdlog::debug("flow {} flags: video {}, audio {}", flow_key, video, audio);
}

std::pair<std::vector<InputEvent>, size_t> text_to_key_events(std::string_view text) {
  size_t chars = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  return {{}, chars};
}

}  // namespace quelt::session::standin
