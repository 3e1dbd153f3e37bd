#include "app/remote/ask_cards.h"

#include <iterator>

namespace quelt::app::remote {

namespace {

struct KindEntry {
  const char* kind;
  const char* title;
  const char* yes;  // empty: one button per choice instead
  const char* no;
};
// The last row is every other kind's.
constexpr KindEntry kKinds[] = {
    {"consent", "An agent wants to sign in", "", "Deny"},
    {"help", "An agent needs a hand", "Done", "Can't"},
    {"", "An agent asks", "Allow", "Don't"},
};

const KindEntry& kind_of(const std::string& kind) {
  for (const KindEntry& k : kKinds)
    if (kind == k.kind) return k;
  return kKinds[std::size(kKinds) - 1];
}

}  // namespace

std::vector<AskCard> ask_cards(const std::vector<messages::server::AgentAsk>& asks, bool owner) {
  std::vector<AskCard> cards;
  for (const auto& q : asks) {
    AskCard card;
    card.id = q.id;
    const std::string& kind = q.kind;
    const KindEntry& entry = kind_of(kind);
    card.title = entry.title;
    card.text = q.text;
    const bool consent = kind == "consent";
    if (consent) card.text = card.text.substr(0, card.text.find(" ["));
    if (owner) {
      const std::string prefix = "ask-" + std::to_string(card.id) + "-";
      auto add = [&](std::string label, bool ok, std::optional<std::string> note) {
        card.buttons.push_back(AskButton{prefix + label, label, ok, AgentAnswer{card.id, ok, std::move(note)}});
      };
      if (consent) {
        for (const std::string& choice : q.choices.value_or(std::vector<std::string>{})) add(choice, true, choice);
      } else {
        add(entry.yes, true, std::nullopt);
      }
      add(entry.no, false, std::nullopt);
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

}  // namespace quelt::app::remote
