#include "recording/file_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

TEST(RecordingNames, DateText) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 16;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 59;
  EXPECT_EQ(recording_date_text(t), "2026-12-16 09-05");
}

TEST(RecordingNames, NameCleaning) {
  const std::pair<std::string, std::string> cases[] = {
      {"Front Desk", "Front Desk"},
      {"Front/Desk's PC", "Front Desk s PC"},
      {"   ", "viewer"},
      {"***", "viewer"},
      {"", "viewer"},
      {"  a\tb   c  ", "a b c"},
      {"x-y_z", "x-y_z"},
      {"Zo\xc3\xab \xe6\x9d\xb1\xe4\xba\xac \xd9\xa3", "Zo\xc3\xab \xe6\x9d\xb1\xe4\xba\xac \xd9\xa3"},
      {"bad\xff"
       "byte",
       "bad byte"},
      {"../../etc/passwd", "etc passwd"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {std::string(47, 'b') + "  c", std::string(47, 'b') + " "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(recording_name_clean(in), out) << in;
}

TEST(RecordingNames, UniquePaths) {
  testing::TempDir dir;
  EXPECT_EQ(unique_file_path(dir.path(), "a.mp4"), dir / "a.mp4");
  { std::ofstream(dir / "a.mp4") << "x"; }
  EXPECT_EQ(unique_file_path(dir.path(), "a.mp4"), dir / "a (1).mp4");
  { std::ofstream(dir / "a (1).mp4") << "x"; }
  EXPECT_EQ(unique_file_path(dir.path(), "a.mp4"), dir / "a (2).mp4");
  EXPECT_EQ(unique_file_path(dir.path(), ""), dir / "file");
  EXPECT_EQ(unique_file_path(dir.path(), ".hidden"), dir / "file");
  { std::ofstream(dir / "noext") << "x"; }
  EXPECT_EQ(unique_file_path(dir.path(), "noext"), dir / "noext (1)");

  // A claim keeps the name from others until it is released.
  NameClaim first;
  EXPECT_EQ(unique_file_path_claimed(dir.path(), "b.mp4", first), dir / "b.mp4");
  NameClaim second;
  EXPECT_EQ(unique_file_path_claimed(dir.path(), "b.mp4", second), dir / "b (1).mp4");
  first = NameClaim();
  EXPECT_EQ(unique_file_path(dir.path(), "b.mp4"), dir / "b.mp4");
}

}  // namespace
}  // namespace quelt
