#include "capture/pointer_draw.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(PointerDraw, BlendsByAlphaKeepsTheFourthByteAndClipsAtEdges) {
  // 4 x 2 picture of (B, G, R, A) = (100, 100, 100, 7).
  std::vector<uint8_t> pic(4 * 2 * 4);
  for (size_t i = 0; i < pic.size(); i += 4) pic[i] = pic[i + 1] = pic[i + 2] = 100, pic[i + 3] = 7;
  PointerShape shape;
  shape.width = 2;
  shape.height = 2;
  // Opaque red, half-transparent white, fully transparent, opaque blue.
  shape.bgra = {0, 0, 255, 255, 255, 255, 255, 128, 9, 9, 9, 0, 255, 0, 0, 255};
  pointer_draw(pic, 4, 2, shape, 3, -1);  // only the shape's bottom-left pixel lands, at (3, 0)
  auto at = [&](int x, int y) {
    return std::vector<uint8_t>(pic.begin() + (y * 4 + x) * 4, pic.begin() + (y * 4 + x) * 4 + 4);
  };
  EXPECT_EQ(at(3, 0), (std::vector<uint8_t>{9 * 0 + 100, 100, 100, 7}));  // transparent: unchanged
  pointer_draw(pic, 4, 2, shape, 0, 0);
  EXPECT_EQ(at(0, 0), (std::vector<uint8_t>{0, 0, 255, 7}));
  // (255 * 128 + 100 * 127) / 255 = 177
  EXPECT_EQ(at(1, 0), (std::vector<uint8_t>{177, 177, 177, 7}));
  EXPECT_EQ(at(1, 1), (std::vector<uint8_t>{255, 0, 0, 7}));
  EXPECT_EQ(at(2, 0), (std::vector<uint8_t>{100, 100, 100, 7}));
  // A short shape buffer and a short picture draw nothing out of bounds.
  shape.bgra.resize(6);
  pointer_draw(pic, 4, 2, shape, 2, 0);
  EXPECT_EQ(at(2, 0), (std::vector<uint8_t>{0, 0, 255, 7}));
  EXPECT_EQ(at(3, 0), (std::vector<uint8_t>{100, 100, 100, 7}));
  std::vector<uint8_t> small(8);
  pointer_draw(small, 4, 2, shape, 0, 0);
  EXPECT_EQ(small, std::vector<uint8_t>(8));
}

}  // namespace
}  // namespace quelt
