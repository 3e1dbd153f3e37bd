#include "base/undo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

TEST(Undo, RunsOnceWhenDroppedReplacedOrRun) {
  std::vector<std::string> done;
  {
    Undo a([&] { done.push_back("a"); });
    Undo b([&] { done.push_back("b"); });
    Undo moved(std::move(a));
    EXPECT_FALSE(a);                         // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    b = Undo([&] { done.push_back("c"); });  // b's own undo runs now
    EXPECT_EQ(done, (std::vector<std::string>{"b"}));
    moved.run();
    moved.run();
    EXPECT_EQ(done, (std::vector<std::string>{"b", "a"}));
  }
  EXPECT_EQ(done, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(Undo, MembersUndoInTheReverseOfTheirOrder) {
  std::vector<int> done;
  {
    struct Holder {
      Undo first, second, third;
    } h{Undo([&] { done.push_back(1); }), Undo([&] { done.push_back(2); }), Undo([&] { done.push_back(3); })};
  }
  EXPECT_EQ(done, (std::vector<int>{3, 2, 1}));
}

}  // namespace
}  // namespace quelt
