#include "app/remote/term_keys.h"

#include <cctype>
#include <utility>

namespace quelt::app::remote {

namespace {

struct Named {
  std::string_view name;
  std::string_view bytes;
  std::string_view with_shift;  // empty: the same as without
};

// Keys that send the same whatever Ctrl and Alt say. Home and end keep to
// ESC [ H and ESC [ F in either cursor mode.
constexpr Named kNamed[] = {
    {"home", "\x1b[H", ""},    {"end", "\x1b[F", ""},       {"tab", "\t", "\x1b[Z"},
    {"enter", "\r", ""},       {"escape", "\x1b", ""},      {"delete", "\x1b[3~", ""},
    {"pageup", "\x1b[5~", ""}, {"pagedown", "\x1b[6~", ""}, {"backspace", "\x7f", ""},
};

constexpr std::pair<std::string_view, terminal::VtKey> kArrows[] = {
    {"up", terminal::VtKey::up},
    {"down", terminal::VtKey::down},
    {"right", terminal::VtKey::right},
    {"left", terminal::VtKey::left},
};

}  // namespace

bool term_key_consumed(const TermKey& key) { return !key.platform || key.name == "v"; }

TermKeyResult term_key_bytes(const TermKey& key, terminal::VtScreen& screen) {
  if (key.platform) return {key.name == "v" ? TermKeyStep::paste : TermKeyStep::propagate, {}};
  for (const auto& [name, vt] : kArrows)
    if (key.name == name) return {TermKeyStep::send, screen.key_bytes(vt)};
  for (const Named& n : kNamed) {
    if (key.name != n.name) continue;
    const std::string_view bytes = key.shift && !n.with_shift.empty() ? n.with_shift : n.bytes;
    return {TermKeyStep::send, std::string(bytes)};
  }
  if (key.ctrl && key.name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key.name[0]);
    if (std::isalpha(c) || c == '[' || c == '\\' || c == ']')
      return {TermKeyStep::send, std::string(1, static_cast<char>(c & 0x1f))};
    return {TermKeyStep::send, {}};
  }
  if (key.text.empty()) return {TermKeyStep::send, {}};
  return {TermKeyStep::send, key.alt ? "\x1b" + key.text : key.text};
}

std::string term_paste_bytes(std::string_view clipboard, terminal::VtScreen& screen) {
  std::string text;
  text.reserve(clipboard.size());
  for (size_t i = 0; i < clipboard.size(); ++i) {
    if (clipboard[i] == '\r' && i + 1 < clipboard.size() && clipboard[i + 1] == '\n') {
      text += '\r';
      ++i;
    } else {
      text += clipboard[i] == '\n' ? '\r' : clipboard[i];
    }
  }
  return screen.paste_start() + text + screen.paste_end();
}

}  // namespace quelt::app::remote
