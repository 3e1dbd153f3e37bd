// The pen of the X injector against a recording sink and a recording pen
// device; and the pen as the mouse when no device can be made.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/pen.h"
#include "input/x11_injector.h"

namespace quelt {
namespace {

// Every call of the injector's sink and pen device, in order.
struct Record {
  std::vector<std::string> ops;
  std::vector<PenReport> frames;
};

class RecordSink : public InputSink {
 public:
  explicit RecordSink(Record& r) : r_(r) {}
  void screen_size(int32_t& w, int32_t& h) override {
    w = 1920;
    h = 1080;
  }
  void move_absolute(int32_t x, int32_t y) override {
    r_.ops.push_back("abs " + std::to_string(x) + " " + std::to_string(y));
  }
  void move_relative(int32_t dx, int32_t dy) override {
    r_.ops.push_back("rel " + std::to_string(dx) + " " + std::to_string(dy));
  }
  void button(uint8_t b, bool down) override {
    r_.ops.push_back("button " + std::to_string(b) + (down ? " down" : " up"));
  }
  bool key(const KeyInfo& k, bool down) override {
    r_.ops.push_back("key " + std::to_string(k.keysym) + (down ? " down" : " up"));
    return true;
  }
  bool type_char(char32_t) override { return true; }
  void text_done() override {}
  void flush() override {}
  void sync() override {}

 private:
  Record& r_;
};

const char* kind_name(const PenReport& f) {
  if (!f.in_range) return "leave";
  return f.touching ? "touch" : "hover";
}

class RecordPen : public PenDevice {
 public:
  explicit RecordPen(Record& r) : r_(r) {}
  Result<void> send(const PenReport& f) override {
    r_.frames.push_back(f);
    r_.ops.push_back(std::string("pen ") + kind_name(f) + " " + std::to_string(f.x) + " " + std::to_string(f.y));
    return {};
  }

 private:
  Record& r_;
};

struct PenRig {
  Record rec;
  int made = 0;
  std::pair<int32_t, int32_t> made_for{};
  X11Injector inj;
  explicit PenRig(bool pen_works)
      : inj(
            std::make_unique<RecordSink>(rec), 0,
            [](uint32_t d) -> std::optional<ScreenRect> {
              if (d == 0) return ScreenRect{0, 0, 1920, 1080};
              return std::nullopt;
            },
            [this, pen_works](int32_t w, int32_t h) -> Result<std::unique_ptr<PenDevice>> {
              ++made;
              made_for = {w, h};
              if (!pen_works) return make_error("/dev/uinput can't be opened (No such file or directory)");
              return std::unique_ptr<PenDevice>(std::make_unique<RecordPen>(rec));
            }) {}
  std::vector<std::string> take() { return std::exchange(rec.ops, {}); }
};

const Pen kNear{true, 0.5f, 10, -20, 30.0f};
const Pen kAway{false, 0, 0, 0, 0};
const MouseMove kMid{0.5f, 0.5f, 0};     // 960 540 on display 0
const MouseMove kCorner{0.0f, 0.0f, 0};  // 0 0

TEST(PenFrame, ScalesPressureRotationAndTilt) {
  struct Case {
    PenFrameKind kind;
    PenValues v;
    int32_t pressure, rotation, tilt_x, tilt_y;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {PenFrameKind::Down, {0.0f, 0.0f, 0, 0}, 1, 0, 0, 0},  // touching: never pressure 0
      {PenFrameKind::Drag, {0.5f, 0.0f, 0, 0}, 512, 0, 0, 0},
      {PenFrameKind::Down, {1.0f, 0.0f, 0, 0}, 1024, 0, 0, 0},
      {PenFrameKind::Down, {7.0f, 0.0f, 0, 0}, 1024, 0, 0, 0},
      {PenFrameKind::Down, {nan, nan, 0, 0}, 1, 0, 0, 0},
      {PenFrameKind::Drag, {inf, -inf, 0, 0}, 1, 0, 0, 0},
      {PenFrameKind::Hover, {0.9f, -30.0f, -128, 127}, 0, 330, -90, 90},
      {PenFrameKind::Up, {0.9f, 725.0f, 45, -45}, 0, 5, 45, -45},
      {PenFrameKind::Hover, {0.0f, 359.5f, 0, 0}, 0, 0, 0, 0},   // 360 is 0
      {PenFrameKind::Hover, {0.0f, -0.5f, 0, 0}, 0, 359, 0, 0},  // rounded away from zero: -1
  };
  for (const auto& c : cases) {
    const PenReport r = pen_frame(c.kind, c.v, 7, 9);
    EXPECT_EQ(r.pressure, c.pressure) << static_cast<int>(c.kind) << " " << c.v.pressure;
    EXPECT_EQ(r.rotation, c.rotation) << c.v.twist;
    EXPECT_EQ(r.tilt_x, c.tilt_x);
    EXPECT_EQ(r.tilt_y, c.tilt_y);
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.y, 9);
  }
  EXPECT_FALSE(pen_frame(PenFrameKind::Leave, {}, 0, 0).in_range);
  EXPECT_TRUE(pen_frame(PenFrameKind::Up, {}, 0, 0).in_range);
  EXPECT_FALSE(pen_frame(PenFrameKind::Up, {}, 0, 0).touching);
  EXPECT_TRUE(pen_frame(PenFrameKind::Drag, {}, 0, 0).touching);
}

TEST(X11InjectorPen, StrokeGoesToThePenDeviceNotTheMouse) {
  PenRig rig(true);
  rig.inj.handle_event(kNear);  // no pointer yet: no hover frame
  EXPECT_EQ(rig.made, 1);
  EXPECT_EQ(rig.made_for, (std::pair<int32_t, int32_t>{1920, 1080}));
  EXPECT_TRUE(rig.take().empty());
  rig.inj.handle_event(kMid);
  rig.inj.handle_event(MouseDown{0});
  rig.inj.handle_event(MouseDown{0});  // repeated: nothing
  rig.inj.handle_event(kCorner);
  rig.inj.handle_event(MouseUp{0});
  rig.inj.handle_event(MouseUp{0});
  rig.inj.handle_event(MouseDown{2});  // right button, wheel and keys stay mouse and keyboard
  rig.inj.handle_event(MouseUp{2});
  rig.inj.handle_event(MouseMoveBy{3, 4});
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"pen hover 960 540", "pen touch 960 540", "pen touch 0 0",
                                                  "pen hover 0 0", "button 3 down", "button 3 up", "rel 3 4"}));
  EXPECT_EQ(rig.rec.frames[1].pressure, 512);
  EXPECT_EQ(rig.rec.frames[1].tilt_y, -20);
  EXPECT_EQ(rig.rec.frames[1].rotation, 30);
  rig.inj.handle_event(kAway);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"pen leave 0 0"}));
  // Out of range the pen is the mouse again; the device is kept for next time.
  rig.inj.handle_event(kMid);
  rig.inj.handle_event(MouseDown{0});
  rig.inj.handle_event(MouseUp{0});
  rig.inj.handle_event(kNear);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"abs 960 540", "button 1 down", "button 1 up", "pen hover 960 540"}));
  EXPECT_EQ(rig.made, 1);
}

TEST(X11InjectorPen, HeldLeftButtonIsLetGoBeforeThePenArrives) {
  PenRig rig(true);
  rig.inj.handle_event(kMid);
  rig.inj.handle_event(MouseDown{0});
  rig.inj.handle_event(kNear);
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"abs 960 540", "button 1 down", "button 1 up", "pen hover 960 540"}));
}

TEST(X11InjectorPen, ContactAndRangeEndWithTheViewer) {
  // Leaving range while touching lifts the tip first.
  {
    PenRig rig(true);
    rig.inj.handle_event(kMid);
    rig.inj.handle_event(kNear);
    rig.inj.handle_event(MouseDown{0});
    rig.take();
    rig.inj.handle_event(kAway);
    EXPECT_EQ(rig.take(), (std::vector<std::string>{"pen hover 960 540", "pen leave 960 540"}));
  }
  // release_all (a viewer's stream ended, the host stops), a new display list
  // and the injector's end do the same.
  for (int how = 0; how < 3; ++how) {
    auto rig = std::make_unique<PenRig>(true);
    rig->inj.handle_event(kMid);
    rig->inj.handle_event(kNear);
    rig->inj.handle_event(MouseDown{0});
    rig->inj.handle_event(MouseDown{1});
    rig->take();
    Record* rec = &rig->rec;
    std::vector<std::string> ops;
    if (how == 0) rig->inj.release_all();
    if (how == 1) rig->inj.set_stream_displays({0});
    if (how < 2) {
      EXPECT_FALSE(rig->inj.pen_near());
      ops = rig->take();
    } else {
      // The record outlives the rig's injector for this one.
      Record kept;
      std::swap(kept, *rec);
      auto inj = std::make_unique<X11Injector>(
          std::make_unique<RecordSink>(kept), 0,
          [](uint32_t) {
            return std::optional<ScreenRect>(ScreenRect{0, 0, 1920, 1080});
          },
          [&kept](int32_t, int32_t) -> Result<std::unique_ptr<PenDevice>> {
            return std::unique_ptr<PenDevice>(std::make_unique<RecordPen>(kept));
          });
      inj->handle_event(kMid);
      inj->handle_event(kNear);
      inj->handle_event(MouseDown{0});
      inj->handle_event(MouseDown{1});
      kept.ops.clear();
      inj.reset();
      ops = kept.ops;
    }
    ASSERT_GE(ops.size(), 3u) << how;
    EXPECT_EQ(ops[0], "pen hover 960 540") << how;  // the tip lifts
    EXPECT_EQ(ops[1], "pen leave 960 540") << how;
    EXPECT_EQ(ops[2], "button 2 up") << how;  // the middle button was the mouse's
  }
}

TEST(X11InjectorPen, WithoutADeviceThePenWorksAsTheMouse) {
  PenRig rig(false);
  rig.inj.handle_event(kNear);
  rig.inj.handle_event(kMid);
  rig.inj.handle_event(MouseDown{0});
  rig.inj.handle_event(kCorner);
  rig.inj.handle_event(MouseUp{0});
  rig.inj.handle_event(kAway);
  rig.inj.handle_event(kNear);  // tried once only
  rig.inj.handle_event(MouseDown{0});
  rig.inj.release_all();
  EXPECT_EQ(rig.made, 1);
  EXPECT_TRUE(rig.rec.frames.empty());
  EXPECT_EQ(rig.take(), (std::vector<std::string>{"abs 960 540", "button 1 down", "abs 0 0", "button 1 up",
                                                  "button 1 down", "button 1 up"}));
  // No factory at all: the same.
  Record rec;
  X11Injector plain(std::make_unique<RecordSink>(rec), 0, [](uint32_t) { return ScreenRect{0, 0, 10, 10}; });
  plain.handle_event(kNear);
  plain.handle_event(MouseMove{1.0f, 1.0f, 0});
  plain.handle_event(MouseDown{0});
  plain.handle_event(MouseUp{0});
  EXPECT_EQ(rec.ops, (std::vector<std::string>{"abs 9 9", "button 1 down", "button 1 up"}));
}

TEST(X11InjectorPen, RefusedFramesLeaveTheStateAsIfSent) {
  struct Refusing : PenDevice {
    int calls = 0;
    Result<void> send(const PenReport&) override {
      ++calls;
      return make_error("refused");
    }
  };
  Record rec;
  Refusing* dev = nullptr;
  X11Injector inj(
      std::make_unique<RecordSink>(rec), 0,
      [](uint32_t) {
        return ScreenRect{0, 0, 10, 10};
      },
      [&dev](int32_t, int32_t) -> Result<std::unique_ptr<PenDevice>> {
        auto d = std::make_unique<Refusing>();
        dev = d.get();
        return std::unique_ptr<PenDevice>(std::move(d));
      });
  inj.handle_event(MouseMove{0.0f, 0.0f, 0});
  inj.handle_event(kNear);
  inj.handle_event(MouseDown{0});
  inj.handle_event(MouseMove{1.0f, 1.0f, 0});
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->calls, 3);  // hover, down, drag: still the pen, the mouse untouched
  EXPECT_EQ(rec.ops, (std::vector<std::string>{"abs 0 0"}));
  EXPECT_TRUE(inj.pen_near());
}

}  // namespace
}  // namespace quelt
