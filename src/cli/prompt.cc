#include "cli/prompt.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"

namespace quelt::cli {

namespace {

// Up one line and clear it.
constexpr std::string_view kEraseLineAbove = "\x1b[1A\x1b[2K";

// Characters shown: UTF-8 continuation bytes and colour sequences take no column.
size_t chars_of(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      continue;
    }
    n += (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80;
  }
  return n;
}

// The raw keys and the hidden cursor of one prompt, given back on every way out.
class KeySession {
 public:
  explicit KeySession(Terminal& t) : t_(t) {}
  ~KeySession() { end(); }
  Result<void> begin() {
    if (auto raw = t_.keys_begin(); !raw) return raw;
    began_ = true;
    return t_.cursor_hide();
  }
  void end() {
    if (!began_) return;
    began_ = false;
    t_.keys_end();
    t_.cursor_show();
  }

 private:
  Terminal& t_;
  bool began_ = false;
};

// A failed key read: an interruption is a cancel, anything else itself.
Error key_failure(const Error& e) {
  if (e.message == kKeyInterrupted) return make_error(std::string(kPromptCancelled));
  return e;
}

bool is_char(const KeyPress& k, char32_t a, char32_t b = 0) {
  return k.key == Key::kChar && (k.ch == a || (b != 0 && k.ch == b));
}

}  // namespace

bool prompt_cancelled(const Error& error) { return error.message == kPromptCancelled; }
bool prompt_not_connected(const Error& error) { return error.message == kPromptNotConnected; }

std::string Prompts::url(std::string_view text) const {
  if (!t_.colours()) return std::string(text);
  return "\x1b[36m" + std::string(text) + "\x1b[39m";
}

std::string Prompts::command(std::string_view text) const {
  if (!t_.colours()) return std::string(text);
  return "\x1b[1m" + std::string(text) + "\x1b[22m";
}

std::string_view Prompts::mark(LineKind kind) const {
  const bool plain = t_.plain();
  switch (kind) {
    case LineKind::kStep: return plain ? "o" : "◇";
    case LineKind::kSuccess: return plain ? "*" : "◆";
    case LineKind::kWarning: return plain ? "!" : "▲";
    case LineKind::kRemark: return plain ? "+" : "├";
  }
  return "";
}

std::string_view Prompts::bar() const { return t_.plain() ? "|" : "│"; }

Result<void> Prompts::line(LineKind kind, std::string_view text) {
  std::string out;
  bool first = true;
  for (std::string_view rest = text;;) {
    size_t nl = rest.find('\n');
    out += std::string(first ? mark(kind) : bar()) + "  " + std::string(rest.substr(0, nl)) + "\n";
    first = false;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return t_.write(out);
}

Result<void> Prompts::note(std::string_view title, std::string_view text) {
  const bool plain = t_.plain();
  std::string out = std::string(plain ? "o" : "◇") + "  " + std::string(title) + "\n";
  for (std::string_view rest = text;;) {
    size_t nl = rest.find('\n');
    out += std::string(bar()) + "  " + std::string(rest.substr(0, nl)) + "\n";
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  out += std::string(plain ? "+" : "├") + "\n";
  return t_.write(out);
}

Result<void> Prompts::intro(std::string_view title) {
  return t_.write(std::string(t_.plain() ? "+" : "┌") + "  " + std::string(title) + "\n" + std::string(bar()) + "\n");
}

Result<void> Prompts::outro(std::string_view text) {
  return t_.write(std::string(bar()) + "\n" + std::string(t_.plain() ? "+" : "└") + "  " + std::string(text) + "\n");
}

size_t Prompts::drawn_lines(std::string_view text) {
  const size_t width = static_cast<size_t>(std::max(1, t_.width()));
  size_t lines = 0;
  for (std::string_view rest = text; !rest.empty();) {
    size_t nl = rest.find('\n');
    const size_t chars = chars_of(rest.substr(0, nl));
    lines += std::max<size_t>(1, (chars + width - 1) / width);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

Result<void> Prompts::redraw(const std::string& text) {
  if (text == last_) return {};
  std::string out;
  for (size_t i = 0; i < last_lines_; ++i) out += kEraseLineAbove;
  out += text;
  last_lines_ = drawn_lines(text);
  last_ = text;
  return t_.write(out);
}

Result<bool> Prompts::confirm(std::string_view question, bool preselected) {
  if (!t_.connected()) return make_error(std::string(kPromptNotConnected));
  KeySession keys(t_);
  if (auto began = keys.begin(); !began) return began.error();
  last_.clear();
  last_lines_ = 0;
  const std::string head =
      std::string(mark(LineKind::kStep)) + "  " + std::string(question) + "\n" + std::string(bar()) + "  ";
  const std::string on = t_.plain() ? "(*)" : "●";
  const std::string off = t_.plain() ? "( )" : "○";
  auto draw = [&](bool yes) { return redraw(head + (yes ? on : off) + " Yes / " + (yes ? off : on) + " No\n"); };
  auto finish = [&](std::optional<bool> answer) -> Result<bool> {
    auto drawn = redraw(head + (answer ? (*answer ? "Yes" : "No") : "Cancelled") + "\n");
    keys.end();
    if (!drawn) return drawn.error();
    if (!answer) return make_error(std::string(kPromptCancelled));
    return *answer;
  };
  bool yes = preselected;
  for (;;) {
    if (auto drawn = draw(yes); !drawn) return drawn.error();
    auto key = t_.read_key();
    if (!key) {
      if (key_failure(key.error()).message == kPromptCancelled) return finish(std::nullopt);
      return key.error();
    }
    switch (key->key) {
      case Key::kUp:
      case Key::kDown:
      case Key::kLeft:
      case Key::kRight:
      case Key::kCtrlN:
      case Key::kCtrlP: yes = !yes; continue;
      case Key::kEnter: return finish(yes);
      case Key::kEscape:
      case Key::kCtrlC: return finish(std::nullopt);
      default: break;
    }
    if (is_char(*key, 'h') || is_char(*key, 'j') || is_char(*key, 'k') || is_char(*key, 'l')) {
      yes = !yes;
    } else if (is_char(*key, 'y', 'Y')) {
      return finish(true);
    } else if (is_char(*key, 'n', 'N')) {
      return finish(false);
    }
  }
}

Result<size_t> Prompts::select(std::string_view title, const std::vector<SelectItem>& items) {
  if (items.empty()) return make_error(std::string(kPromptNoItems));
  if (!t_.connected()) return make_error(std::string(kPromptNotConnected));
  KeySession keys(t_);
  if (auto began = keys.begin(); !began) return began.error();
  last_.clear();
  last_lines_ = 0;
  const std::string head = std::string(mark(LineKind::kStep)) + "  " + std::string(title) + "\n";
  const std::string on = t_.plain() ? ">" : "●";
  const std::string off = t_.plain() ? " " : "○";
  auto draw = [&](size_t current) {
    std::string text = head;
    for (size_t i = 0; i < items.size(); ++i) {
      text += std::string(bar()) + "  " + (i == current ? on : off) + " " + items[i].label;
      if (!items[i].hint.empty()) text += "  (" + items[i].hint + ")";
      text += "\n";
    }
    return redraw(text);
  };
  auto finish = [&](std::optional<size_t> chosen) -> Result<size_t> {
    auto drawn = redraw(head + std::string(bar()) + "  " + (chosen ? items[*chosen].label : "Cancelled") + "\n");
    keys.end();
    if (!drawn) return drawn.error();
    if (!chosen) return make_error(std::string(kPromptCancelled));
    return *chosen;
  };
  size_t current = 0;
  for (;;) {
    if (auto drawn = draw(current); !drawn) return drawn.error();
    auto key = t_.read_key();
    if (!key) {
      if (key_failure(key.error()).message == kPromptCancelled) return finish(std::nullopt);
      return key.error();
    }
    const bool back = key->key == Key::kUp || key->key == Key::kLeft || key->key == Key::kCtrlP || is_char(*key, 'k') ||
                      is_char(*key, 'h');
    const bool forward = key->key == Key::kDown || key->key == Key::kRight || key->key == Key::kCtrlN ||
                         is_char(*key, 'j') || is_char(*key, 'l');
    if (back) {
      if (current > 0) --current;
    } else if (forward) {
      if (current + 1 < items.size()) ++current;
    } else if (key->key == Key::kEnter) {
      return finish(current);
    } else if (key->key == Key::kEscape || key->key == Key::kCtrlC) {
      return finish(std::nullopt);
    }
  }
}

Result<std::string> Prompts::hidden(std::string_view prompt, const EntryRule& rule) {
  if (!t_.connected()) return make_error(std::string(kPromptNotConnected));
  KeySession keys(t_);
  if (auto began = keys.begin(); !began) return began.error();
  last_.clear();
  last_lines_ = 0;
  std::string typed;
  // The text leaves only as the result: wiped on every way out.
  struct Wipe {
    std::string& s;
    ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
  } wipe{typed};
  const std::string head =
      std::string(mark(LineKind::kStep)) + "  " + std::string(prompt) + "\n" + std::string(bar()) + "  ";
  const std::string bullet = t_.plain() ? "*" : "•";
  auto bullets = [&] {
    std::string out;
    for (size_t i = chars_of(typed); i > 0; --i) out += bullet;
    return out;
  };
  std::optional<std::string> complaint;
  for (;;) {
    std::string text = head + bullets() + "\n";
    if (complaint) text += std::string(mark(LineKind::kWarning)) + "  " + *complaint + "\n";
    if (auto drawn = redraw(text); !drawn) return drawn.error();
    auto key = t_.read_key();
    const bool cancel = !key ? key_failure(key.error()).message == kPromptCancelled
                             : key->key == Key::kEscape || key->key == Key::kCtrlC;
    if (!key && !cancel) return key.error();
    if (cancel) {
      auto drawn = redraw(head + "Cancelled\n");
      keys.end();
      if (!drawn) return drawn.error();
      return make_error(std::string(kPromptCancelled));
    }
    if (key->key == Key::kChar) {
      text::utf8_append(typed, key->ch);
      if (complaint && rule) complaint = rule(typed);
    } else if (key->key == Key::kBackspace) {
      size_t cut = typed.size();
      while (cut > 0 && (static_cast<unsigned char>(typed[cut - 1]) & 0xc0) == 0x80) --cut;
      if (cut > 0) --cut;
      std::fill(typed.begin() + static_cast<std::ptrdiff_t>(cut), typed.end(), '\0');
      typed.resize(cut);
      if (complaint && rule) complaint = rule(typed);
    } else if (key->key == Key::kEnter) {
      if (rule) complaint = rule(typed);
      if (complaint) continue;
      auto drawn = redraw(head + bullets() + "\n");
      keys.end();
      if (!drawn) return drawn.error();
      return std::string(typed);
    }
  }
}

// ---- Spinner ------------------------------------------------------------------

Spinner::Spinner(Prompts& prompts, std::string text) : p_(prompts), text_(std::move(text)) {
  if (!p_.t_.connected()) return;
  running_ = true;
  (void)p_.t_.cursor_hide();
  thread_ = std::thread([this] {
    static constexpr std::string_view kFancy[] = {"◒", "◐", "◓", "◑"};
    static constexpr std::string_view kPlain[] = {"|", "/", "-", "\\"};
    const bool plain = p_.t_.plain();
    for (size_t frame = 0; running_; ++frame) {
      std::string_view mark = (plain ? kPlain : kFancy)[frame % 4];
      (void)p_.t_.write("\r\x1b[2K" + std::string(mark) + "  " + text_);
      for (int i = 0; i < 8 && running_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

Spinner::~Spinner() { remove(); }

void Spinner::halt() {
  if (!thread_.joinable()) return;
  running_ = false;
  thread_.join();
  (void)p_.t_.write("\r\x1b[2K");
  p_.t_.cursor_show();
}

Result<void> Spinner::stop(std::string_view text) {
  halt();
  return p_.line(LineKind::kSuccess, text);
}

Result<void> Spinner::cancel(std::string_view text) {
  halt();
  return p_.line(LineKind::kWarning, text);
}

void Spinner::remove() { halt(); }

}  // namespace quelt::cli
