#include "session/file_upload.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/resource.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <set>

#include "session/blocking.h"
#include "session/upload_streams.h"
#include "session/upload_testing.h"
#include "testing/log_capture.h"
#include "testing/noise.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::session {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using quelt::testing::LogCapture;
using quelt::testing::TempDir;
using testing::UploadHarness;
using namespace std::chrono_literals;

constexpr Perms kOwner{true, true, true, true};
constexpr Perms kGuest{true, true, true, false};

wt::Task<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// One downloads folder per process, given to each harness's sessions; each
// test works in a folder of its own inside it, and in a home folder of its own.
struct RemoveAtExit {
  fs::path dir;
  ~RemoveAtExit() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& downloads() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quelt-uploads-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return fs::canonical(d);
  }();
  static RemoveAtExit cleanup{dir};
  return dir;
}

std::string pattern(size_t n, uint8_t seed) { return quelt::testing::noise_bytes<std::string>(n, seed); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> upload(const std::string& header, const std::string& body) {
  auto out = testing::stream_with_header(messages::StreamKind::kFile, header);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string head(const std::string& name, size_t size, const std::string& extra = "") {
  nlohmann::json j{{"name", name}, {"size", size}};
  std::string s = j.dump();
  if (!extra.empty()) s.insert(s.size() - 1, "," + extra);
  return s;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

class FileUpload : public ::testing::Test {
  // First: they end last.
  quelt::testing::ScopedTestMode test_mode_;
  std::optional<quelt::testing::ScopedEnv> files_root_;

 protected:
  void SetUp() override {
    files_root_.emplace("QUELT_FILES_ROOT", home_.path().string());
    dir_ = downloads() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sends the streams on one session, each finished, and waits for all of them.
  void send(UploadHarness& h, std::vector<std::vector<uint8_t>> streams) {
    const size_t target = h.streams_done() + streams.size();
    bool ok = h.run([](UploadHarness& h, std::vector<std::vector<uint8_t>> streams, size_t target) -> wt::Task<bool> {
      auto s = co_await wt::connect(h.io(), h.client());
      if (!s) co_return false;
      for (auto& b : streams) {
        if (!co_await testing::send_stream(*s, std::move(b))) co_return false;
      }
      for (int i = 0; i < 4000 && h.streams_done() < target; ++i) co_await pause_for(10ms);
      s->close(0, "done");
      co_return h.streams_done() >= target;
    }(h, std::move(streams), target));
    ASSERT_TRUE(ok);
  }
  std::string rel(const std::string& name) const { return dir_.filename().string() + "/" + name; }

  TempDir home_;
  fs::path dir_;
};

TEST_F(FileUpload, SmallLargeEmptyAndNestedFilesAreSavedWhole) {
  UploadHarness h(kGuest);
  h.services()->downloads_dir = downloads();
  const std::string small = "hello", large = pattern(12 << 20, 1);
  send(h, {upload(head(rel("a.txt"), 5), small), upload(head(rel("big.bin"), large.size()), large),
           upload(head(rel("x/y/z.txt"), 3), "xyz"), upload(head(rel("empty"), 0), ""),
           upload(head(rel("more.txt"), 4), "1234EXTRA")});
  EXPECT_EQ(read_file(dir_ / "a.txt"), small);
  EXPECT_EQ(read_file(dir_ / "big.bin"), large);
  EXPECT_EQ(read_file(dir_ / "x/y/z.txt"), "xyz");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "empty"));
  EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
  EXPECT_EQ(read_file(dir_ / "more.txt"), "1234");  // bytes past "size" are not read
  std::set<std::pair<std::string, std::string>> saved;
  for (const auto& m : h.to_viewer()) {
    if (const auto* f = std::get_if<messages::server::FileSaved>(&m)) saved.insert({f->name, f->path});
  }
  EXPECT_TRUE(saved.count({"a.txt", (dir_ / "a.txt").string()}));
  EXPECT_TRUE(saved.count({"z.txt", (dir_ / "x/y/z.txt").string()}));
  EXPECT_EQ(saved.size(), 5u);
}

TEST_F(FileUpload, ANameClashGetsTheNextNumberAndNothingIsReplaced) {
  UploadHarness h(kGuest);
  h.services()->downloads_dir = downloads();
  send(h, {upload(head(rel("photo.jpg"), 5), "first")});
  send(h, {upload(head(rel("photo.jpg"), 6), "second")});
  send(h, {upload(head(rel("photo.jpg"), 5), "third")});
  EXPECT_EQ(read_file(dir_ / "photo.jpg"), "first");
  EXPECT_EQ(read_file(dir_ / "photo (1).jpg"), "second");
  EXPECT_EQ(read_file(dir_ / "photo (2).jpg"), "third");
}

TEST_F(FileUpload, TwoSameNameUploadsAtOnceBothSurvive) {
  UploadHarness h(kGuest);
  h.services()->downloads_dir = downloads();
  const std::string a = pattern(1 << 20, 2), b = pattern(1 << 20, 3);
  const fs::path dir = dir_;
  bool ok = h.run([](UploadHarness& h, std::string name, std::string a, std::string b, fs::path dir) -> wt::Task<bool> {
    auto s = co_await wt::connect(h.io(), h.client());
    if (!s) co_return false;
    auto u1 = co_await s->open_uni();
    auto u2 = co_await s->open_uni();
    if (!u1 || !u2) co_return false;
    const std::string header = head(name, a.size());
    auto first = upload(header, a.substr(0, a.size() / 2));
    auto second = upload(header, b.substr(0, b.size() / 2));
    if (!co_await u1->write(first) || !co_await u2->write(second)) co_return false;
    // Both are under way: each has a temporary file of its own.
    bool both = false;
    for (int i = 0; i < 2000 && !both; ++i) {
      both = fs::exists(dir / "same.bin.quelt-partial") && fs::exists(dir / "same (1).bin.quelt-partial");
      if (!both) co_await pause_for(5ms);
    }
    auto rest = [](const std::string& s) {
      return std::vector<uint8_t>(s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.end());
    };
    if (!co_await u1->write(rest(a)) || !co_await u2->write(rest(b))) co_return false;
    if (!co_await u1->finish() || !co_await u2->finish()) co_return false;
    for (int i = 0; i < 2000 && h.streams_done() < 2; ++i) co_await pause_for(5ms);
    s->close(0, "done");
    co_return both;
  }(h, rel("same.bin"), a, b, dir));
  ASSERT_TRUE(ok);
  std::set<std::string> contents{read_file(dir_ / "same.bin"), read_file(dir_ / "same (1).bin")};
  EXPECT_EQ(contents, (std::set<std::string>{a, b}));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"same.bin", "same (1).bin"}));
}

TEST_F(FileUpload, CancelledOrCutShortUploadsLeaveNoFile) {
  UploadHarness h(kGuest);
  h.services()->downloads_dir = downloads();
  LogCapture log;
  const fs::path dir = dir_;
  bool ok = h.run([](UploadHarness& h, std::string name, fs::path dir) -> wt::Task<bool> {
    auto s = co_await wt::connect(h.io(), h.client());
    if (!s) co_return false;
    auto u = co_await s->open_uni();
    if (!u) co_return false;
    if (!co_await u->write(upload(head(name, 1 << 20), pattern(1000, 4)))) co_return false;
    bool partial = false;
    for (int i = 0; i < 2000 && !partial; ++i) {
      partial = fs::exists(dir / "cancel.bin.quelt-partial");
      if (!partial) co_await pause_for(5ms);
    }
    u->reset(3);
    for (int i = 0; i < 2000 && h.streams_done() < 1; ++i) co_await pause_for(5ms);
    s->close(0, "done");
    co_return partial;
  }(h, rel("cancel.bin"), dir));
  ASSERT_TRUE(ok);
  send(h, {upload(head(rel("short.txt"), 100), std::string(50, 's'))});
  EXPECT_EQ(names_in(dir_), std::set<std::string>{});
  EXPECT_NE(log.text().find("stream failed: upload cut short"), std::string::npos) << log.text();
}

// Holds every thread of the blocking pool from start() until released (at
// the latest when it goes).
class PoolHold {
 public:
  PoolHold() = default;
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;
  void start() {
    auto released = release_.get_future().share();
    for (int i = 0; i < kBlockingThreads; ++i) {
      asio::post(blocking_executor(), [released, held = held_] {
        ++*held;
        released.wait();
      });
    }
  }
  ~PoolHold() { release(); }
  bool holding() const { return held_->load() == kBlockingThreads; }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
  std::shared_ptr<std::atomic<int>> held_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(FileUpload, ACancelWhileAWriteWaitsOnThePoolLeavesNoFile) {
  UploadHarness h(kGuest);
  h.services()->downloads_dir = downloads();
  LogCapture log;
  const fs::path partial = dir_ / "inflight.bin.quelt-partial";
  PoolHold hold;
  struct Seen {
    bool opened = false, pool_held = false, kept_while_writing = false;
    uintmax_t size_while_writing = 1;
  } seen;
  bool ok =
      h.run([](UploadHarness& h, std::string name, fs::path partial, PoolHold& hold, Seen& seen) -> wt::Task<bool> {
        auto s = co_await wt::connect(h.io(), h.client());
        if (!s) co_return false;
        auto u = co_await s->open_uni();
        if (!u) co_return false;
        const std::string body = pattern(4 << 20, 5);
        if (!co_await u->write(upload(head(name, body.size()), body.substr(0, 1000)))) co_return false;
        for (int i = 0; i < 2000 && !seen.opened; ++i) {
          seen.opened = fs::exists(partial);
          if (!seen.opened) co_await pause_for(5ms);
        }
        hold.start();
        for (int i = 0; i < 2000 && !hold.holding(); ++i) co_await pause_for(5ms);
        seen.pool_held = hold.holding();
        // A whole batch for the pool, then the start of the next one on the stream.
        const std::string more = body.substr(1000, kUploadCopyBytes + 1000);
        if (!co_await u->write(std::vector<uint8_t>(more.begin(), more.end()))) co_return false;
        co_await pause_for(300ms);
        u->reset(3);
        co_await pause_for(300ms);
        // The write has not run, and the cancelled upload waits for it before removing its file.
        std::error_code ec;
        seen.size_while_writing = fs::file_size(partial, ec);
        seen.kept_while_writing = !ec && h.streams_done() == 0;
        hold.release();
        for (int i = 0; i < 2000 && h.streams_done() < 1; ++i) co_await pause_for(5ms);
        s->close(0, "done");
        co_return h.streams_done() == 1;
      }(h, rel("inflight.bin"), partial, hold, seen));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(seen.opened);
  EXPECT_TRUE(seen.pool_held);
  EXPECT_TRUE(seen.kept_while_writing);
  EXPECT_EQ(seen.size_while_writing, 0u);
  EXPECT_EQ(names_in(dir_), std::set<std::string>{});
  EXPECT_NE(log.text().find("stream reset by the peer"), std::string::npos) << log.text();
}

TEST_F(FileUpload, NamesAreCutIntoSafePieces) {
  UploadHarness h(kGuest);
  h.services()->downloads_dir = downloads();
  std::vector<std::vector<uint8_t>> streams;
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += "d" + std::to_string(i) + "/";
  for (const std::string& name : {rel("../../up.txt"), rel("C:evil.txt"), std::string("/.bashrc"),
                                  rel("proj/.gitignore"), rel(deep + "leaf.txt")}) {
    streams.push_back(upload(head(name, 1), "x"));
  }
  send(h, std::move(streams));
  std::string sixteen = dir_.filename().string();
  for (int i = 0; i < 15; ++i) sixteen += "/d" + std::to_string(i);
  EXPECT_TRUE(fs::exists(dir_ / "up.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "C_evil.txt"));
  EXPECT_TRUE(fs::is_regular_file(downloads() / "file"));
  EXPECT_TRUE(fs::exists(dir_ / "proj"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "proj"));
  EXPECT_TRUE(fs::exists(downloads() / sixteen / "leaf.txt")) << sixteen;
}

TEST_F(FileUpload, ANameOrFolderHoldingANulIsRefused) {
  fs::create_directories(home_.path() / "docs");
  LogCapture log;
  UploadHarness owner(kOwner);
  // Read up to the NUL, these would land as "cut.txt" and in "docs".
  send(owner, {upload(head(rel(std::string("cut.txt\0.exe", 12)), 1), "x"),
               upload(head("in.txt", 1, R"("dir":"docs\u0000/x")"), "y")});
  EXPECT_EQ(names_in(dir_), std::set<std::string>{});
  EXPECT_EQ(names_in(home_.path() / "docs"), std::set<std::string>{});
  const std::string text = log.text();
  EXPECT_NE(text.find("stream failed: the file's name holds a NUL"), std::string::npos) << text;
  EXPECT_NE(text.find("stream failed: not a path inside your home folder"), std::string::npos) << text;
}

TEST_F(FileUpload, FoldersAreForTheOwnerAndStayInsideTheHomeFolder) {
  TempDir outside;
  fs::create_directories(home_.path() / "docs");
  fs::create_directory_symlink(outside.path(), home_.path() / "out");
  fs::create_directory_symlink(outside.path(), dir_ / "lnk");
  LogCapture log;
  {
    UploadHarness owner(kOwner);
    owner.services()->downloads_dir = downloads();
    send(owner, {upload(head("in/a.txt", 2, R"("dir":"docs")"), "ok"), upload(head("root.txt", 1, R"("dir":"")"), "r"),
                 upload(head("b.txt", 1, R"("dir":"../x")"), "b"), upload(head("c.txt", 1, R"("dir":"out")"), "c"),
                 upload(head(rel("lnk/d.txt"), 1), "d")});
  }
  EXPECT_EQ(read_file(home_.path() / "docs/in/a.txt"), "ok");
  EXPECT_EQ(read_file(home_.path() / "root.txt"), "r");
  EXPECT_EQ(names_in(outside.path()), std::set<std::string>{});
  {
    UploadHarness guest(kGuest);
    guest.services()->downloads_dir = downloads();
    send(guest, {upload(head("e.txt", 1, R"("dir":"docs")"), "e")});
  }
  EXPECT_FALSE(fs::exists(home_.path() / "docs/e.txt"));
  const std::string text = log.text();
  EXPECT_NE(text.find("stream failed: not a path inside your home folder"), std::string::npos) << text;
  EXPECT_NE(text.find("stream failed: that's outside your home folder"), std::string::npos) << text;
  EXPECT_NE(text.find("stream failed: uploading into a folder is for the computer's owner"), std::string::npos);
}

// An empty folder of a sent folder is a header alone: made where a file of
// that name would go, under the same bounds, and never with bytes.
TEST_F(FileUpload, AFolderHeaderMakesTheFolderInsideItsPlace) {
  TempDir outside;
  fs::create_directories(home_.path() / "docs");
  fs::create_directory_symlink(outside.path(), dir_ / "lnk");
  LogCapture log;
  {
    UploadHarness owner(kOwner);
    owner.services()->downloads_dir = downloads();
    send(owner, {upload(head(rel("sent/empty/inner"), 0, R"("folder":true)"), ""),
                 upload(head("made/here", 0, R"("dir":"docs","folder":true)"), ""),
                 upload(head(rel("lnk/away"), 0, R"("folder":true)"), ""),
                 upload(head(rel("../up"), 0, R"("folder":true)"), ""),
                 upload(head(rel("heavy"), 3, R"("folder":true)"), "abc")});
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "sent/empty/inner"));
  EXPECT_TRUE(fs::is_empty(dir_ / "sent/empty/inner"));
  EXPECT_TRUE(fs::is_directory(home_.path() / "docs/made/here"));
  EXPECT_EQ(names_in(outside.path()), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(dir_ / "heavy"));
  EXPECT_TRUE(fs::is_directory(dir_ / "up")) << "\"..\" is no piece of a name";
  EXPECT_FALSE(fs::exists(downloads() / "up"));
  const std::string text = log.text();
  EXPECT_NE(text.find("made folder " + (dir_ / "sent/empty/inner").string()), std::string::npos) << text;
  EXPECT_NE(text.find("stream failed: that's outside your home folder"), std::string::npos) << text;
  EXPECT_NE(text.find("stream failed: a folder carries no bytes"), std::string::npos) << text;
}

TEST_F(FileUpload, HeaderLimitsFormsAndFreeSpace) {
  LogCapture log;
  UploadHarness h(kGuest);
  h.services()->downloads_dir = downloads();
  std::string at_limit = head(rel("limit.txt"), 1);
  at_limit.resize(kFileHeaderMax, ' ');
  send(h, {upload(at_limit, "l"), upload(at_limit + " ", "m"),
           upload("[\"" + rel("array.txt") + "\",3,null,false]", "arr"),
           upload(head(rel("huge.bin"), uint64_t{1} << 60), "h"), upload(R"({"name":"n.txt"})", "")});
  EXPECT_EQ(read_file(dir_ / "limit.txt"), "l");
  EXPECT_EQ(read_file(dir_ / "array.txt"), "arr");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"limit.txt", "array.txt"}));
  const std::string text = log.text();
  EXPECT_NE(text.find("stream failed: file header too large"), std::string::npos) << text;
  EXPECT_NE(text.find("stream failed: not enough free space on the disk"), std::string::npos) << text;
  EXPECT_NE(text.find("stream failed: missing field `size`"), std::string::npos) << text;
}

// Files of this process may grow to `bytes` at most while it lives; a write
// beyond fails with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

TEST_F(FileUpload, AFailingWriteEndsTheUploadAndRemovesItsFile) {
  const std::string body = pattern(6 * kUploadCopyBytes, 6);
  // Midway, with the stream still coming; and at the last batch, when all has been read.
  for (size_t room : {2 * kUploadCopyBytes + 1000, 5 * kUploadCopyBytes + 1000}) {
    LogCapture log;
    UploadHarness h(kGuest);
    h.services()->downloads_dir = downloads();
    {
      FileSizeLimit limit(room);
      ASSERT_TRUE(limit.ok());
      send(h, {upload(head(rel("toolarge.bin"), body.size()), body)});
    }
    EXPECT_EQ(names_in(dir_), std::set<std::string>{}) << room;
    for (const auto& m : h.to_viewer()) EXPECT_FALSE(std::holds_alternative<messages::server::FileSaved>(m)) << room;
    const std::string text = log.text();
    EXPECT_NE(text.find("stream failed: can't write"), std::string::npos) << text;
    EXPECT_NE(text.find("toolarge.bin.quelt-partial: File too large"), std::string::npos) << text;
  }
}

TEST_F(FileUpload, WithoutTheFilesFlagTheViewerIsTold) {
  UploadHarness h(Perms{true, true, false, false});
  h.services()->downloads_dir = downloads();
  send(h, {upload(head(rel("no.txt"), 1), "n")});
  EXPECT_FALSE(fs::exists(dir_ / "no.txt"));
  auto msgs = h.to_viewer();
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<messages::server::Error>(msgs[0]));
  EXPECT_EQ(std::get<messages::server::Error>(msgs[0]).msg,
            "Couldn't save the file there: files are turned off for this link.");
}

}  // namespace
}  // namespace quelt::session
