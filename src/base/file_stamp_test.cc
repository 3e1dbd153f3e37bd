#include "base/file_stamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "base/atomic_file.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;

class FileStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("file-stamp-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Backdates a file, as one written long ago is.
  static void age(const fs::path& p) {
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, 0), 0);
  }
  fs::path dir_;
};

TEST_F(FileStampTest, TellsEachKindOfChange) {
  fs::path f = dir_ / "a";
  EXPECT_FALSE(file_stamp(f).exists);
  ASSERT_TRUE(write_file_atomic(f, "one").ok());
  FileStamp first = file_stamp(f);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first, file_stamp(f));
  // Replaced through the atomic writer with the same length: another inode.
  ASSERT_TRUE(write_file_atomic(f, "two").ok());
  EXPECT_NE(first, file_stamp(f));
  FileStamp second = file_stamp(f);
  age(f);  // times alone
  EXPECT_NE(second, file_stamp(f));
  FileStamp third = file_stamp(f);
  std::ofstream(f, std::ios::app) << "more";  // in place, longer
  EXPECT_NE(third, file_stamp(f));
  fs::remove(f);
  EXPECT_FALSE(file_stamp(f).exists);
}

TEST_F(FileStampTest, FreshFilesAreNotSettled) {
  fs::path f = dir_ / "a";
  std::ofstream(f) << "x";
  EXPECT_FALSE(file_stamp_settled(file_stamp(f)));
  age(f);
  // utimensat sets the change time to now: still not settled.
  EXPECT_FALSE(file_stamp_settled(file_stamp(f)));
  EXPECT_TRUE(file_stamp_settled(file_stamp(dir_ / "missing")));
}

TEST_F(FileStampTest, StampedValueReadsAgainOnlyAfterAChange) {
  fs::path f = dir_ / "a";
  std::atomic<int> reads = 0;
  StampedValue<std::string> value;
  auto read = [&] {
    ++reads;
    std::ifstream in(f);
    std::string s;
    in >> s;
    return s;
  };
  // A missing file is settled: its absence is kept.
  EXPECT_EQ(value.get({f}, read), "");
  EXPECT_EQ(value.get({f}, read), "");
  EXPECT_EQ(reads, 1);
  // A fresh file is read every time until it is a second old.
  std::ofstream(f) << "first";
  EXPECT_EQ(value.get({f}, read), "first");
  EXPECT_EQ(value.get({f}, read), "first");
  EXPECT_EQ(reads, 3);
  // Settled (its change time a second back) it is kept.
  while (!file_stamp_settled(file_stamp(f))) ::usleep(50 * 1000);
  EXPECT_EQ(value.get({f}, read), "first");
  EXPECT_EQ(value.get({f}, read), "first");
  EXPECT_EQ(reads, 4);
  // Any change, even to the same length, is read at the next call.
  ASSERT_TRUE(write_file_atomic(f, "other").ok());
  EXPECT_EQ(value.get({f}, read), "other");
  EXPECT_EQ(reads, 5);
}

}  // namespace
}  // namespace quelt
