#include "app/remote/term_keys.h"

#include <gtest/gtest.h>

#include "app/remote/term_palette.h"

namespace quelt::app::remote {
namespace {

constexpr const char* kAppCursorOn = "\x1b[?1h";
constexpr const char* kAppCursorOff = "\x1b[?1l";
constexpr const char* kBracketedOn = "\x1b[?2004h";

TEST(TermKeys, TheScreensKeyboardFollowsTheApplicationCursorMode) {
  terminal::VtScreen screen(24, 80);
  EXPECT_EQ(screen.key_bytes(terminal::VtKey::up), "\x1b[A");
  EXPECT_EQ(screen.key_bytes(terminal::VtKey::left), term_arrow_left_bytes(false));
  screen.feed(kAppCursorOn);
  EXPECT_EQ(screen.key_bytes(terminal::VtKey::up), "\x1bOA");
  EXPECT_EQ(screen.key_bytes(terminal::VtKey::down), "\x1bOB");
  EXPECT_EQ(screen.key_bytes(terminal::VtKey::right), "\x1bOC");
  EXPECT_EQ(screen.key_bytes(terminal::VtKey::left), term_arrow_left_bytes(true));
  screen.feed(kAppCursorOff);
  EXPECT_EQ(screen.key_bytes(terminal::VtKey::up), "\x1b[A");
}

TEST(TermKeys, TheScreensKeyboardFollowsTheBracketedPasteMode) {
  terminal::VtScreen screen(24, 80);
  EXPECT_EQ(screen.paste_start(), "");
  EXPECT_EQ(screen.paste_end(), "");
  screen.feed(kBracketedOn);
  EXPECT_EQ(screen.paste_start(), "\x1b[200~");
  EXPECT_EQ(screen.paste_end(), "\x1b[201~");
  screen.feed("\x1b[?2004l");
  EXPECT_EQ(screen.paste_start(), "");
}

TEST(TermKeys, TheTable) {
  struct Row {
    const char* name;
    TermKey key;
    bool app_cursor;
    TermKeyStep step;
    std::string bytes;
  };
  const Row rows[] = {
      {"up", {.name = "up"}, false, TermKeyStep::send, "\x1b[A"},
      {"up, application cursor", {.name = "up"}, true, TermKeyStep::send, "\x1bOA"},
      {"up with Ctrl and Alt", {.name = "up", .ctrl = true, .alt = true}, false, TermKeyStep::send, "\x1b[A"},
      {"home", {.name = "home"}, false, TermKeyStep::send, "\x1b[H"},
      {"home, application cursor", {.name = "home"}, true, TermKeyStep::send, "\x1b[H"},
      {"end", {.name = "end"}, false, TermKeyStep::send, "\x1b[F"},
      {"end, application cursor", {.name = "end"}, true, TermKeyStep::send, "\x1b[F"},
      {"tab", {.name = "tab", .text = "\t"}, false, TermKeyStep::send, "\t"},
      {"Shift+Tab", {.name = "tab", .shift = true}, false, TermKeyStep::send, "\x1b[Z"},
      {"enter", {.name = "enter", .text = "\r"}, false, TermKeyStep::send, "\r"},
      {"escape", {.name = "escape"}, false, TermKeyStep::send, "\x1b"},
      {"delete", {.name = "delete"}, false, TermKeyStep::send, "\x1b[3~"},
      {"pageup", {.name = "pageup"}, false, TermKeyStep::send, "\x1b[5~"},
      {"pagedown", {.name = "pagedown"}, false, TermKeyStep::send, "\x1b[6~"},
      {"backspace", {.name = "backspace"}, false, TermKeyStep::send, "\x7f"},
      {"Ctrl+C", {.name = "c", .text = "\x03", .ctrl = true}, false, TermKeyStep::send, "\x03"},
      {"Ctrl with an upper-case A", {.name = "A", .ctrl = true}, false, TermKeyStep::send, "\x01"},
      {"Ctrl+[", {.name = "[", .ctrl = true}, false, TermKeyStep::send, "\x1b"},
      {"Ctrl+\\", {.name = "\\", .ctrl = true}, false, TermKeyStep::send, "\x1c"},
      {"Ctrl+]", {.name = "]", .ctrl = true}, false, TermKeyStep::send, "\x1d"},
      {"Ctrl+1: nothing, consumed", {.name = "1", .text = "1", .ctrl = true}, false, TermKeyStep::send, ""},
      {"Alt+x", {.name = "x", .text = "x", .alt = true}, false, TermKeyStep::send, "\x1bx"},
      {"a typed", {.name = "a", .text = "a"}, false, TermKeyStep::send, "a"},
      {"a key typing nothing", {.name = "f5"}, false, TermKeyStep::send, ""},
      {"text without a name", {.text = "\xc3\xa9"}, false, TermKeyStep::send, "\xc3\xa9"},
      {"platform+V pastes",
       {.name = "v", .ctrl = true, .shift = true, .platform = true},
       false,
       TermKeyStep::paste,
       ""},
      {"platform+Q goes on to the app",
       {.name = "q", .ctrl = true, .shift = true, .platform = true},
       false,
       TermKeyStep::propagate,
       ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    terminal::VtScreen screen(24, 80);
    if (r.app_cursor) screen.feed(kAppCursorOn);
    const TermKeyResult got = term_key_bytes(r.key, screen);
    EXPECT_EQ(got.step, r.step);
    EXPECT_EQ(got.bytes, r.bytes);
    EXPECT_EQ(term_key_consumed(r.key), r.step != TermKeyStep::propagate);
  }
}

TEST(TermKeys, PasteTurnsLineEndsIntoCarriageReturns) {
  terminal::VtScreen screen(24, 80);
  EXPECT_EQ(term_paste_bytes("a\r\nb\nc", screen), "a\rb\rc");
  EXPECT_EQ(term_paste_bytes("\r\r\n\n", screen), "\r\r\r");
  EXPECT_EQ(term_paste_bytes("", screen), "");
  screen.feed(kBracketedOn);
  EXPECT_EQ(term_paste_bytes("a\r\nb\nc", screen), "\x1b[200~a\rb\rc\x1b[201~");
  EXPECT_EQ(term_paste_bytes("", screen), "\x1b[200~\x1b[201~");
}

}  // namespace
}  // namespace quelt::app::remote
