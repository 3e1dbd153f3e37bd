#include "input/x11_injector.h"

#include <X11/XF86keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace quelt {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Log {
  std::vector<std::string> ops;
  std::vector<Clock::time_point> at;
  std::vector<size_t> flushes;  // op count at each flush
  void clear() {
    ops.clear();
    at.clear();
    flushes.clear();
  }
  void add(std::string s) {
    ops.push_back(std::move(s));
    at.push_back(Clock::now());
  }
  // Milliseconds between the first ops equal to `a` and `b` (after `a`).
  double gap(const std::string& a, const std::string& b) const {
    size_t i = 0;
    while (i < ops.size() && ops[i] != a) ++i;
    size_t j = i;
    while (j < ops.size() && ops[j] != b) ++j;
    if (j >= ops.size()) return -1;
    return std::chrono::duration<double, std::milli>(at[j] - at[i]).count();
  }
};

class FakeSink : public InputSink {
 public:
  explicit FakeSink(Log& log) : log_(log) {}
  void screen_size(int32_t& w, int32_t& h) override {
    w = 3840;
    h = 1080;
  }
  void move_absolute(int32_t x, int32_t y) override { log_.add("abs " + std::to_string(x) + " " + std::to_string(y)); }
  void move_relative(int32_t dx, int32_t dy) override {
    log_.add("rel " + std::to_string(dx) + " " + std::to_string(dy));
  }
  void button(uint8_t b, bool down) override { log_.add("button " + std::to_string(b) + (down ? " down" : " up")); }
  bool key(const KeyInfo& k, bool down) override {
    log_.add("key " + std::to_string(k.keysym) + (down ? " down" : " up"));
    return true;
  }
  bool type_char(char32_t c) override {
    log_.add("char " + std::to_string(static_cast<uint32_t>(c)));
    return c != U'\u2603';
  }
  void text_done() override { log_.add("text done"); }
  void flush() override { log_.flushes.push_back(log_.ops.size()); }
  void sync() override {}

 private:
  Log& log_;
};

struct Rig {
  Log log;
  X11Injector inj{std::make_unique<FakeSink>(log), 0, [](uint32_t d) -> std::optional<ScreenRect> {
                    if (d == 0) return ScreenRect{0, 0, 1920, 1080};
                    if (d == 1) return ScreenRect{1920, 0, 1920, 1080};
                    return std::nullopt;
                  }};
};

const std::string kCtrlL = std::to_string(0xffe3), kShiftL = std::to_string(0xffe1), kSuperL = std::to_string(0xffeb),
                  kA = std::to_string('a'), kV = std::to_string('v'), kReturn = std::to_string(0xff0d);

TEST(X11Injector, MovesLandOnTheStreamsDisplayOrTheRegion) {
  struct Case {
    std::vector<uint32_t> displays;
    std::optional<ScreenRect> region;
    MouseMove move;
    std::string want;  // empty: dropped
  };
  const Case cases[] = {
      {{0}, {}, {0.5f, 0.5f, 0}, "abs 960 540"},  // 959.5 rounds away from zero
      {{0, 1}, {}, {1.0f, 1.0f, 1}, "abs 3839 1079"},
      {{0, 1}, {}, {0.0f, 0.0f, 7}, "abs 0 0"},      // beyond the list: the first display
      {{1}, {}, {-0.5f, 3.0f, 0}, "abs 1920 1079"},  // clamped to 0..1
      {{1}, {}, {std::nanf(""), 0.0f, 0}, "abs 1920 0"},
      {{}, {}, {0.5f, 0.5f, 0}, ""},   // no displays: dropped
      {{5}, {}, {0.5f, 0.5f, 0}, ""},  // display without an entry: dropped
      {{}, ScreenRect{100, 200, 11, 21}, {1.0f, 0.5f, 9}, "abs 110 210"},
      {{0}, ScreenRect{-50, -50, 10, 10}, {0.0f, 0.0f, 0}, "abs 0 0"},  // kept on the screen
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.inj.set_stream_displays(c.displays);
    rig.inj.set_pointer_region(c.region);
    rig.inj.handle_event(c.move);
    if (c.want.empty()) {
      EXPECT_TRUE(rig.log.ops.empty());
    } else {
      ASSERT_EQ(rig.log.ops.size(), 1u) << c.want;
      EXPECT_EQ(rig.log.ops[0], c.want);
    }
  }
}

TEST(X11Injector, RegionCanBeClearedAndMoveToIgnoresIt) {
  Rig rig;
  rig.inj.set_pointer_region(ScreenRect{10, 10, 1, 1});
  rig.inj.move_to_display(1, 0.0f, 0.0f);
  rig.inj.move_to_display(9, 0.0f, 0.0f);  // no such display: nothing
  rig.inj.set_pointer_region(std::nullopt);
  rig.inj.handle_event(MouseMove{0.0f, 0.0f, 0});
  EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"abs 1920 0", "abs 0 0"}));
  EXPECT_EQ(rig.inj.pointer(), (std::pair<int32_t, int32_t>{0, 0}));
}

TEST(X11Injector, RelativeMovesButtonsAndIgnoredEvents) {
  Rig rig;
  rig.inj.handle_event(MouseMoveBy{2.5f, -2.5f});
  rig.inj.handle_event(MouseMoveBy{std::numeric_limits<float>::infinity(), std::nanf("")});
  rig.inj.handle_event(MouseDown{0});
  rig.inj.handle_event(MouseDown{2});
  rig.inj.handle_event(MouseDown{3});  // not a button
  rig.inj.handle_event(Gamepad{});
  rig.inj.handle_event(Text{});
  rig.inj.handle_event(Pen{});
  rig.inj.handle_event(MouseUp{0});
  EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"rel 3 -3", "rel 2147483647 0", "button 1 down", "button 3 down",
                                                   "button 1 up"}));
}

TEST(X11Injector, WheelCarriesFractionsAndCapsFloods) {
  Rig rig;
  rig.inj.handle_event(Scroll{0, 40});                               // one notch down
  for (int i = 0; i < 4; ++i) rig.inj.handle_event(Scroll{-10, 0});  // four quarters: one notch left
  rig.inj.handle_event(Scroll{0, -20});
  rig.inj.handle_event(Scroll{0, -20});  // two halves up
  EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"button 5 down", "button 5 up", "button 6 down", "button 6 up",
                                                   "button 4 down", "button 4 up"}));
  rig.log.clear();
  rig.inj.handle_event(Scroll{0, 1e9f});
  EXPECT_EQ(rig.log.ops.size(), 2u * 64);
  rig.log.clear();
  rig.inj.handle_event(Scroll{std::nanf(""), std::numeric_limits<float>::infinity()});
  rig.inj.handle_event(Scroll{40, 0});  // a bad event leaves no poisoned carry behind
  EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"button 7 down", "button 7 up"}));
}

TEST(X11Injector, KeyTiming) {
  Rig rig;
  rig.inj.handle_event(KeyDown{0x3B});  // Ctrl
  rig.inj.handle_event(KeyDown{0x00});  // A
  rig.inj.handle_event(KeyUp{0x00});
  rig.inj.handle_event(KeyUp{0x3B});
  EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"key " + kCtrlL + " down", "key " + kA + " down",
                                                   "key " + kA + " up", "key " + kCtrlL + " up"}));
  EXPECT_GE(rig.log.gap("key " + kCtrlL + " down", "key " + kA + " down"), 5.0);  // after a modifier
  EXPECT_GE(rig.log.gap("key " + kA + " down", "key " + kA + " up"), 8.0);        // least hold
  EXPECT_GE(rig.log.gap("key " + kA + " up", "key " + kCtrlL + " up"), 30.0);     // modifier after a plain key
  EXPECT_TRUE(rig.inj.held_keys().empty());
  rig.inj.handle_event(KeyDown{0x34});  // no key: nothing, not held
  EXPECT_EQ(rig.log.ops.size(), 4u);
  EXPECT_TRUE(rig.inj.held_keys().empty());
}

TEST(X11Injector, ReleaseAllLetsGoOfEverythingOnce) {
  Rig rig;
  rig.inj.handle_event(MouseDown{0});
  rig.inj.handle_event(MouseDown{2});
  rig.inj.handle_event(KeyDown{0x00});
  rig.inj.handle_event(KeyDown{0x38});
  rig.log.clear();
  rig.inj.release_all();
  ASSERT_EQ(rig.log.ops.size(), 4u);
  EXPECT_EQ(rig.log.ops[0], "button 1 up");
  EXPECT_EQ(rig.log.ops[1], "button 3 up");
  EXPECT_EQ((std::set<std::string>{rig.log.ops[2], rig.log.ops[3]}),
            (std::set<std::string>{"key " + kA + " up", "key " + kShiftL + " up"}));
  EXPECT_EQ(rig.log.flushes, (std::vector<size_t>{1, 2, 4}));  // the keys go up as one batch
  EXPECT_TRUE(rig.inj.held_keys().empty());
  rig.log.clear();
  rig.inj.release_all();
  rig.inj.set_stream_displays({1});
  EXPECT_TRUE(rig.log.ops.empty());
}

TEST(X11Injector, SetDisplaysAndDestructionRelease) {
  Log log;
  {
    X11Injector inj(std::make_unique<FakeSink>(log), 0, [](uint32_t) { return std::nullopt; });
    inj.handle_event(KeyDown{0x00});
    inj.set_stream_displays({});
    EXPECT_EQ(log.ops.back(), "key " + kA + " up");
    inj.handle_event(MouseDown{1});
  }
  EXPECT_EQ(log.ops.back(), "button 2 up");
}

TEST(X11Injector, TypingReleasesAndRestoresHeldModifiers) {
  Rig rig;
  rig.inj.handle_event(KeyDown{0x3B});  // Ctrl
  rig.inj.handle_event(KeyDown{0x38});  // Shift
  rig.log.clear();
  EXPECT_TRUE(rig.inj.type_text("a\nb\xff\u2603"));
  const std::string a = std::to_string('a'), b = std::to_string('b'), snow = std::to_string(0x2603);
  ASSERT_EQ(rig.log.ops.size(), 10u);
  EXPECT_EQ((std::set<std::string>{rig.log.ops[0], rig.log.ops[1]}),
            (std::set<std::string>{"key " + kCtrlL + " up", "key " + kShiftL + " up"}));
  EXPECT_EQ(std::vector<std::string>(rig.log.ops.begin() + 2, rig.log.ops.begin() + 8),
            (std::vector<std::string>{"char " + a, "key " + kReturn + " down", "key " + kReturn + " up", "char " + b,
                                      "char " + snow, "text done"}));
  EXPECT_EQ((std::set<std::string>{rig.log.ops[8], rig.log.ops[9]}),
            (std::set<std::string>{"key " + kCtrlL + " down", "key " + kShiftL + " down"}));
  EXPECT_GE(rig.log.gap("char " + a, "key " + kReturn + " down"), 40.0);  // the pace per character
  EXPECT_GE(rig.log.gap("key " + kReturn + " down", "key " + kReturn + " up"), 8.0);
  EXPECT_EQ(rig.inj.held_keys(), (std::set<uint16_t>{0x3B, 0x38}));
}

TEST(X11Injector, TypedPiecesLetGoOfModifiersPressedMeanwhileAndRestoreOnlyThoseStillHeld) {
  Rig rig;
  rig.inj.handle_event(KeyDown{0x3B});  // Ctrl
  rig.inj.handle_event(KeyDown{0x38});  // Shift
  rig.log.clear();
  EXPECT_EQ(rig.inj.char_pace(), X11Injector::kCharPace);
  rig.inj.type_piece("a");
  // Between two characters the viewer lets go of Shift and presses Alt.
  rig.inj.handle_event(KeyUp{0x38});
  rig.inj.handle_event(KeyDown{0x3A});
  rig.inj.type_piece("b");
  EXPECT_EQ(rig.inj.text_end(), 0U) << "every character had its key";
  const std::string kAltL = std::to_string(0xffe9);
  ASSERT_EQ(rig.log.ops.size(), 10u) << ::testing::PrintToString(rig.log.ops);
  EXPECT_EQ((std::set<std::string>{rig.log.ops[0], rig.log.ops[1]}),
            (std::set<std::string>{"key " + kCtrlL + " up", "key " + kShiftL + " up"}));
  EXPECT_EQ(std::vector<std::string>(rig.log.ops.begin() + 2, rig.log.ops.begin() + 8),
            (std::vector<std::string>{"char " + std::to_string('a'), "key " + kShiftL + " up", "key " + kAltL + " down",
                                      "key " + kAltL + " up", "char " + std::to_string('b'), "text done"}));
  // Shift, let go by the viewer, stays up.
  EXPECT_EQ((std::set<std::string>{rig.log.ops[8], rig.log.ops[9]}),
            (std::set<std::string>{"key " + kCtrlL + " down", "key " + kAltL + " down"}));
  EXPECT_EQ(rig.inj.held_keys(), (std::set<uint16_t>{0x3B, 0x3A}));
}

TEST(X11Injector, EmptyTextAndHeldReturn) {
  Rig rig;
  EXPECT_TRUE(rig.inj.type_text(""));
  EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"text done"}));
  rig.inj.handle_event(KeyDown{0x24});
  rig.log.clear();
  rig.inj.type_text("\n");
  EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"key " + kReturn + " down", "text done"}));
}

TEST(X11Injector, PasteIsCtrlVAndUsesAHeldCtrl) {
  Rig rig;
  rig.inj.paste();
  EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"key " + kCtrlL + " down", "key " + kV + " down",
                                                   "key " + kV + " up", "key " + kCtrlL + " up"}));
  EXPECT_GE(rig.log.gap("key " + kV + " up", "key " + kCtrlL + " up"), 30.0);
  rig.inj.handle_event(KeyDown{0x3E});  // right Ctrl
  rig.inj.handle_event(KeyDown{0x37});  // left Super
  rig.log.clear();
  rig.inj.paste();
  EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"key " + kSuperL + " up", "key " + kV + " down", "key " + kV + " up",
                                                   "key " + kSuperL + " down"}));
  EXPECT_EQ(rig.inj.held_keys(), (std::set<uint16_t>{0x3E, 0x37}));
}

TEST(X11Injector, MediaKeysArePressedAndLetGoWithTheirKeysyms) {
  struct Row {
    MediaKey key;
    uint32_t sym;
  };
  const std::vector<Row> rows = {{MediaKey::Play, XF86XK_AudioPlay},
                                 {MediaKey::PlayPause, XF86XK_AudioPlay},
                                 {MediaKey::Pause, XF86XK_AudioPause},
                                 {MediaKey::Next, XF86XK_AudioNext},
                                 {MediaKey::Previous, XF86XK_AudioPrev}};
  for (const auto& row : rows) {
    Rig rig;
    rig.inj.handle_event(KeyDown{0x3B});  // a held left Ctrl stays held
    rig.log.clear();
    EXPECT_TRUE(rig.inj.media_key(row.key));
    const std::string sym = std::to_string(row.sym);
    EXPECT_EQ(rig.log.ops, (std::vector<std::string>{"key " + sym + " down", "key " + sym + " up"})) << sym;
    EXPECT_GE(rig.log.gap("key " + sym + " down", "key " + sym + " up"), 8.0);
    EXPECT_EQ(rig.inj.held_keys(), (std::set<uint16_t>{0x3B}));
  }
}

TEST(X11Injector, RoundSaturate) {
  EXPECT_EQ(round_saturate(2.5), 3);
  EXPECT_EQ(round_saturate(-2.5), -3);
  EXPECT_EQ(round_saturate(1e20), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(round_saturate(-1e20), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(round_saturate(std::nan("")), 0);
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

TEST(X11Injector, TheTextsEndCountsItsCharactersWithoutAKeyOnce) {
  Rig rig;
  rig.inj.type_piece("a");
  rig.inj.type_piece("\u2603");  // the fake desktop has no key for it
  rig.inj.type_piece("\u2603");
  EXPECT_EQ(rig.inj.text_end(), 2U);
  rig.inj.type_piece("b");
  EXPECT_EQ(rig.inj.text_end(), 0U) << "the next text starts its own count";
}

}  // namespace
}  // namespace quelt
