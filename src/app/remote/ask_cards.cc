#include "app/remote/ask_cards.h"

#include <iterator>

#include "json/nlohmann.h"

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

uint64_t question_id(const nlohmann::ordered_json& q) {
  if (!q.is_object()) return 0;
  const auto it = q.find("id");
  return it != q.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

}  // namespace

std::vector<AskCard> ask_cards(const nlohmann::ordered_json& asks, bool owner) {
  std::vector<AskCard> cards;
  if (!asks.is_array()) return cards;
  for (const auto& q : asks) {
    AskCard card;
    card.id = question_id(q);
    const std::string kind = q.is_object() && q.contains("kind") && q["kind"].is_string() ? q["kind"].get<std::string>()
                                                                                          : std::string("confirm");
    const KindEntry& entry = kind_of(kind);
    card.title = entry.title;
    card.text = json::json_get_string(q, "text");
    const bool consent = kind == "consent";
    if (consent) card.text = card.text.substr(0, card.text.find(" ["));
    if (owner) {
      const std::string prefix = "ask-" + std::to_string(card.id) + "-";
      auto add = [&](std::string label, bool ok, std::optional<std::string> note) {
        card.buttons.push_back(AskButton{prefix + label, label, ok, AgentAnswer{card.id, ok, std::move(note)}});
      };
      if (consent) {
        if (const auto it = q.find("choices"); it != q.end() && it->is_array())
          for (const auto& choice : *it)
            if (choice.is_string()) add(choice.get<std::string>(), true, choice.get<std::string>());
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
