// A VT100 screen in memory over libvterm: what a program on the other end
// of a terminal has drawn, its cells, cursor and modes, and the bytes the
// terminal's keyboard sends in the modes that program set. Shared by the
// app's terminal view and the self-test, so there is one emulator here.
// Not thread-safe: one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::terminal {

struct VtColor {
  enum class Kind : uint8_t { standard, indexed, rgb };  // standard: the terminal's default
  Kind kind = Kind::standard;
  uint8_t index = 0;
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const VtColor&) const = default;
};

struct VtCell {
  std::string text;  // the character and its combining marks as UTF-8; empty: blank
  VtColor fg, bg;
  bool bold = false, inverse = false;
  bool wide_right = false;  // the right half of a wide character: drawn by its left half
};

// The keys whose bytes depend on the modes the program set.
enum class VtKey : uint8_t { up, down, right, left };

class VtScreen {
 public:
  // Lines pushed off the top are kept up to `scrollback` and come back when
  // the screen grows taller.
  VtScreen(uint16_t rows, uint16_t cols, size_t scrollback = 0);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  // What the program wrote. Whatever the screen would answer (status
  // reports, titles) goes nowhere.
  void feed(std::string_view bytes);
  // Both grids, primary and alternate.
  void resize(uint16_t rows, uint16_t cols);
  uint16_t rows() const;
  uint16_t cols() const;

  // A cell of the grid in use (the alternate one while that screen is on);
  // none outside the grid.
  std::optional<VtCell> cell(int row, int col) const;
  int cursor_row() const;
  int cursor_col() const;
  bool cursor_visible() const;
  bool alt_screen() const;
  size_t scrollback_lines() const;

  // The bytes the keyboard sends for `key` in the current modes (the
  // application-cursor mode turns ESC [ A into ESC O A).
  std::string key_bytes(VtKey key);
  // The markers around a paste: empty unless bracketed paste is on.
  std::string paste_start();
  std::string paste_end();

  // A row's text with trailing blanks dropped.
  std::string row_text(int row) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quelt::terminal
