#include "files/zip_writer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "files/zip_check_testing.h"
#include "testing/temp_dir.h"

namespace quelt::files {
namespace {

using testing::python_zip_describe;
using testing::run_shell;
using testing::sh_quote;

struct StringSink : ByteSink {
  std::string data;
  int flushes = 0;
  Result<void> write(std::string_view b) override {
    data.append(b);
    return {};
  }
  Result<void> flush() override {
    ++flushes;
    return {};
  }
};

TEST(DosTime, Table) {
  struct Case {
    int64_t unix;
    uint16_t date, time;
  } cases[] = {
      {-1, 0x0021, 0},                                                         // before 1970
      {0, 0x0021, 0},                                                          // 1970: before 1980
      {315532799, 0x0021, 0},                                                  // 1979-12-31 23:59:59
      {315532800, 0x0021, 0},                                                  // 1980-01-01 00:00:00
      {1709210096, (44 << 9) | (2 << 5) | 29, (12 << 11) | (34 << 5) | 28},    // 2024-02-29 12:34:56
      {1709210097, (44 << 9) | (2 << 5) | 29, (12 << 11) | (34 << 5) | 28},    // odd seconds round down
      {4354819199, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},  // 2107-12-31 23:59:59
      {4354819200, 0x0021, 0},                                                 // 2108
  };
  for (const auto& c : cases) {
    DosTime d = dos_time_from_unix(c.unix);
    EXPECT_EQ(d.date, c.date) << c.unix;
    EXPECT_EQ(d.time, c.time) << c.unix;
  }
}

class ZipWriterTest : public ::testing::Test {
 protected:
  std::filesystem::path save(const std::string& bytes) {
    auto p = dir_ / "out.zip";
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  quelt::testing::TempDir dir_;
};

TEST_F(ZipWriterTest, ReadersAcceptEntriesMethodsTimesAndUtf8Names) {
  StringSink sink;
  ZipWriter zip(sink);
  ASSERT_TRUE(zip.add_folder("top/"));
  ZipEntryOptions deflated;
  deflated.time = dos_time_from_unix(1709210096);
  ASSERT_TRUE(zip.begin_file("top/notes.txt", deflated));
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(zip.write(text.substr(0, 1000)));
  ASSERT_TRUE(zip.write(text.substr(1000)));
  ASSERT_TRUE(zip.end_file());
  ZipEntryOptions stored;
  stored.method = ZipMethod::kStored;
  ASSERT_TRUE(zip.begin_file("top/résumé 1.pdf", stored));
  ASSERT_TRUE(zip.write("%PDF-1.4 body"));
  ASSERT_TRUE(zip.end_file());
  ZipEntryOptions empty;
  ASSERT_TRUE(zip.begin_file("top/empty", empty));
  ASSERT_TRUE(zip.end_file());
  ASSERT_TRUE(zip.finish());
  EXPECT_EQ(zip.bytes_written(), sink.data.size());
  EXPECT_LT(sink.data.size(), text.size() / 2) << "level 1 still compresses";

  auto path = save(sink.data);
  auto py = python_zip_describe(path);
  ASSERT_EQ(py.status, 0) << py.out;
  EXPECT_EQ(py.out,
            "top/|0|1980-01-01 00:00:00|0|1\n"
            "top/notes.txt|8|2024-02-29 12:34:56|" +
                std::to_string(text.size()) +
                "|1\n"
                "top/résumé 1.pdf|0|1980-01-01 00:00:00|13|1\n"
                "top/empty|8|1980-01-01 00:00:00|0|1\n");
  auto t = run_shell("unzip -t " + sh_quote(path.string()));
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  auto info = run_shell("zipinfo " + sh_quote(path.string()));
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("drwxr-xr-x"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("-rw-r--r--"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("defN"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("stor"), std::string::npos) << info.out;
}

TEST_F(ZipWriterTest, LargeFlagOnSmallEntriesStillReads) {
  StringSink sink;
  ZipWriter zip(sink);
  for (auto method : {ZipMethod::kStored, ZipMethod::kDeflate}) {
    ZipEntryOptions o;
    o.method = method;
    o.large = true;
    ASSERT_TRUE(zip.begin_file(method == ZipMethod::kStored ? "a.bin" : "b.txt", o));
    ASSERT_TRUE(zip.write(std::string(5000, 'q')));
    ASSERT_TRUE(zip.end_file());
  }
  ASSERT_TRUE(zip.finish());
  // Local headers say "ZIP64" (version 45 and the sizes masked).
  EXPECT_EQ(static_cast<unsigned char>(sink.data[4]), 45);
  auto path = save(sink.data);
  auto py = python_zip_describe(path);
  EXPECT_EQ(py.status, 0) << py.out;
  auto t = run_shell("unzip -t " + sh_quote(path.string()));
  EXPECT_EQ(t.status, 0) << t.out;
}

TEST_F(ZipWriterTest, MoreThan65535EntriesGetZip64EndRecords) {
  StringSink sink;
  ZipWriter zip(sink);
  const int n = 70000;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(zip.add_folder("d" + std::to_string(i) + "/"));
  ASSERT_TRUE(zip.finish());
  EXPECT_NE(sink.data.find(std::string("PK\x06\x06", 4)), std::string::npos);
  EXPECT_NE(sink.data.find(std::string("PK\x06\x07", 4)), std::string::npos);
  auto path = save(sink.data);
  auto py = run_shell("python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' " +
                      sh_quote(path.string()));
  EXPECT_EQ(py.out, std::to_string(n) + "\n");
  auto t = run_shell("unzip -tq " + sh_quote(path.string()));
  EXPECT_EQ(t.status, 0) << t.out.substr(0, 500);
}

TEST_F(ZipWriterTest, MisuseIsRefused) {
  StringSink sink;
  ZipWriter zip(sink);
  EXPECT_FALSE(zip.write("x"));
  EXPECT_FALSE(zip.end_file());
  ASSERT_TRUE(zip.begin_file("a", {}));
  EXPECT_FALSE(zip.add_folder("b/"));
  EXPECT_FALSE(zip.finish());
  EXPECT_FALSE(zip.begin_file(std::string(70000, 'n'), {}));
}

}  // namespace
}  // namespace quelt::files
