// The terminal that prompts talk through: text out on standard error, keys
// in raw mode from standard input (or, when that is not a terminal, from
// /dev/tty), the width, and whether to use plain marks. Raw mode and the
// hidden cursor are put back on every way out, SIGTERM, SIGHUP and SIGINT
// included (a signal this process ignores is left ignored).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

enum class Key : uint8_t {
  kChar,  // a printable character, in `ch`
  kUp,
  kDown,
  kLeft,
  kRight,
  kEnter,
  kEscape,
  kBackspace,
  kCtrlC,
  kCtrlN,
  kCtrlP,
  kOther,  // anything else, a whole escape sequence included
};

struct KeyPress {
  Key key = Key::kOther;
  char32_t ch = 0;
  bool operator==(const KeyPress&) const = default;
};

// The key at the start of `bytes`, and how many bytes it took; 0 when the
// bytes are the start of a key still coming (a lone ESC counts as Esc only
// when `complete`, i.e. nothing followed it in time).
struct KeyDecode {
  KeyPress press;
  size_t used = 0;
};
KeyDecode key_decode(std::string_view bytes, bool complete);

// A read was interrupted by a signal: the prompt ends as cancelled.
inline constexpr std::string_view kKeyInterrupted = "interrupted";

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Whether the output is a terminal at all.
  virtual bool connected() = 0;
  // Plain marks instead of symbols: no UTF-8 locale, or TERM is "dumb".
  virtual bool plain() = 0;
  // Colours and bold may be written: see terminal_takes_colours.
  virtual bool colours() { return false; }
  // Columns of the output, 79 when it can't be told.
  virtual int width() = 0;
  virtual Result<void> write(std::string_view text) = 0;
  // Keys arrive raw (no echo, no line editing, Ctrl+C as a key) between
  // keys_begin and keys_end; keys_end is safe to call more than once.
  virtual Result<void> keys_begin() = 0;
  virtual Result<KeyPress> read_key() = 0;
  virtual void keys_end() = 0;
  // The text cursor hidden until cursor_show (safe to call more than once).
  virtual Result<void> cursor_hide() = 0;
  virtual void cursor_show() = 0;
};

// Standard error and standard input (else /dev/tty) of this process.
std::unique_ptr<Terminal> terminal_stderr();

// The plain-marks rule on the environment: the first set of LC_ALL,
// LC_CTYPE and LANG names no UTF-8 character set, or TERM is "dumb".
bool terminal_plain_marks();

// The colour rule on the environment: NO_COLOR unset or empty and TERM set
// and not "dumb" (the output must also be a terminal).
bool terminal_takes_colours();

}  // namespace quelt
