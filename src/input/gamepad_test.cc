// The gamepad registry against a recording bus, and the uinput bus where
// there is none (the "not available" road).
#include "input/gamepad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace quelt {
namespace {

struct BusLog {
  std::vector<std::string> ops;
  std::vector<PadReport> reports;
  int opened = 0, closed = 0;
  bool refuse_open = false;
  std::set<uint32_t> refuse_serials;
};

class FakeBus : public GamepadBus {
 public:
  explicit FakeBus(BusLog& log) : log_(log) {}
  ~FakeBus() override { ++log_.closed; }
  Result<void> plug_in(uint32_t serial) override {
    if (in_use_.count(serial) != 0 || log_.refuse_serials.count(serial) != 0) {
      return make_error("slot " + std::to_string(serial) + " taken");
    }
    in_use_.insert(serial);
    log_.ops.push_back("plug " + std::to_string(serial));
    return {};
  }
  Result<void> wait_ready(uint32_t) override { return {}; }
  Result<void> unplug(uint32_t serial) override {
    in_use_.erase(serial);
    log_.ops.push_back("unplug " + std::to_string(serial));
    return {};
  }
  Result<void> submit(uint32_t serial, const PadReport& r) override {
    log_.ops.push_back("report " + std::to_string(serial));
    log_.reports.push_back(r);
    return {};
  }

 private:
  BusLog& log_;
  std::set<uint32_t> in_use_;
};

GamepadBusOpener fake_bus(BusLog& log) {
  return [&log]() -> Result<std::unique_ptr<GamepadBus>> {
    if (log.refuse_open) return make_error("no bus here");
    ++log.opened;
    return std::unique_ptr<GamepadBus>(std::make_unique<FakeBus>(log));
  };
}

Gamepad button(uint8_t pad, uint16_t index, float v) { return {pad, 0, index, v}; }
Gamepad axis(uint8_t pad, uint16_t index, float v) { return {pad, 1, index, v}; }
Gamepad connection(uint8_t pad, float v) { return {pad, 2, 0, v}; }

TEST(PadApplyEvent, Table) {
  struct Case {
    std::vector<Gamepad> events;
    PadReport want;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {{axis(0, 0, 0.5f)}, {0, 0, 0, 16384, 0, 0, 0}},
      {{axis(0, 1, 1.0f)}, {0, 0, 0, 0, -32767, 0, 0}},
      {{axis(0, 1, -1.0f), axis(0, 3, -7.0f), axis(0, 2, -0.25f)}, {0, 0, 0, 0, 32767, -8192, 32767}},
      {{axis(0, 0, nan), axis(0, 4, 1.0f)}, {}},
      {{button(0, 6, 0.25f), button(0, 7, 2.0f)}, {0, 64, 255, 0, 0, 0, 0}},
      {{button(0, 0, 1), button(0, 1, 0.5f), button(0, 2, 0.49f), button(0, 3, 1)}, {0x1000 | 0x2000 | 0x8000}},
      {{button(0, 4, 1), button(0, 5, 1), button(0, 8, 1), button(0, 9, 1), button(0, 10, 1), button(0, 11, 1),
        button(0, 16, 1)},
       {0x0100 | 0x0200 | 0x0020 | 0x0010 | 0x0040 | 0x0080 | 0x0400}},
      {{button(0, 0, 1), button(0, 0, 0)}, {}},
      {{button(0, 12, 1), button(0, 13, 1)}, {}},  // up and down: neither
      {{button(0, 12, 1), button(0, 13, 1), button(0, 13, 0)}, {0x0001}},
      {{button(0, 14, 1), button(0, 15, 1), button(0, 12, 1)}, {0x0001}},
      {{button(0, 15, 1), button(0, 13, 1)}, {0x0008 | 0x0002}},
      {{button(0, 17, 1), button(0, 0, nan)}, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    PadState pad;
    for (const auto& e : cases[i].events) pad_apply_event(pad, e.kind, e.index, e.value);
    EXPECT_EQ(pad.report, cases[i].want) << "case " << i;
  }
  PadState pad;
  EXPECT_TRUE(pad_apply_event(pad, 0, 0, 1.0f));
  EXPECT_FALSE(pad_apply_event(pad, 0, 0, 1.0f));  // the same value again: no change
  EXPECT_FALSE(pad_apply_event(pad, 2, 0, 1.0f));  // connection events change no field
  EXPECT_FALSE(pad_apply_event(pad, 0, 12, 0.0f));
}

TEST(GamepadRegistry, PadsOfViewersGetTheirOwnSerials) {
  BusLog log;
  GamepadRegistry reg(fake_bus(log));
  reg.handle_event(7, axis(0, 0, 0.5f));  // first event plugs the pad in, then reports
  ASSERT_EQ(log.ops, (std::vector<std::string>{"plug 1", "report 1"}));
  EXPECT_EQ(log.reports[0].thumb_lx, 16384);
  reg.handle_event(8, connection(1, 1.0f));  // connected: plugged in, nothing reported
  reg.handle_event(8, axis(1, 0, 0.0f));     // unchanged: nothing reported
  reg.handle_event(7, axis(0, 0, 0.5f));
  EXPECT_EQ(log.ops, (std::vector<std::string>{"plug 1", "report 1", "plug 2"}));
  reg.handle_event(8, button(1, 0, 1.0f));
  EXPECT_EQ(log.ops.back(), "report 2");
  reg.handle_event(8, button(4, 0, 1.0f));  // pad index above 3: ignored
  reg.handle_event(8, MouseDown{0});        // not a gamepad event
  EXPECT_EQ(reg.pad_count(), 2u);
  EXPECT_EQ(log.opened, 1);
  // The first viewer's input ends: its pad goes, the other stays, the bus stays open.
  reg.release_viewer(7);
  EXPECT_EQ(log.ops.back(), "unplug 1");
  EXPECT_EQ(log.closed, 0);
  // A new pad takes the free serial.
  reg.handle_event(9, button(0, 9, 1.0f));
  EXPECT_EQ(log.ops[log.ops.size() - 2], "plug 1");
  reg.handle_event(9, connection(0, 0.0f));  // disconnected
  reg.handle_event(8, connection(1, 0.0f));
  EXPECT_EQ(reg.pad_count(), 0u);
  EXPECT_EQ(log.closed, 1);  // the last pad closed the bus
  // A later event opens it again.
  reg.handle_event(8, connection(3, 1.0f));
  EXPECT_EQ(log.opened, 2);
  reg.release_all();
  EXPECT_EQ(log.ops.back(), "unplug 1");
  EXPECT_EQ(log.closed, 2);
}

TEST(GamepadRegistry, SlotsDisconnectsAndFailures) {
  BusLog log;
  GamepadRegistry reg(fake_bus(log));
  // A disconnect of a pad never plugged in changes nothing but still closes an idle bus.
  reg.handle_event(1, connection(0, 0.0f));
  EXPECT_TRUE(log.ops.empty());
  // Every serial refused: the event is dropped, the next one tries again.
  for (uint32_t s = 1; s <= kPadSerialMax; ++s) log.refuse_serials.insert(s);
  reg.handle_event(1, button(0, 0, 1.0f));
  EXPECT_EQ(reg.pad_count(), 0u);
  log.refuse_serials = {1, 2};
  reg.handle_event(1, button(0, 0, 1.0f));
  EXPECT_EQ(log.ops, (std::vector<std::string>{"plug 3", "report 3"}));
  // Four pads per viewer at most, sixteen on the bus.
  log.refuse_serials.clear();
  for (uint64_t viewer = 2; viewer <= 5; ++viewer) {
    for (uint8_t pad = 0; pad <= kPadIndexMax; ++pad) reg.handle_event(viewer, connection(pad, 1.0f));
  }
  EXPECT_EQ(reg.pad_count(), kPadSerialMax);
  reg.handle_event(6, connection(0, 1.0f));
  EXPECT_EQ(reg.pad_count(), kPadSerialMax);
  reg.release_viewer(3);
  EXPECT_EQ(reg.pad_count(), kPadSerialMax - 4);
  reg.handle_event(6, connection(0, 1.0f));
  EXPECT_EQ(reg.pad_count(), kPadSerialMax - 3);
}

TEST(GamepadRegistry, WithoutABusPadsAreNotAvailable) {
  BusLog log;
  log.refuse_open = true;
  GamepadRegistry reg(fake_bus(log));
  EXPECT_FALSE(reg.bus_present());
  reg.handle_event(1, axis(0, 0, 1.0f));
  reg.handle_event(1, axis(0, 0, 0.0f));
  EXPECT_EQ(reg.pad_count(), 0u);
  EXPECT_TRUE(log.ops.empty());
  log.refuse_open = false;
  EXPECT_TRUE(reg.bus_present());
  EXPECT_EQ(log.closed, 1);  // asking opens and closes again
  GamepadRegistry none({});
  EXPECT_FALSE(none.bus_present());
  none.handle_event(1, axis(0, 0, 1.0f));
  EXPECT_EQ(none.pad_count(), 0u);
}

TEST(GamepadRegistry, UinputBusWhereThereIsOne) {
  GamepadRegistry reg(uinput_gamepad_bus());
  if (auto usable = uinput_check(); !usable.ok()) {
    // The "not available" road, tested here; the device road needs /dev/uinput.
    EXPECT_FALSE(reg.bus_present());
    auto opened = uinput_gamepad_bus()();
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.message().find("virtual game controllers aren't available"), std::string::npos);
    reg.handle_event(1, button(0, 0, 1.0f));
    EXPECT_EQ(reg.pad_count(), 0u);
    GTEST_SKIP() << "plugging in needs a writable /dev/uinput: " << usable.message();
  }
  EXPECT_TRUE(reg.bus_present());
  reg.handle_event(1, button(0, 0, 1.0f));
  reg.handle_event(2, button(0, 0, 1.0f));
  EXPECT_EQ(reg.pad_count(), 2u);
  reg.release_viewer(1);
  EXPECT_EQ(reg.pad_count(), 1u);
  reg.release_all();
  EXPECT_EQ(reg.pad_count(), 0u);
}

}  // namespace
}  // namespace quelt
