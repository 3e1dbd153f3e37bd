#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "computer/actions.h"

namespace quelt::computer {
namespace {

TEST(DisplaysJson, KeysInOrderAndNonFinitePositionsAsNull) {
  EXPECT_EQ(displays_json({}).dump(), "[]");
  DisplayDesc main;
  main.id = 4294967295u;
  main.width = 2560;
  main.height = 1440;
  main.main = true;
  main.x = -1920.5;
  main.y = 0;
  DisplayDesc odd;
  odd.id = 2;
  odd.width = 1;
  odd.height = 0;
  odd.x = std::nan("");
  odd.y = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(displays_json({main, odd}).dump(),
            R"([{"id":4294967295,"width":2560,"height":1440,"main":true,"x":-1920.5,"y":0.0},)"
            R"({"id":2,"width":1,"height":0,"main":false,"x":null,"y":null}])");
}

}  // namespace
}  // namespace quelt::computer
