#include "state/connlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <thread>

#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class ConnlogTest : public ::testing::Test {
 protected:
  std::string text() const {
    auto r = read_file(connlog_path());
    return r.bytes ? *r.bytes : "<missing>";
  }
  size_t line_count() const {
    std::string t = text();
    return static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
  }
  void write_raw(const std::string& body) const {
    fs::create_directories(connlog_path().parent_path());
    std::ofstream(connlog_path(), std::ios::binary) << body;
  }
  static ConnectionEntry entry(uint64_t start, std::string device = "phone") {
    ConnectionEntry e;
    e.start = start;
    e.device = std::move(device);
    e.how = "token";
    e.peer = "192.168.1.20";
    return e;
  }
  static std::string lines(size_t n, uint64_t first = 0) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += connection_entry_line(entry(first + i)) + "\n";
    return out;
  }

  TempDir dir_;
  ScopedEnv config_{"QUELT_CONFIG_DIR", (dir_ / "config").string()};
};

TEST(ConnectionEntry, WritesKeysInOrderAndLeavesOutAnEmptyDetail) {
  ConnectionEntry e{1700000000, 754, "Ann's \"phone\"", "guest", true, "2001:db8::1", "view only"};
  EXPECT_EQ(connection_entry_line(e),
            R"({"start":1700000000,"secs":754,"device":"Ann's \"phone\"","how":"guest","remote":true,)"
            R"("peer":"2001:db8::1","detail":"view only"})");
  e.detail.clear();
  EXPECT_EQ(connection_entry_line(e),
            R"({"start":1700000000,"secs":754,"device":"Ann's \"phone\"","how":"guest","remote":true,)"
            R"("peer":"2001:db8::1"})");
  auto back = connection_entry_parse(connection_entry_line(e));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
}

TEST(ConnectionEntry, ReadingRules) {
  auto ok = connection_entry_parse(R"( {"peer":"10.0.0.2","how":"refused","device":"d","start":5,"x":[1]} )");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (ConnectionEntry{5, 0, "d", "refused", false, "10.0.0.2", ""}));
  const char* bad[] = {
      R"({"secs":1,"device":"d","how":"h","peer":"p"})",
      R"({"start":1,"how":"h","peer":"p"})",
      R"({"start":1,"device":"d","peer":"p"})",
      R"({"start":1,"device":"d","how":"h"})",
      R"({"start":-1,"device":"d","how":"h","peer":"p"})",
      R"({"start":1,"device":"d","how":"h","peer":"p","remote":"yes"})",
      R"({"start":1,"device":"d","how":"h","peer":"p","secs":null})",
      R"({"start":1,"device":"d","how":"h","peer":"p","start":2})",
      R"({"start":1,"device":"d","how":"h","peer":"p"} {})",
      R"({"start":1,"device":"d","how":"h","peer":"p")",
      "",
  };
  for (const char* line : bad) EXPECT_FALSE(connection_entry_parse(line)) << line;
}

TEST_F(ConnlogTest, AppendCreatesAnOwnerOnlyFileOfJsonLines) {
  connlog_append(entry(1));
  connlog_append(entry(2));
  EXPECT_EQ(text(), lines(2, 1));
  struct stat st {};
  ASSERT_EQ(::stat(connlog_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConnlogTest, TrimsPast4000LinesToTheLast2000) {
  write_raw(lines(3999));
  connlog_append(entry(100000));
  EXPECT_EQ(line_count(), 4000u);  // exactly 4000 is left alone

  connlog_append(entry(100001));
  EXPECT_EQ(line_count(), 2000u);
  std::string t = text();
  EXPECT_EQ(t.back(), '\n');
  auto all = connlog_read(5000);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front().start, 2001u);  // lines 2001..3998, then the two appended
  EXPECT_EQ(all.back().start, 100001u);
  EXPECT_FALSE(fs::exists(dir_ / "config/connections.tmp"));
}

TEST_F(ConnlogTest, TrimCountsBrokenLinesAndDropsCarriageReturns) {
  std::string body;
  for (int i = 0; i < 4000; ++i) body += i % 2 ? "broken\r\n" : connection_entry_line(entry(i)) + "\r\n";
  write_raw(body);
  connlog_append(entry(9999));
  std::string t = text();
  EXPECT_EQ(t.find('\r'), std::string::npos);
  EXPECT_EQ(line_count(), 2000u);
  EXPECT_EQ(t.substr(0, 7), "broken\n");
}

TEST_F(ConnlogTest, ReadSkipsBrokenLinesAndKeepsTheLastInOrder) {
  std::string body;
  for (int i = 0; i < 150; ++i) {
    body += connection_entry_line(entry(i)) + "\n";
    if (i % 15 == 0) body += i % 2 ? "\n" : "{not json\n";
  }
  body += R"({"start":1,"device":"d")";  // a partial last line
  write_raw(body);
  auto all = connlog_read(200);
  ASSERT_EQ(all.size(), 150u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].start, i);
  auto last = connlog_read(3);
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0].start, 147u);
  EXPECT_EQ(last[2].start, 149u);
  EXPECT_TRUE(connlog_read(0).empty());
}

TEST_F(ConnlogTest, MissingFileReadsEmptyAndFailedAppendIsNotFatal) {
  EXPECT_TRUE(connlog_read(200).empty());
  // The configuration "folder" is a file: the append can only fail.
  std::ofstream(dir_ / "config") << "x";
  connlog_append(entry(1));
  EXPECT_TRUE(connlog_read(200).empty());
}

TEST_F(ConnlogTest, ConcurrentAppendsDuringTrimsLoseNothing) {
  write_raw(lines(3990));
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) connlog_append(entry(1000000 + i, "t" + std::to_string(t)));
    });
  }
  for (auto& th : threads) th.join();

  // The line count follows from the trim rule alone, whatever the order.
  size_t expected = 3990;
  for (int i = 0; i < kThreads * kEach; ++i) {
    if (++expected > 4000) expected = 2000;
  }
  auto all = connlog_read(10000);
  ASSERT_EQ(line_count(), expected);
  ASSERT_EQ(all.size(), expected);
  // Trims drop the oldest lines only, so what is left of each thread must be
  // its latest entries without a gap.
  std::map<std::string, std::vector<uint64_t>> by_thread;
  for (const auto& e : all) {
    if (e.device[0] == 't') by_thread[e.device].push_back(e.start - 1000000);
  }
  ASSERT_EQ(by_thread.size(), static_cast<size_t>(kThreads));
  for (const auto& [device, seq] : by_thread) {
    ASSERT_EQ(seq.back(), static_cast<uint64_t>(kEach - 1)) << device;
    for (size_t i = 1; i < seq.size(); ++i) ASSERT_EQ(seq[i], seq[i - 1] + 1) << device;
  }
}

TEST(ConnlogFormat, Columns) {
  ScopedEnv tz("TZ", "UTC");
  ConnectionEntry e{1746281220, 754, "Pixel 8", "guest", false, "10.0.0.5", "view only"};
  EXPECT_EQ(connlog_format_entry(e), "2025-05-03 14:07     12 min  Pixel 8  guest (view only)  10.0.0.5");
  const std::pair<uint64_t, const char*> durations[] = {
      {0, "      0 s"},    {59, "     59 s"},   {60, "    1 min"},
      {3599, "   59 min"}, {3600, "1 h 0 min"}, {7322, "2 h 2 min"},
  };
  e.detail.clear();
  for (auto [secs, text] : durations) {
    e.secs = secs;
    EXPECT_EQ(connlog_format_entry(e), std::string("2025-05-03 14:07  ") + text + "  Pixel 8  guest  10.0.0.5");
  }
  e.how = "refused";
  e.detail = "posture: no";
  e.secs = 999;
  e.remote = true;
  EXPECT_EQ(connlog_format_entry(e),
            "2025-05-03 14:07          \u2014  Pixel 8  refused (posture: no)  remote from 10.0.0.5");
}

}  // namespace
}  // namespace quelt
