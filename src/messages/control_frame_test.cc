#include "messages/control_frame.h"

#include <gtest/gtest.h>

namespace quelt::messages {
namespace {

std::string frame(std::string_view body) {
  std::string out;
  EXPECT_TRUE(control_frame_encode(body, out).ok());
  return out;
}

TEST(ControlFrame, LengthIsLittleEndian) {
  std::string f = frame(R"({"t":"sas"})");
  ASSERT_EQ(f.size(), 15u);
  EXPECT_EQ(std::string_view(f).substr(0, 4), std::string_view("\x0b\x00\x00\x00", 4));
  std::string big = frame(std::string(0x010203, 'x'));
  EXPECT_EQ(std::string_view(big).substr(0, 4), std::string_view("\x03\x02\x01\x00", 4));
}

TEST(ControlFrame, DecoderSplitsFramesFedByteByByte) {
  std::string stream = frame("a") + frame("") + frame(R"({"t":"hello"})");
  ControlFrameDecoder d;
  std::vector<std::string> got;
  for (char c : stream) {
    d.feed(std::string_view(&c, 1));
    while (true) {
      auto next = d.next();
      ASSERT_TRUE(next.ok());
      if (!*next) break;
      got.push_back(**next);
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "", R"({"t":"hello"})"}));
  EXPECT_TRUE(d.finish().ok());
}

TEST(ControlFrame, LimitIsSixteenMebibytes) {
  std::string at_limit(kControlFrameMax, ' ');
  std::string f;
  ASSERT_TRUE(control_frame_encode(at_limit, f).ok());
  auto ok = control_frame_decode(f);
  ASSERT_TRUE(ok.ok());
  ASSERT_TRUE(*ok);
  EXPECT_EQ((*ok)->body.size(), kControlFrameMax);

  std::string over;
  auto refused = control_frame_encode(std::string(kControlFrameMax + 1, ' '), over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "control message too large: 16777217");
  EXPECT_TRUE(over.empty());

  // The length alone decides; the body is never waited for.
  ControlFrameDecoder d;
  d.feed(std::string_view("\x01\x00\x00\x01", 4));
  auto next = d.next();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.message(), "control message too large: 16777217");
  auto huge = control_frame_decode(std::string_view("\xff\xff\xff\xff", 4));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.message(), "control message too large: 4294967295");
}

TEST(ControlFrame, EndOfStream) {
  struct Case {
    std::string bytes;
    bool truncated;
  };
  const Case cases[] = {
      {"", false},
      {frame("abc"), false},
      {std::string("\x05\x00", 2), true},
      {frame("abcdef").substr(0, 7), true},
      {frame("ok") + std::string("\x02\x00\x00\x00x", 5), true},
  };
  for (const auto& c : cases) {
    ControlFrameDecoder d;
    d.feed(c.bytes);
    while (true) {
      auto next = d.next();
      ASSERT_TRUE(next.ok());
      if (!*next) break;
    }
    auto end = d.finish();
    EXPECT_EQ(end.ok(), !c.truncated);
    if (c.truncated) {
      EXPECT_EQ(end.message(), "truncated control message");
    }
  }
}

}  // namespace
}  // namespace quelt::messages
