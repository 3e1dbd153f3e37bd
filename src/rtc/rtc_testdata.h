// Test helper: the recorded offers in src/rtc/testdata.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quelt::rtc::testing {

inline std::string testdata(const std::string& name) {
  const char* src = std::getenv("QUELT_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(src ? src : ".") / "src" / "rtc" / "testdata" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string without_cr(std::string s) {
  std::erase(s, '\r');
  return s;
}

}  // namespace quelt::rtc::testing
