// The prompts' keys, results and failures over a scripted terminal; the
// real terminal is tested in a pseudo terminal (prompt_pty_test).
#include "cli/prompt.h"

#include <gtest/gtest.h>

#include <deque>

namespace quelt::cli {
namespace {

class ScriptedTerminal final : public Terminal {
 public:
  explicit ScriptedTerminal(std::deque<Result<KeyPress>> keys, bool connected = true, bool plain = false)
      : keys_(std::move(keys)), connected_(connected), plain_(plain) {}
  bool connected() override { return connected_; }
  bool plain() override { return plain_; }
  int width() override { return width_; }
  Result<void> write(std::string_view text) override {
    out += text;
    return {};
  }
  Result<void> keys_begin() override {
    raw = true;
    ++begun;
    return {};
  }
  Result<KeyPress> read_key() override {
    if (keys_.empty()) return make_error("no more keys");
    auto k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void keys_end() override { raw = false; }
  Result<void> cursor_hide() override {
    out += "\x1b[?25l";
    return {};
  }
  void cursor_show() override { out += "\x1b[?25h"; }

  std::string out;
  bool raw = false;
  int begun = 0;
  int width_ = 79;

 private:
  std::deque<Result<KeyPress>> keys_;
  bool connected_;
  bool plain_;
};

Result<KeyPress> k(Key key) { return KeyPress{key, 0}; }
Result<KeyPress> ch(char32_t c) { return KeyPress{Key::kChar, c}; }

const std::vector<SelectItem> kThree = {{"One", "first"}, {"Two", ""}, {"Three", "last"}};

TEST(Select, KeysMoveWithoutWrappingAndChoose) {
  struct Case {
    std::deque<Result<KeyPress>> keys;
    size_t chosen;
  };
  const Case cases[] = {
      {{k(Key::kEnter)}, 0},
      {{k(Key::kDown), k(Key::kEnter)}, 1},
      {{k(Key::kDown), k(Key::kDown), k(Key::kDown), k(Key::kDown), k(Key::kEnter)}, 2},  // stops at the last
      {{k(Key::kUp), k(Key::kUp), k(Key::kEnter)}, 0},                                    // stops at the first
      {{k(Key::kRight), ch('j'), ch('k'), k(Key::kEnter)}, 1},
      {{ch('l'), k(Key::kCtrlN), k(Key::kLeft), k(Key::kEnter)}, 1},
      {{k(Key::kCtrlN), k(Key::kCtrlN), ch('h'), k(Key::kEnter)}, 1},
      {{k(Key::kDown), k(Key::kCtrlP), k(Key::kEnter)}, 0},
      {{ch('x'), k(Key::kOther), k(Key::kBackspace), k(Key::kDown), k(Key::kEnter)}, 1},
  };
  for (const auto& c : cases) {
    ScriptedTerminal t(c.keys);
    Prompts p(t);
    auto r = p.select("Pick one", kThree);
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(*r, c.chosen);
    EXPECT_FALSE(t.raw);
    EXPECT_EQ(t.out.substr(t.out.size() - 6), "\x1b[?25h");  // the cursor is shown again last
  }
}

TEST(Select, OneItemStaysAndEveryCancel) {
  ScriptedTerminal one({k(Key::kUp), k(Key::kDown), k(Key::kEnter)});
  Prompts p(one);
  auto r = p.select("Only", {{"Alone", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);

  for (const auto& cancel :
       {k(Key::kEscape), k(Key::kCtrlC), Result<KeyPress>(make_error(std::string(kKeyInterrupted)))}) {
    ScriptedTerminal t({k(Key::kDown), cancel});
    Prompts q(t);
    auto c = q.select("Pick one", kThree);
    ASSERT_FALSE(c);
    EXPECT_TRUE(prompt_cancelled(c.error())) << c.message();
    EXPECT_FALSE(t.raw);
    EXPECT_NE(t.out.find("Cancelled"), std::string::npos);
    EXPECT_EQ(t.out.substr(t.out.size() - 6), "\x1b[?25h");
  }
  // Another read failure is itself, and the terminal is still given back.
  ScriptedTerminal broken({Result<KeyPress>(make_error("the terminal closed"))});
  Prompts b(broken);
  auto e = b.select("Pick one", kThree);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.message(), "the terminal closed");
  EXPECT_FALSE(broken.raw);
  EXPECT_EQ(broken.out.substr(broken.out.size() - 6), "\x1b[?25h");
}

TEST(Select, NoItemsAndNoTerminalFailBeforeDrawing) {
  ScriptedTerminal t({k(Key::kEnter)});
  Prompts p(t);
  auto none = p.select("Pick", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "No items added to the list");
  ScriptedTerminal file({k(Key::kEnter)}, false);
  Prompts q(file);
  auto not_tty = q.select("Pick", kThree);
  ASSERT_FALSE(not_tty);
  EXPECT_TRUE(prompt_not_connected(not_tty.error()));
  EXPECT_EQ(t.out + file.out, "");
  EXPECT_EQ(t.begun + file.begun, 0);
}

TEST(Select, RedrawsEraseWhatTheLastDrawingTookAfterWrapping) {
  ScriptedTerminal t({k(Key::kDown), k(Key::kEnter)});
  t.width_ = 10;
  Prompts p(t);
  // The title wraps once at 10 columns ("◇  " and 12 characters): 2 lines, and 2 items of 1 line each.
  ASSERT_TRUE(p.select("Pick a thing", {{"A", ""}, {"B", ""}}));
  size_t erased = 0;
  for (size_t at = t.out.find("\x1b[1A\x1b[2K"); at != std::string::npos; at = t.out.find("\x1b[1A\x1b[2K", at + 1)) {
    ++erased;
  }
  EXPECT_EQ(erased, 8u);  // before the second drawing and before the final one
}

TEST(Confirm, KeysFlipAnswerAndCancel) {
  struct Case {
    bool preselected;
    std::deque<Result<KeyPress>> keys;
    std::optional<bool> answer;
  };
  const Case cases[] = {
      {true, {k(Key::kEnter)}, true},
      {false, {k(Key::kEnter)}, false},
      {true, {k(Key::kDown), k(Key::kEnter)}, false},
      {true, {k(Key::kLeft), k(Key::kRight), k(Key::kEnter)}, true},
      {false, {ch('h'), ch('j'), ch('k'), k(Key::kEnter)}, true},
      {false, {ch('l'), k(Key::kCtrlN), k(Key::kCtrlP), k(Key::kEnter)}, true},
      {false, {ch('y')}, true},
      {false, {ch('Y')}, true},
      {true, {ch('n')}, false},
      {true, {ch('N')}, false},
      {true, {ch('q'), k(Key::kEnter)}, true},
      {true, {k(Key::kEscape)}, std::nullopt},
      {false, {k(Key::kCtrlC)}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedTerminal t(c.keys);
    Prompts p(t);
    auto r = p.confirm("Go on?", c.preselected);
    if (c.answer) {
      ASSERT_TRUE(r) << r.message();
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(prompt_cancelled(r.error()));
    }
    EXPECT_FALSE(t.raw);
    EXPECT_EQ(t.out.substr(t.out.size() - 6), "\x1b[?25h");
  }
}

TEST(Hidden, BulletsTheRulesMessageAndNothingEchoed) {
  auto rule = [](std::string_view t) -> std::optional<std::string> {
    if (t.size() < 4) return "use at least 4 characters";
    return std::nullopt;
  };
  ScriptedTerminal t(
      {ch('s'), ch('e'), ch('c'), k(Key::kEnter), ch('r'), k(Key::kBackspace), ch(U'é'), k(Key::kEnter)});
  Prompts p(t);
  auto r = p.hidden("New access token", rule);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(*r, "secé");
  EXPECT_NE(t.out.find("use at least 4 characters"), std::string::npos);
  EXPECT_NE(t.out.find("••••"), std::string::npos);
  EXPECT_EQ(t.out.find("sec"), std::string::npos);
  EXPECT_EQ(t.out.find("é"), std::string::npos);
  EXPECT_FALSE(t.raw);

  ScriptedTerminal cancel({ch('a'), k(Key::kEscape)}, true, true);
  Prompts q(cancel);
  auto c = q.hidden("Again, to confirm");
  ASSERT_FALSE(c);
  EXPECT_TRUE(prompt_cancelled(c.error()));
  EXPECT_NE(cancel.out.find("o  Again, to confirm"), std::string::npos);  // plain marks
  EXPECT_NE(cancel.out.find("|  *"), std::string::npos);
}

TEST(Lines, MarksAndTheirPlainForms) {
  for (bool plain : {false, true}) {
    ScriptedTerminal t({}, false, plain);
    Prompts p(t);
    ASSERT_TRUE(p.line(LineKind::kStep, "Step"));
    ASSERT_TRUE(p.line(LineKind::kSuccess, "Done"));
    ASSERT_TRUE(p.line(LineKind::kWarning, "Skipped\nbecause"));
    ASSERT_TRUE(p.line(LineKind::kRemark, "Aside"));
    EXPECT_EQ(t.out, plain ? "o  Step\n*  Done\n!  Skipped\n|  because\n+  Aside\n"
                           : "◇  Step\n◆  Done\n▲  Skipped\n│  because\n├  Aside\n");
  }
  ScriptedTerminal t({}, false, true);
  Prompts p(t);
  ASSERT_TRUE(p.note("Next steps", "one\ntwo"));
  EXPECT_EQ(t.out, "o  Next steps\n|  one\n|  two\n+\n");
}

TEST(Spinner, WithoutATerminalOnlyTheFinalLine) {
  ScriptedTerminal t({}, false);
  Prompts p(t);
  {
    Spinner s(p, "Starting Quelt");
    ASSERT_TRUE(s.stop("Quelt 0.21.0 is running"));
  }
  {
    Spinner s(p, "Using Tailscale");
    ASSERT_TRUE(s.cancel("Couldn't get a certificate"));
  }
  { Spinner s(p, "Turning on Quelt"); }
  EXPECT_EQ(t.out, "◆  Quelt 0.21.0 is running\n▲  Couldn't get a certificate\n");
}

}  // namespace
}  // namespace quelt::cli
