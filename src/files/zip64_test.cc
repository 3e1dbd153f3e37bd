#include "files/zip_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "files/zip_check_testing.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace quelt::files {
namespace {

using testing::python_zip_describe;
using testing::run_shell;
using testing::sh_quote;

// Writes what it gets to a file; runs of zeros become holes, so that an
// archive of a sparse file stays sparse on disk.
struct SparseFileSink : ByteSink {
  explicit SparseFileSink(const fs::path& p) : fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
  ~SparseFileSink() override {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) ADD_FAILURE() << "ftruncate";
    ::close(fd);
  }
  Result<void> write(std::string_view b) override {
    size_t pos = 0;
    while (pos < b.size()) {
      size_t n = std::min<size_t>(65536, b.size() - pos);
      std::string_view piece = b.substr(pos, n);
      static const std::string kZeros(65536, '\0');
      bool zero = std::memcmp(piece.data(), kZeros.data(), n) == 0;
      if (!zero && ::pwrite(fd, piece.data(), n, static_cast<off_t>(size + pos)) != static_cast<ssize_t>(n)) {
        return make_error("write failed");
      }
      pos += n;
    }
    size += b.size();
    return {};
  }
  Result<void> flush() override { return {}; }
  int fd;
  uint64_t size = 0;
};

void write_file(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

class Zip64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path()) / "home";
    fs::create_directories(root_);
  }
  quelt::testing::TempDir tmp_;
  quelt::testing::ScopedEnv config_{"QUELT_CONFIG_DIR", (tmp_.path() / "config").string()};
  fs::path root_;
};

// 4 GiB + 1 of zeros in a sparse .iso: a stored entry with ZIP64 sizes and,
// for the file after it, a ZIP64 offset.
TEST_F(Zip64Test, FileOf4GiB) {
  fs::path p = root_ / "disk";
  fs::create_directories(p);
  {
    int fd = ::open((p / "a.iso").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) + 1), 0);
    ::close(fd);
  }
  write_file(p / "b.txt", "after the big one");
  auto out = tmp_.path() / "disk.zip";
  {
    SparseFileSink sink(out);
    auto r = zip_folder(root_, p, "disk", sink);
    ASSERT_TRUE(r) << r.message();
  }
  auto py = python_zip_describe(out, false);
  EXPECT_EQ(py.status, 0) << py.out;
  EXPECT_NE(py.out.find("disk/a.iso|0|"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find("|4294967297|1"), std::string::npos) << py.out;
  // Reading the small entry after 4 GiB goes through its ZIP64 offset.
  auto b =
      run_shell("python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read(\"disk/b.txt\").decode())' " +
                sh_quote(out.string()));
  EXPECT_EQ(b.out, "after the big one\n");
  auto t = run_shell("unzip -t " + sh_quote(out.string()));
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
}

}  // namespace
}  // namespace quelt::files
