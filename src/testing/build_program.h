// A program of the build tree the running test or benchmark belongs to.
#pragma once

#include <filesystem>
#include <string_view>

namespace quelt::testing {

// `relative` to the build folder (e.g. "src/quelt-host"), found by walking up
// from this program's own location: tests and benchmarks live a few folders
// below it. Found at run time so that no source carries the checkout's path
// and a second clone's build reuses the compile cache. The bare file name
// when nothing is found, so the failure names the program.
inline std::filesystem::path build_program(std::string_view relative) {
  std::error_code ec;
  auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
    auto candidate = dir / relative;
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return std::filesystem::path(relative).filename();
}

}  // namespace quelt::testing
