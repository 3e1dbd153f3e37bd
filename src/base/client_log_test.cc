#include "base/client_log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default logger into a string, with each line's logger name.
class NamedCapture {
 public:
  NamedCapture() : old_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%n %l %v");
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("quelt", sink));
  }
  ~NamedCapture() { spdlog::set_default_logger(old_); }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> old_;
};

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(ClientLog, TimeStamps) {
  using std::chrono::system_clock;
  const struct {
    std::chrono::milliseconds since_1970;
    const char* text;
  } cases[] = {{0ms, "0.000"},   {5ms, "0.005"},  {1700000000042ms, "1700000000.042"},
               {999ms, "0.999"}, {-1ms, "0.000"}, {-86400000ms, "0.000"}};
  for (const auto& c : cases) {
    EXPECT_EQ(unix_time_text(system_clock::time_point(c.since_1970)), c.text) << c.since_1970.count();
  }
  EXPECT_TRUE(std::regex_match(unix_time_text(), std::regex(R"(\d{10,}\.\d{3})")));
}

TEST(ClientLog, BatchLines) {
  const struct {
    std::string batch;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\nc", {"a", "b", "c"}}, {"a\n", {"a"}}, {"", {}}, {"\n", {""}},
      {"a\n\nb\r", {"a", "", "b\r"}},  // a "\r" counts only before a line feed
      {"x\r\r\n", {"x\r"}},
  };
  for (const auto& c : cases) {
    auto got = client_log_batch_lines(c.batch);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.batch;
  }
  // 250 lines: 200 kept.
  std::string many;
  for (int i = 1; i <= 250; ++i) many += "line " + std::to_string(i) + "\n";
  auto lines = client_log_batch_lines(many);
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.back(), "line 200");
  // 5000 characters of two bytes each: 4096 characters, no character split.
  std::string long_lines = repeat("é", 5000) + "\n" + repeat("a", 4096) + "\n" + repeat("€", 4097);
  auto cut = client_log_batch_lines(long_lines);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0], repeat("é", 4096));
  EXPECT_EQ(cut[1], repeat("a", 4096));
  EXPECT_EQ(cut[2], repeat("€", 4096));
}

TEST(ClientLog, AppendStampsEachLineOfABatchAlike) {
  testing::TempDir dir;
  auto file = dir / "client.log";
  client_log_append(file, "a\r\nb\nc");
  client_log_append(file, "tab\there \x1b[31mred");
  std::string text = slurp(file);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(R"((\d+\.\d{3}) a\n(\d+\.\d{3}) b\n(\d+\.\d{3}) c\n(\d+\.\d{3}) tab\\x09here \\x1b\[31mred\n)")))
      << text;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[2], m[3]);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ClientLog, EmptyBatchCreatesTheFileAndWritesNothing) {
  testing::TempDir dir;
  auto file = dir / "client.log";
  client_log_append(file, "");
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST(ClientLog, MovedAsideOnlyPastEightMebibytes) {
  testing::TempDir dir;
  auto file = dir / "client.log";
  auto old = dir / "old.log";
  std::ofstream(old) << "older";
  std::ofstream(file, std::ios::binary) << std::string(kClientLogRotateBytes, 'x');
  client_log_append(file, "kept");
  EXPECT_EQ(std::filesystem::file_size(file), kClientLogRotateBytes + std::string(" kept\n").size() + 14);
  EXPECT_EQ(slurp(old), "older");

  std::filesystem::resize_file(file, kClientLogRotateBytes + 1);
  client_log_append(file, "fresh");
  EXPECT_EQ(std::filesystem::file_size(old), kClientLogRotateBytes + 1);
  EXPECT_TRUE(std::regex_match(slurp(file), std::regex(R"(\d+\.\d{3} fresh\n)"))) << slurp(file);
}

TEST(ClientLog, ErrorLinesRepeatedInTheHostLogEscapedAndLimited) {
  testing::TempDir dir;
  auto file = dir / "client.log";
  NamedCapture capture;
  std::string batch = R"({"level":"error","msg":"broke"})"
                      "\n"
                      R"({"level": "error","msg":"spaced"})"
                      "\n"
                      R"({"level":"warn","msg":"fine"})"
                      "\n"
                      "{\"level\":\"error\",\"msg\":\"forged\rquelt info all well\"}\n";
  client_log_append(file, batch);
  std::string log = capture.text();
  EXPECT_NE(log.find(R"(client warning {"level":"error","msg":"broke"})"), std::string::npos) << log;
  EXPECT_EQ(log.find("spaced"), std::string::npos) << log;
  EXPECT_EQ(log.find("fine"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(client warning {"level":"error","msg":"forged\x0dquelt info all well"})"), std::string::npos)
      << log;
  // Both error lines are in client.log too, with the rest.
  std::string written = slurp(file);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 4);

  // A flood: a few lines a second reach the host log.
  std::string flood;
  for (int i = 0; i < 150; ++i) flood += R"({"level":"error","n":)" + std::to_string(i) + "}\n";
  flood += repeat(R"({"level":"error","late":1})"
                  "\n",
                  60);  // past line 200
  std::this_thread::sleep_for(1100ms);
  client_log_append(file, flood);
  log = capture.text();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_LE(count(R"("n":)"), 5u) << log;
  EXPECT_GE(count(R"("n":)"), 1u) << log;
  EXPECT_EQ(count("late"), 0u);
}

TEST(ClientLog, ViewerLinesGoToTheGivenFileOnly) {
  testing::TempDir dir;
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) lines.push_back("l" + std::to_string(i));
  client_log_lines(dir / "client.log", lines);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  std::string text = slurp(dir / "client.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
  EXPECT_NE(text.find(" l199\n"), std::string::npos);
  EXPECT_EQ(text.find(" l200\n"), std::string::npos);
}

TEST(ClientLog, UnwritableFileIsOneWarning) {
  testing::TempDir dir;
  NamedCapture capture;
  client_log_append(dir / "missing" / "client.log", "lost");
  EXPECT_NE(capture.text().find("quelt warning writing client log: No such file or directory"), std::string::npos)
      << capture.text();
}

}  // namespace
}  // namespace quelt
