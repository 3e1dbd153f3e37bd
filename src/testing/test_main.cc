// The test programs' main: GoogleTest's own, except that a run in which every
// test was skipped ends with kSkipped, which CTest reports as skipped. CTest
// may run a whole suite in one process: a suite with one test that ran and
// passed still passes.
#include <gtest/gtest.h>

namespace {
constexpr int kSkipped = 77;
}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count()) {
    return kSkipped;
  }
  return result;
}
