#include "web/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace quelt::web {
namespace {

TEST(BindListText, NoneAndAddresses) {
  EXPECT_EQ(bind_list_text(std::nullopt), "0.0.0.0");
  EXPECT_EQ(bind_list_text(std::vector<std::string>{"192.0.2.1", "::1"}), "192.0.2.1, [::1]");
  EXPECT_EQ(bind_list_text(std::vector<std::string>{}), "");
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteFileAtomic, TempNamesCountPerProcessAndReplace) {
  testing::TempDir dir;
  std::string first = next_temp_name_for_tests();
  ASSERT_TRUE(write_file_atomic(dir / "a.txt", "one"));
  std::string second = next_temp_name_for_tests();
  ASSERT_TRUE(write_file_atomic(dir / "a.txt", "two"));
  EXPECT_EQ(slurp(dir / "a.txt"), "two");
  std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(first.starts_with("tmp-" + pid + "-"));
  EXPECT_EQ(std::stoull(second.substr(second.rfind('-') + 1)), std::stoull(first.substr(first.rfind('-') + 1)) + 1);
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(WriteFileAtomic, FailedRenameLeavesOldTargetAndNoTemporary) {
  testing::TempDir dir;
  // A folder in the target's place makes the rename fail.
  std::filesystem::create_directories(dir / "target" / "inner");
  auto r = write_file_atomic(dir / "target", "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with("writing " + (dir / "target").string() + ": ")) << r.message();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "target" / "inner"));
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("tmp-")) << e.path();
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace quelt::web
