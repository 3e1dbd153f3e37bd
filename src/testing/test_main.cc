// The test programs' main: GoogleTest's own, except that a run in which every
// test was skipped ends with kSkipped, which CTest reports as skipped. CTest
// may run a whole suite in one process: a suite with one test that ran and
// passed still passes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The host's test-mode switch, where the program links it.
namespace quelt {
bool test_mode_enabled() __attribute__((weak));
}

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

// The cases of one program share the process: one that leaves test mode
// other than it found it changes what later ones see (tests set it for a
// scope, testing::ScopedTestMode). Such a case or suite fails the run.
class TestModeKept : public testing::EmptyTestEventListener {
 public:
  bool failed() const { return failed_; }

 private:
  static bool on() { return quelt::test_mode_enabled != nullptr && quelt::test_mode_enabled(); }
  void check(bool before, const std::string& what) {
    if (on() == before) return;
    std::fprintf(stderr, "%s left test mode %s\n", what.c_str(), before ? "off" : "on");
    failed_ = true;
  }
  void OnTestSuiteStart(const testing::TestSuite&) override { suite_before_ = on(); }
  void OnTestStart(const testing::TestInfo&) override { test_before_ = on(); }
  void OnTestEnd(const testing::TestInfo& t) override {
    check(test_before_, std::string(t.test_suite_name()) + "." + t.name());
  }
  void OnTestSuiteEnd(const testing::TestSuite& s) override { check(suite_before_, s.name()); }
  bool suite_before_ = false, test_before_ = false, failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Before the tests' toolkit starts, so it runs after the toolkit's own
  // teardown at exit; the leak check, set up before main, runs after it.
  std::atexit(fontconfig_release);
  testing::InitGoogleTest(&argc, argv);
  auto* kept = new TestModeKept;  // the listener list owns it
  testing::UnitTest::GetInstance()->listeners().Append(kept);
  int result = RUN_ALL_TESTS();
  if (kept->failed()) result = 1;
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count()) {
    return kSkipped;
  }
  return result;
}
