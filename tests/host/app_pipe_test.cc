// One app per configuration folder, with real processes: a second start on
// the same folder pokes the first and ends with 0; a start on another folder
// runs its own.
#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "tests/host/run_program.h"

namespace quelt::testing {
namespace {

TEST(AppPipe, ASecondStartPokesTheFirstAndAnotherFolderKeepsBoth) {
  TempDir runtime;  // short socket paths
  TempDir a, b;
  auto env = [&](const TempDir& config) {
    return std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.path().string(),
                                    "QUELT_CONFIG_DIR=" + config.path().string()};
  };
  Child first({"20"}, env(a), build_program("tests/host/app_pipe_program"));
  ASSERT_TRUE(first.wait_for([&] { return first.out() == "ready\n"; }, std::chrono::seconds(20))) << first.err();

  // Another folder: an app of its own, which nobody pokes.
  Child other({"1"}, env(b), build_program("tests/host/app_pipe_program"));
  EXPECT_EQ(other.wait(std::chrono::seconds(20)), 0) << other.err();
  EXPECT_EQ(other.out(), "ready\nshows: 0\n");

  // The same folder: the first is poked and this start ends at once.
  Child second({"20"}, env(a), build_program("tests/host/app_pipe_program"));
  EXPECT_EQ(second.wait(std::chrono::seconds(20)), 0) << second.err();
  EXPECT_EQ(second.out(), "");
  EXPECT_EQ(first.wait(std::chrono::seconds(20)), 0) << first.err();
  EXPECT_EQ(first.out(), "ready\nshows: 1\n");
}

TEST(AppPipe, TheAppWithoutADisplaySaysItCantOpenItsWindow) {
  TempDir runtime, config;
  auto r =
      run_to_exit({"app"}, {"XDG_RUNTIME_DIR=" + runtime.path().string(), "QUELT_CONFIG_DIR=" + config.path().string(),
                            "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: open the Quelt window: no X display answered (DISPLAY isn't set). Run it in the desktop session, "
            "or set DISPLAY to the desktop's display (for example DISPLAY=:0)\n");
  EXPECT_EQ(r.out, "");

  // A display named that nobody serves says which.
  auto gone =
      run_to_exit({"app"}, {"XDG_RUNTIME_DIR=" + runtime.path().string(), "QUELT_CONFIG_DIR=" + config.path().string(),
                            "DISPLAY=:7391", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_NE(gone.err.find("(DISPLAY=:7391 didn't answer)"), std::string::npos) << gone.err;
  EXPECT_EQ(gone.err.find("Reinstalling"), std::string::npos) << gone.err;
}

}  // namespace
}  // namespace quelt::testing
