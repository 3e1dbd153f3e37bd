#include "files/upload_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "files/home_path.h"
#include "testing/temp_dir.h"

namespace quelt::files {
namespace {

namespace fs = std::filesystem;

TEST(SplitPathComponents, Table) {
  struct Case {
    std::string in;
    UploadName out;
  } cases[] = {
      {"a.txt", {{}, "a.txt"}},
      {"a/b/c.txt", {{"a", "b"}, "c.txt"}},
      {"a\\b\\c.txt", {{"a", "b"}, "c.txt"}},
      {"../../secret.txt", {{}, "secret.txt"}},
      {"C:evil.txt", {{}, "C_evil.txt"}},
      {".bashrc", {{}, "file"}},
      {"", {{}, "file"}},
      {"/", {{}, "file"}},
      {"proj/.gitignore", {{}, "proj"}},
      {"//x//y", {{"x"}, "y"}},
      {"../../etc/x", {{"etc"}, "x"}},
      {"C:\\system\\evil.so", {{"C_", "system"}, "evil.so"}},
      {"a/.git/config", {{"a"}, "config"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_path_components(c.in), c.out) << c.in;
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += std::to_string(i) + "/";
  UploadName d = split_path_components(deep + "leaf");
  ASSERT_EQ(d.folders.size(), kUploadFolderDepth);
  EXPECT_EQ(d.folders.back(), "15");
  EXPECT_EQ(d.name, "leaf");
}

TEST(UniqueFilePath, CountsFromOneBeforeTheLastDot) {
  testing::TempDir dir;
  EXPECT_EQ(unique_file_path(dir.path(), "report.pdf"), dir / "report.pdf");
  std::ofstream(dir / "report.pdf") << "x";
  std::ofstream(dir / "report (1).pdf") << "x";
  EXPECT_EQ(unique_file_path(dir.path(), "report.pdf"), dir / "report (2).pdf");
  EXPECT_EQ(unique_file_path(dir.path(), ".hidden"), dir / "file");
  EXPECT_EQ(unique_file_path(dir.path(), "x/../"), dir / "file");
}

TEST(UploadFile, TemporaryNamesAreExclusiveAndTheFinalNameReplacesNothing) {
  testing::TempDir dir;
  const fs::path bound = fs::canonical(dir.path());
  auto a = UploadFile::open(dir.path(), false, bound, {"sub"});
  auto b = UploadFile::open(dir.path(), false, bound, {"sub"});
  ASSERT_TRUE(a) << a.message();
  ASSERT_TRUE(b) << b.message();
  ASSERT_TRUE(a->create_temp("n.txt"));
  ASSERT_TRUE(b->create_temp("n.txt"));
  EXPECT_EQ(a->temp_path(), bound / "sub/n.txt.quelt-partial");
  EXPECT_EQ(b->temp_path(), bound / "sub/n (1).txt.quelt-partial");
  const std::string bytes = "second";
  ASSERT_TRUE(b->write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  // Someone else takes the first upload's name meanwhile: it moves on.
  std::ofstream(dir / "sub/n.txt") << "theirs";
  auto saved_b = b->commit();
  auto saved_a = a->commit();
  ASSERT_TRUE(saved_a && saved_b);
  EXPECT_EQ(*saved_b, bound / "sub/n (1).txt");
  EXPECT_EQ(*saved_a, bound / "sub/n (2).txt");
  std::ifstream theirs(dir / "sub/n.txt");
  std::string content;
  theirs >> content;
  EXPECT_EQ(content, "theirs");
}

TEST(UploadFile, PiecesAreWrittenInOrderWhateverTheirCountAndSizes) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
  } cases[] = {
      {"none", {}},
      {"one", {70'000}},
      {"empties between", {0, 3, 0, 0, 5, 0}},
      {"more pieces than one system call takes", std::vector<size_t>(IOV_MAX * 2 + 7, 3)},
      {"mixed", {1, 65'536, 1'200, 0, 262'144, 17}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto f = UploadFile::open(dir.path(), false, fs::canonical(dir.path()), {});
    ASSERT_TRUE(f) << c.what;
    ASSERT_TRUE(f->create_temp("p.bin")) << c.what;
    std::vector<std::vector<uint8_t>> pieces;
    std::string expected;
    uint8_t next = 0;
    for (size_t n : c.sizes) {
      std::vector<uint8_t> p(n);
      for (auto& b : p) b = next++ * 7 + 1;
      expected.append(p.begin(), p.end());
      pieces.push_back(std::move(p));
    }
    // Twice, so that the second call must append after the first.
    ASSERT_TRUE(f->write(std::span<const std::vector<uint8_t>>(pieces))) << c.what;
    ASSERT_TRUE(f->write(std::span<const std::vector<uint8_t>>(pieces))) << c.what;
    auto saved = f->commit();
    ASSERT_TRUE(saved) << c.what;
    std::ifstream in(*saved, std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(got, expected + expected) << c.what;
  }
}

TEST(UploadFile, DroppedBeforeCommitLeavesNoTemporaryFile) {
  testing::TempDir dir;
  {
    auto f = UploadFile::open(dir.path(), false, fs::canonical(dir.path()), {});
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->create_temp("gone.bin"));
    EXPECT_TRUE(fs::exists(dir / "gone.bin.quelt-partial"));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(UploadFile, FoldersReachedThroughLinksMustStayInsideTheBound) {
  testing::TempDir dir, outside;
  fs::create_directory_symlink(outside.path(), dir / "out");
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "in");
  const fs::path bound = fs::canonical(dir.path());
  EXPECT_TRUE(UploadFile::open(dir.path(), false, bound, {"in", "deeper"}));
  EXPECT_TRUE(fs::is_directory(dir / "real/deeper"));
  auto out = UploadFile::open(dir.path(), false, bound, {"out", "made"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.message(), "that's outside your home folder");
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace quelt::files
