#include "viewer/downloads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace quelt::viewer {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Downloads, CleanNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b\\c.txt", "a_b_c.txt"},
      {"...", "file"},
      {"", "file"},
      {".hidden", "hidden"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {std::string("a\0b", 3), "a_b"},
      {"report.pdf", "report.pdf"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(download_clean_name(in), want) << in;
}

TEST(Downloads, TemporaryNames) {
  EXPECT_EQ(download_temp_path("/d/report.pdf"), fs::path("/d/report.pdf.queltdownload"));
  EXPECT_EQ(download_temp_path("/d/README"), fs::path("/d/README.queltdownload"));
}

TEST(Downloads, NamesNumberedPastExistingFiles) {
  testing::TempDir dir;
  EXPECT_EQ(viewer_download_path(dir.path(), "report.pdf"), dir.path() / "report.pdf");
  std::ofstream(dir.path() / "report.pdf") << "one";
  EXPECT_EQ(viewer_download_path(dir.path(), "report.pdf"), dir.path() / "report 2.pdf");
  std::ofstream(dir.path() / "report 2.pdf") << "two";
  EXPECT_EQ(viewer_download_path(dir.path(), "report.pdf"), dir.path() / "report 3.pdf");
  std::ofstream(dir.path() / "README") << "x";
  EXPECT_EQ(viewer_download_path(dir.path(), "README"), dir.path() / "README 2");
  std::ofstream(dir.path() / ".profile") << "x";
  std::ofstream(dir.path() / "profile") << "x";
  EXPECT_EQ(viewer_download_path(dir.path(), ".profile"), dir.path() / "profile 2");
  // A name whose temporary file is left over counts as taken.
  std::ofstream(dir.path() / "left.txt.queltdownload") << "x";
  EXPECT_EQ(viewer_download_path(dir.path(), "left.txt"), dir.path() / "left 2.txt");
}

TEST(Downloads, NeverReplacesAFileThatAppearedMeanwhile) {
  testing::TempDir dir;
  auto file = DownloadFile::create(dir.path(), "a.txt");
  ASSERT_TRUE(file) << file.message();
  EXPECT_EQ(file->temp_path(), dir.path() / "a.txt.queltdownload");
  ASSERT_TRUE(file->write(reinterpret_cast<const uint8_t*>("new"), 3));
  std::ofstream(dir.path() / "a.txt") << "mine";  // saved by someone else while it arrived
  auto done = file->finish();
  ASSERT_TRUE(done) << done.message();
  EXPECT_EQ(*done, dir.path() / "a 2.txt");
  EXPECT_EQ(slurp(dir.path() / "a.txt"), "mine");
  EXPECT_EQ(slurp(*done), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "a.txt.queltdownload"));
}

TEST(Downloads, ALinkAtTheChosenNameIsNeitherFollowedNorReplaced) {
  testing::TempDir dir;
  testing::TempDir outside;
  auto file = DownloadFile::create(dir.path(), "b.txt");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(reinterpret_cast<const uint8_t*>("x"), 1));
  fs::create_symlink(outside.path() / "target", dir.path() / "b.txt");
  auto done = file->finish();
  ASSERT_TRUE(done) << done.message();
  EXPECT_EQ(*done, dir.path() / "b 2.txt");
  EXPECT_FALSE(fs::exists(outside.path() / "target"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "b.txt"));
}

TEST(Downloads, DiscardRemovesTheTemporaryFile) {
  testing::TempDir dir;
  auto file = DownloadFile::create(dir.path(), "c.bin");
  ASSERT_TRUE(file);
  auto temp = file->temp_path();
  EXPECT_TRUE(fs::exists(temp));
  file->discard();
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(dir.path() / "c.bin"));
}

TEST(Downloads, FolderFromTheEnvironment) {
  testing::TempDir dir;
  testing::ScopedEnv env("QUELT_VIEWER_DOWNLOADS", (dir.path() / "x" / "y").string());
  EXPECT_EQ(viewer_downloads_dir(), dir.path() / "x" / "y");
  EXPECT_TRUE(fs::is_directory(dir.path() / "x" / "y"));
}

}  // namespace
}  // namespace quelt::viewer
