#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(TempPathFor, ReplacesOrAppendsTheExtension) {
  EXPECT_EQ(temp_path_for("/c/settings.json"), fs::path("/c/settings.tmp"));
  EXPECT_EQ(temp_path_for("/c/token"), fs::path("/c/token.tmp"));
  EXPECT_EQ(temp_path_for("/c/oidc-secret"), fs::path("/c/oidc-secret.tmp"));
  EXPECT_EQ(temp_path_for("vapid.p8"), fs::path("vapid.tmp"));
}

TEST(TempPathUnique, CountsPerProcessBesideTheTarget) {
  const fs::path first = temp_path_unique("/c/self-signed.crt");
  const fs::path second = temp_path_unique("/c/self-signed.crt");
  const std::string prefix = "self-signed.crt.tmp-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(first.filename().string().starts_with(prefix)) << first;
  ASSERT_TRUE(second.filename().string().starts_with(prefix)) << second;
  EXPECT_EQ(first.parent_path(), fs::path("/c"));
  EXPECT_EQ(std::stoull(second.filename().string().substr(prefix.size())),
            std::stoull(first.filename().string().substr(prefix.size())) + 1);
}

TEST(WriteFileAtomic, ThroughAUniqueTemporaryOnlyTheTargetStays) {
  TempDir dir;
  for (const char* text : {"one", "two"}) {
    AtomicWriteOptions options;
    options.temp_path = temp_path_unique(dir / "a.txt");
    ASSERT_TRUE(write_file_atomic(dir / "a.txt", text, options));
  }
  EXPECT_EQ(slurp(dir / "a.txt"), "two");
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename(), "a.txt");
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(WriteFileAtomic, CreatesMissingFoldersWithTheirModeAndTheFileWithItsMode) {
  TempDir dir;
  fs::path target = dir / "a/b/secret";
  ::umask(022);
  AtomicWriteOptions secret;
  secret.mode = 0600;
  secret.dir_mode = 0700;
  ASSERT_TRUE(write_file_atomic(target, "hush", secret).ok());
  EXPECT_EQ(slurp(target), "hush");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
  EXPECT_FALSE(fs::exists(dir / "a/b/secret.tmp"));

  AtomicWriteOptions open_file;
  open_file.mode = 0644;
  ASSERT_TRUE(write_file_atomic(target, "{}", open_file).ok());
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(slurp(target), "{}");

  // A strict umask doesn't narrow folders others must enter; existing ones are kept.
  ::umask(077);
  ASSERT_TRUE(create_dirs(dir / "a/shared/inner", 0755).ok());
  ::umask(022);
  EXPECT_EQ(mode_of(dir / "a/shared"), 0755u);
  EXPECT_EQ(mode_of(dir / "a/shared/inner"), 0755u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
}

TEST(WriteFileAtomic, ALeftoverTemporaryFileDoesNotBlockTheNextWrite) {
  TempDir dir;
  std::ofstream(dir / "scim-token.tmp") << "half";
  ASSERT_TRUE(write_file_atomic(dir / "scim-token", "0123456789abcdef").ok());
  EXPECT_EQ(slurp(dir / "scim-token"), "0123456789abcdef");
  EXPECT_FALSE(fs::exists(dir / "scim-token.tmp"));
}

TEST(WriteFileAtomic, AFailedWriteKeepsTheOldContent) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "state.json", "old").ok());
  // A folder where the temporary file should go makes its creation fail.
  fs::create_directory(dir / "state.tmp");
  std::ofstream(dir / "state.tmp" / "keep") << "x";
  auto r = write_file_atomic(dir / "state.json", "new");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("state.tmp"), std::string::npos) << r.message();
  EXPECT_EQ(slurp(dir / "state.json"), "old");
}

TEST(WriteFileAtomic, AFailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  // A non-empty folder in the target's place makes the rename fail.
  fs::create_directory(dir / "state.json");
  std::ofstream(dir / "state.json" / "keep") << "x";
  auto r = write_file_atomic(dir / "state.json", "new");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(dir / "state.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / "state.json"));
}

TEST(WriteFileAtomic, FailsWhenTheParentIsAFile) {
  TempDir dir;
  std::ofstream(dir / "plain") << "x";
  auto r = write_file_atomic(dir / "plain/inside", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("plain"), std::string::npos);
}

TEST(ReadFile, TellsMissingFromUnreadable) {
  TempDir dir;
  auto missing = read_file(dir / "nope");
  EXPECT_FALSE(missing.bytes);
  EXPECT_TRUE(missing.failure.missing);

  auto folder = read_file(dir.path());
  EXPECT_FALSE(folder.bytes);
  EXPECT_FALSE(folder.failure.missing);
  EXPECT_NE(folder.failure.message.find("Is a directory"), std::string::npos) << folder.failure.message;

  std::ofstream(dir / "f", std::ios::binary) << std::string("a\0b", 3);
  auto ok = read_file(dir / "f");
  ASSERT_TRUE(ok.bytes);
  EXPECT_EQ(*ok.bytes, std::string("a\0b", 3));
}

// A path named from outside: a FIFO is refused without waiting for a
// writer, a folder as not regular, a file past the limit as too large.
TEST(ReadRegularFile, RefusesWhatIsntARegularFileOfItsSize) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = read_regular_file(dir / "fifo", 100);
  EXPECT_FALSE(fifo.bytes);
  EXPECT_TRUE(fifo.failure.not_regular);
  EXPECT_TRUE(read_regular_file(dir.path(), 100).failure.not_regular);
  EXPECT_TRUE(read_regular_file(dir / "nope", 100).failure.missing);

  std::ofstream(dir / "f") << std::string(100, 'x');
  auto at_limit = read_regular_file(dir / "f", 100);
  ASSERT_TRUE(at_limit.bytes);
  EXPECT_EQ(at_limit.bytes->size(), 100u);
  auto past = read_regular_file(dir / "f", 99);
  EXPECT_FALSE(past.bytes);
  EXPECT_TRUE(past.failure.too_large);
  EXPECT_FALSE(past.failure.not_regular);
}

}  // namespace
}  // namespace quelt
