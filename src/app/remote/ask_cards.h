// The agent questions the host forwards, as the cards drawn over the remote
// screen: a title by the question's kind, its text, and for the computer's
// owner the answer buttons with the answer each one sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/remote_view.h"

namespace quelt::app::remote {

struct AskButton {
  std::string id;  // "ask-{question id}-{label}"
  std::string label;
  bool primary = false;
  AgentAnswer answer;
  bool operator==(const AskButton& o) const {
    return id == o.id && label == o.label && primary == o.primary && answer.id == o.answer.id &&
           answer.ok == o.answer.ok && answer.note == o.answer.note;
  }
};

struct AskCard {
  uint64_t id = 0;  // 0 for a question without a usable id
  std::string title, text;
  std::vector<AskButton> buttons;  // none unless the viewer is the owner
  bool operator==(const AskCard&) const = default;
};

// One card per question of `asks` (the view's `agent_asks`), in order.
// A kind this app doesn't know reads as a confirmation; a "consent" text
// stops before its first " [", and its choices become the buttons.
std::vector<AskCard> ask_cards(const std::vector<messages::server::AgentAsk>& asks, bool owner);

}  // namespace quelt::app::remote
