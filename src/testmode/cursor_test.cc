#include "testmode/cursor.h"

#include <gtest/gtest.h>

#include "testmode/displays.h"

namespace quelt {
namespace {

TEST(TestCursor, NoPlacementNoCursor) {
  TestDisplays d({1280, 720}, 60);
  TestCursor c;
  EXPECT_FALSE(c.poll(d));
}

TEST(TestCursor, StreamPlacementGivesPositionAndThePictureOnce) {
  TestDisplays d({1280, 720}, 60);
  ASSERT_TRUE(d.open_capture(CaptureTarget::single(1)).ok());
  testmode_set_pointer_spot(PointerOnStream{0, 0.25f, 0.5f});
  TestCursor c;
  auto first = c.poll(d);
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->x, 1280 + 1280 * 0.25);
  EXPECT_DOUBLE_EQ(first->y, 360);
  EXPECT_TRUE(first->visible);
  ASSERT_TRUE(first->picture);
  ASSERT_EQ(first->picture->size(), 256u);
  EXPECT_EQ((*first->picture)[0], 0);
  EXPECT_EQ((*first->picture)[3], 255);
  EXPECT_EQ(first->width, 8u);
  auto second = c.poll(d);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->picture);
  EXPECT_DOUBLE_EQ(second->x, first->x);
  testmode_set_pointer_spot(PointerOnStream{1, 0.5f, 0.5f});  // only one stream
  EXPECT_FALSE(c.poll(d));
}

TEST(TestCursor, DisplayPlacementUsesTheDisplayList) {
  TestDisplays d({640, 360}, 60);
  TestCursor c;
  testmode_set_pointer_spot(PointerOnDisplay{5, 0.5f, 0.5f});
  EXPECT_FALSE(c.poll(d));
  testmode_set_pointer_spot(PointerOnDisplay{1, 0.5f, 0.0f});
  auto s = c.poll(d);
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->x, 640 + 320);
  EXPECT_DOUBLE_EQ(s->y, 0);
  EXPECT_TRUE(s->picture);  // the earlier miss handed nothing out
}

}  // namespace
}  // namespace quelt
