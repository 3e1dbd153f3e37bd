// What a view queued for the host, as the wire carries it: tests compare the
// control messages the app sends in the form the host reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.h"
#include "messages/client_msg.h"
#include "viewer/shared.h"

namespace quelt::app::remote {

// The control message a command sends, or nothing for input, uploads and
// the like.
inline std::optional<nlohmann::ordered_json> sent_json(const viewer::ViewerCommand& command) {
  if (const auto* m = std::get_if<viewer::command::Message>(&command)) {
    return nlohmann::ordered_json::parse(quelt::json::to_json(m->msg));
  }
  return std::nullopt;
}

// The control messages queued since the last look, but the viewport, which
// follows the window's size and is not what these tests look at.
inline std::vector<nlohmann::ordered_json> sent_controls(viewer::CommandQueue& queue) {
  std::vector<nlohmann::ordered_json> out;
  for (auto& c : queue.take_all()) {
    const auto* m = std::get_if<viewer::command::Message>(&c);
    if (m != nullptr && std::holds_alternative<messages::client::Viewport>(m->msg)) continue;
    if (auto j = sent_json(c)) out.push_back(std::move(*j));
  }
  return out;
}

// A message's wire form, for an expected value built with its own encoder.
inline nlohmann::ordered_json wire(const messages::ClientMsg& msg) {
  return nlohmann::ordered_json::parse(quelt::json::to_json(msg));
}

}  // namespace quelt::app::remote
