#include "files/zip_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <random>

#include "files/zip_check_testing.h"
#include "testing/log_capture.h"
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

void set_mtime(const fs::path& p, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class ZipFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path()) / "home";
    fs::create_directories(root_);
  }
  // The archive of `folder`, checked by Python and unzip; Python's lines.
  std::string zip_and_describe(const fs::path& folder, const std::string& top) {
    auto out = tmp_.path() / "out.zip";
    {
      SparseFileSink sink(out);
      auto r = zip_folder(root_, folder, top, sink);
      EXPECT_TRUE(r) << r.message();
    }
    auto t = run_shell("unzip -t " + sh_quote(out.string()));
    EXPECT_EQ(t.status, 0) << t.out;
    auto py = python_zip_describe(out);
    EXPECT_EQ(py.status, 0) << py.out;
    return py.out;
  }
  quelt::testing::TempDir tmp_;
  quelt::testing::ScopedEnv config_{"QUELT_CONFIG_DIR", (tmp_.path() / "home/.config/quelt").string()};
  fs::path root_;
};

TEST_F(ZipFolderTest, DownloadNames) {
  struct Case {
    fs::path folder;
    std::string name;
  } cases[] = {{"/h/Projects", "Projects.zip"},
               {"/h/x.zip", "x.zip.zip"},
               {"/h/Photos/", "Photos.zip"},
               {"/", "folder.zip"},
               {"/h/r\xC3\xA9sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9.zip"},
               {"/h/bad\xFF", "bad\xEF\xBF\xBD.zip"}};
  for (const auto& c : cases) EXPECT_EQ(zip_download_name(c.folder), c.name) << c.folder;
}

TEST_F(ZipFolderTest, StoredOrDeflatedByExtension) {
  struct Case {
    const char* name;
    bool stored;
  } cases[] = {{"photo.JPG", true}, {"backup.tar.gz", true}, {"a.woff2", true}, {"deck.pptx", true},
               {".jpg", false},     {"notes.", false},       {"README", false}, {"..", false},
               {"x.txt", false},    {"x.jpg\xFF", false}};
  for (const auto& c : cases) EXPECT_EQ(zip_stored_name(c.name), c.stored) << c.name;
}

TEST_F(ZipFolderTest, EntriesInWalkOrderWithMethodsAndTimes) {
  fs::path p = root_ / "Projects";
  write_file(p / "a.txt", std::string(5000, 'a'));
  write_file(p / "B.txt", "bee");
  write_file(p / "photo.JPG", "jpeg bytes");
  write_file(p / ".hidden", "h");
  write_file(p / "Z/z1.txt", "z");
  write_file(p / "c/deep/d.txt", "d");
  write_file(p / "c/c1.txt", "c");
  write_file(p / "caf\xC3\xA9.md", "utf8");
  fs::create_directories(p / "sub");
  set_mtime(p / "a.txt", 1589000890);  // 2020-05-09 05:08:10 UTC
  set_mtime(p / "B.txt", 100);         // 1970: before DOS time
  std::string got = zip_and_describe(p, "Projects");
  std::vector<std::string> lines;
  for (size_t s = 0, e; (e = got.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(got.substr(s, e - s));
  std::vector<std::string> names, methods;
  for (const auto& l : lines) {
    names.push_back(l.substr(0, l.find('|')));
    methods.push_back(l.substr(l.find('|') + 1, 1));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Projects/", "Projects/.hidden", "Projects/B.txt", "Projects/a.txt",
                                             "Projects/caf\xC3\xA9.md", "Projects/photo.JPG", "Projects/Z/",
                                             "Projects/Z/z1.txt", "Projects/c/", "Projects/c/c1.txt",
                                             "Projects/c/deep/", "Projects/c/deep/d.txt", "Projects/sub/"}));
  EXPECT_EQ(methods, (std::vector<std::string>{"0", "8", "8", "8", "8", "0", "0", "8", "0", "8", "0", "8", "0"}));
  EXPECT_EQ(lines[2], "Projects/B.txt|8|1980-01-01 00:00:00|3|1");
  EXPECT_EQ(lines[3], "Projects/a.txt|8|2020-05-09 05:08:10|5000|1");
}

TEST_F(ZipFolderTest, LinksOutsideTheRootAndTheConfigFolderAreLeftOut) {
  fs::path p = root_ / "docs";
  write_file(p / "keep.txt", "k");
  write_file(root_ / "other.txt", "o");
  write_file(tmp_.path() / "secret/s.txt", "s");
  fs::create_symlink(root_ / "other.txt", p / "inside-link.txt");
  fs::create_symlink(tmp_.path() / "secret", p / "outside-dir");
  fs::create_symlink(tmp_.path() / "secret/s.txt", p / "outside.txt");
  ::mkfifo((p / "pipe").c_str(), 0644);
  write_file(root_ / ".config/quelt/token", "secret token");
  write_file(root_ / ".config/other/x.txt", "x");
  EXPECT_EQ(zip_and_describe(p, "docs").find("link"), std::string::npos);
  std::string whole = zip_and_describe(root_, "home");
  for (const char* absent : {"inside-link", "outside", "pipe", "quelt/", "token"}) {
    EXPECT_EQ(whole.find(absent), std::string::npos) << absent << "\n" << whole;
  }
  for (const char* present : {"home/|", "home/docs/keep.txt|", "home/.config/other/x.txt|", "home/other.txt|"}) {
    EXPECT_NE(whole.find(present), std::string::npos) << present << "\n" << whole;
  }
}

TEST_F(ZipFolderTest, FolderOutsideTheRootIsRefused) {
  write_file(tmp_.path() / "elsewhere/x.txt", "x");
  SparseFileSink sink(tmp_.path() / "refused.zip");
  auto r = zip_folder(root_, tmp_.path() / "elsewhere", "elsewhere", sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "outside the home folder");
  EXPECT_EQ(sink.size, 0u);
}

TEST_F(ZipFolderTest, EmptyFolderAndEmptyTopName) {
  fs::create_directories(root_ / ".zip");
  EXPECT_EQ(zip_and_describe(root_ / ".zip", ""), "folder/|0|1980-01-01 00:00:00|0|1\n");
}

std::string drain(web::BodyStream& body, size_t max_pieces, std::optional<std::string>* error) {
  std::string all;
  for (size_t i = 0; i < max_pieces; ++i) {
    std::promise<web::BodyStream::Piece> p;
    body.next([&](web::BodyStream::Piece piece) { p.set_value(std::move(piece)); });
    auto piece = p.get_future().get();
    if (!piece) {
      *error = piece.message();
      return all;
    }
    if (!*piece) return all;
    EXPECT_FALSE((*piece)->empty());
    all += **piece;
  }
  return all;
}

TEST_F(ZipFolderTest, DownloadStreamsWholeArchive) {
  write_file(root_ / "Photos/a.png", std::string(300000, 'p'));
  write_file(root_ / "Photos/b.txt", std::string(700000, 'b'));
  std::promise<Result<void>> ended;
  auto body = zip_download_start(root_, root_ / "Photos", [&](const Result<void>& r) { ended.set_value(r); });
  std::optional<std::string> error;
  std::string archive = drain(*body, 1000, &error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(ended.get_future().get());
  auto out = tmp_.path() / "photos.zip";
  std::ofstream(out, std::ios::binary) << archive;
  auto py = python_zip_describe(out);
  EXPECT_EQ(py.status, 0) << py.out;
  EXPECT_NE(py.out.find("Photos/a.png|0|"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find("Photos/b.txt|8|"), std::string::npos) << py.out;
}

TEST_F(ZipFolderTest, ErrorItemEndsTheBody) {
  write_file(tmp_.path() / "elsewhere/x.txt", "x");
  quelt::testing::LogCapture log;
  auto body = zip_download_start(root_, tmp_.path() / "elsewhere");
  std::optional<std::string> error;
  std::string got = drain(*body, 10, &error);
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "outside the home folder");
}

TEST_F(ZipFolderTest, CancelledDownloadStopsTheWalk) {
  // 64 files of 1 MiB of noise: far more than the channel and a buffer hold.
  std::mt19937 rng(7);
  for (int i = 0; i < 64; ++i) {
    std::string noise(1 << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    write_file(root_ / "big" / ("f" + std::to_string(100 + i) + ".bin"), noise);
  }
  quelt::testing::LogCapture log;
  std::promise<Result<void>> ended;
  auto body = zip_download_start(root_, root_ / "big", [&](const Result<void>& r) { ended.set_value(r); });
  std::optional<std::string> error;
  std::string first = drain(*body, 1, &error);
  EXPECT_GE(first.size(), kChunkBytes);
  body.reset();  // the browser went away
  auto f = ended.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "download cancelled");
  EXPECT_NE(log.text().find("zipping " + (root_ / "big").string() + ": download cancelled"), std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace quelt::files
