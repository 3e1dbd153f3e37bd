#include "computer/marks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelt::computer {
namespace {

TEST(Marks, FirstNumberUnsignedTheRestNullWhenNotFinite) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const struct {
    std::array<double, 5> mark;
    const char* json;
  } cases[] = {
      {{3, 10.5, 20, 30, 40}, "[3,10.5,20.0,30.0,40.0]"},
      {{3.9, 0, 0, 1, 1}, "[3,0.0,0.0,1.0,1.0]"},
      {{-3.7, 1, 2, 3, nan}, "[0,1.0,2.0,3.0,null]"},
      {{nan, inf, -inf, nan, 5}, "[0,null,null,null,5.0]"},
      {{1e30, 1, 1, 1, 1}, "[18446744073709551615,1.0,1.0,1.0,1.0]"},
      {{inf, 1, 1, 1, 1}, "[18446744073709551615,1.0,1.0,1.0,1.0]"},
      {{-inf, 1, 1, 1, 1}, "[0,1.0,1.0,1.0,1.0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(mark_json(c.mark).dump(), c.json);
}

TEST(Marks, TheMostMarkedDisplay) {
  EXPECT_EQ(most_marked({}), std::nullopt);
  EXPECT_EQ(most_marked({{7, 1}}), 7u);
  EXPECT_EQ(most_marked({{1, 2}, {2, 5}, {3, 4}}), 2u);
  EXPECT_EQ(most_marked({{4, 3}, {9, 3}}), 4u);
}

}  // namespace
}  // namespace quelt::computer
