// The test programs' main: GoogleTest's own, except that a run in which every
// test was skipped ends with kSkipped, which CTest reports as skipped. CTest
// may run a whole suite in one process: a suite with one test that ran and
// passed still passes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int kSkipped = 77;

// Fontconfig's caches are reached through offsets the leak check can't
// follow, so at exit it would take them for leaks of any program that drew
// text. Freed before the check runs, they are none (and no suppression's
// matching symbolizes their stacks, a second of CPU a program).
void fontconfig_release() {
  void* fontconfig = ::dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (fontconfig == nullptr) return;
  if (auto* fini = reinterpret_cast<void (*)()>(::dlsym(fontconfig, "FcFini"))) fini();
  ::dlclose(fontconfig);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the tests' toolkit starts, so it runs after the toolkit's own
  // teardown at exit; the leak check, set up before main, runs after it.
  std::atexit(fontconfig_release);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count()) {
    return kSkipped;
  }
  return result;
}
