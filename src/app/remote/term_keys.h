// The terminal view's keys and pastes as the bytes a shell reads. The
// arrows and the paste markers come from the screen's own keyboard, which
// follows the modes the program there set (application cursor keys,
// bracketed paste); every other key from the table in term_keys.cc.
#pragma once

#include <string>
#include <string_view>

#include "terminal/vt_screen.h"

namespace quelt::app::remote {

// One key press in the terminal area. `platform`: the app's own modifier,
// which the window reports for Ctrl+Shift, as Ctrl belongs to the shell.
struct TermKey {
  std::string name{};  // "up", "enter", "c", "["; empty: a key without a name
  std::string text{};  // what it types; empty: nothing
  bool ctrl = false, alt = false, shift = false, platform = false;
};

enum class TermKeyStep {
  paste,      // the platform modifier with "v"
  propagate,  // another platform-modifier key: the app's own bindings see it
  send,       // `bytes` go to the shell (possibly none); the event stops here
};

struct TermKeyResult {
  TermKeyStep step = TermKeyStep::send;
  std::string bytes;
};

TermKeyResult term_key_bytes(const TermKey& key, terminal::VtScreen& screen);

// Whether the terminal keeps the key from the app's bindings (all but the
// platform modifier's keys other than "v"); asked before the key arrives.
bool term_key_consumed(const TermKey& key);

// The clipboard's text as pasted: CR LF and then LF become CR, inside the
// bracketed-paste markers when that mode is on. Empty text still pastes.
std::string term_paste_bytes(std::string_view clipboard, terminal::VtScreen& screen);

}  // namespace quelt::app::remote
