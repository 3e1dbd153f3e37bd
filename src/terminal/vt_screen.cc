#include "terminal/vt_screen.h"

#include <vterm.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "base/text.h"

namespace quelt::terminal {

namespace {

VtColor color_of(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return {};
  if (VTERM_COLOR_IS_INDEXED(&c)) return {VtColor::Kind::indexed, c.indexed.idx};
  return {VtColor::Kind::rgb, 0, c.rgb.red, c.rgb.green, c.rgb.blue};
}

}  // namespace

struct VtScreen::State {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  bool cursor_visible = true;
  bool alt_screen = false;
  size_t scrollback_limit = 0;
  std::deque<std::vector<VTermScreenCell>> scrollback;
  std::string output;  // what the keyboard (or an answer to the program) wrote last

  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* s = static_cast<State*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) s->cursor_visible = value->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) s->alt_screen = value->boolean != 0;
    return 1;  // titles and the rest change nothing here
  }
  static int pushline(int cols, const VTermScreenCell* cells, void* user) {
    auto* s = static_cast<State*>(user);
    if (s->scrollback_limit == 0) return 0;
    if (s->scrollback.size() == s->scrollback_limit) s->scrollback.pop_front();
    s->scrollback.emplace_back(cells, cells + cols);
    return 1;
  }
  static int popline(int cols, VTermScreenCell* cells, void* user) {
    auto* s = static_cast<State*>(user);
    if (s->scrollback.empty()) return 0;
    const auto& line = s->scrollback.back();
    const size_t n = std::min(line.size(), static_cast<size_t>(cols));
    std::copy_n(line.begin(), n, cells);
    VTermScreenCell blank{};
    blank.width = 1;
    vterm_state_get_default_colors(vterm_obtain_state(s->vt), &blank.fg, &blank.bg);
    std::fill(cells + n, cells + cols, blank);
    s->scrollback.pop_back();
    return 1;
  }
  static void write_out(const char* bytes, size_t len, void* user) {
    static_cast<State*>(user)->output.append(bytes, len);
  }
};

VtScreen::VtScreen(uint16_t rows, uint16_t cols, size_t scrollback) : state_(std::make_unique<State>()) {
  state_->scrollback_limit = scrollback;
  state_->vt = vterm_new(std::max<int>(rows, 1), std::max<int>(cols, 1));
  vterm_set_utf8(state_->vt, 1);
  vterm_output_set_callback(state_->vt, &State::write_out, state_.get());
  state_->screen = vterm_obtain_screen(state_->vt);
  static const VTermScreenCallbacks kCallbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &State::settermprop,
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = &State::pushline,
      .sb_popline = &State::popline,
  };
  vterm_screen_set_callbacks(state_->screen, &kCallbacks, state_.get());
  vterm_screen_enable_altscreen(state_->screen, 1);
  vterm_screen_reset(state_->screen, 1);
}

VtScreen::~VtScreen() { vterm_free(state_->vt); }

void VtScreen::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(state_->vt, bytes.data(), bytes.size());
  vterm_screen_flush_damage(state_->screen);
  state_->output.clear();
}

void VtScreen::resize(uint16_t rows, uint16_t cols) {
  vterm_set_size(state_->vt, std::max<int>(rows, 1), std::max<int>(cols, 1));
  vterm_screen_flush_damage(state_->screen);
  state_->output.clear();
}

uint16_t VtScreen::rows() const {
  int rows = 0, cols = 0;
  vterm_get_size(state_->vt, &rows, &cols);
  return static_cast<uint16_t>(rows);
}

uint16_t VtScreen::cols() const {
  int rows = 0, cols = 0;
  vterm_get_size(state_->vt, &rows, &cols);
  return static_cast<uint16_t>(cols);
}

std::optional<VtCell> VtScreen::cell(int row, int col) const {
  if (row < 0 || col < 0 || row >= rows() || col >= cols()) return std::nullopt;
  VTermScreenCell c{};
  if (!vterm_screen_get_cell(state_->screen, VTermPos{row, col}, &c)) return std::nullopt;
  VtCell out;
  // libvterm marks the right half of a wide character with this value.
  out.wide_right = c.chars[0] == static_cast<uint32_t>(-1);
  if (!out.wide_right)
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
      if (c.chars[i] < 0x110000) text::utf8_append(out.text, c.chars[i]);
    }
  out.fg = color_of(c.fg, true);
  out.bg = color_of(c.bg, false);
  out.bold = c.attrs.bold != 0;
  out.inverse = c.attrs.reverse != 0;
  return out;
}

int VtScreen::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(state_->vt), &pos);
  return pos.row;
}

int VtScreen::cursor_col() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(state_->vt), &pos);
  return pos.col;
}

bool VtScreen::cursor_visible() const { return state_->cursor_visible; }
bool VtScreen::alt_screen() const { return state_->alt_screen; }
size_t VtScreen::scrollback_lines() const { return state_->scrollback.size(); }

std::string VtScreen::key_bytes(VtKey key) {
  static constexpr VTermKey kKeys[] = {VTERM_KEY_UP, VTERM_KEY_DOWN, VTERM_KEY_RIGHT, VTERM_KEY_LEFT};
  state_->output.clear();
  vterm_keyboard_key(state_->vt, kKeys[static_cast<size_t>(key)], VTERM_MOD_NONE);
  return std::exchange(state_->output, {});
}

std::string VtScreen::paste_start() {
  state_->output.clear();
  vterm_keyboard_start_paste(state_->vt);
  return std::exchange(state_->output, {});
}

std::string VtScreen::paste_end() {
  state_->output.clear();
  vterm_keyboard_end_paste(state_->vt);
  return std::exchange(state_->output, {});
}

std::string VtScreen::row_text(int row) const {
  std::string line;
  const int n = cols();
  for (int c = 0; c < n; ++c) {
    auto cell = this->cell(row, c);
    if (!cell || cell->wide_right) continue;
    line += cell->text.empty() ? std::string(" ") : cell->text;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace quelt::terminal
