// POST /log on a test host through curl: client.log beside host.log, the
// line limits, error lines repeated in host.log, refusals.
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "run_program.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using testing::Child;

using testing::slurp;

// Runs a command line; its standard output and error.
std::string shell(const std::string& cmd) { return testing::shell_output(cmd + " 2>&1"); }

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HostClientLog, BrowsersLinesLandInClientLog) {
  testing::TempDir dir;
  uint16_t http_port = testing::free_port(SOCK_STREAM);
  uint16_t wt_port = testing::free_port(SOCK_DGRAM);
  auto logs = dir.path() / "logs";
  Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
              std::to_string(wt_port), "--log-dir", logs.string()},
             {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "QUELT_NO_MENUBAR=1"});
  auto host_log = [&] { return slurp(logs / "host.log") + host.err(); };
  const std::string url = "http://localhost:" + std::to_string(http_port) + "/log";
  auto post_file = [&](const std::filesystem::path& body) {
    return shell("curl -sS --max-time 10 -X POST --data-binary @" + body.string() + " -w '|%{http_code}' " + url);
  };
  auto post = [&](const std::string& body) {
    auto file = dir / "body";
    std::ofstream(file, std::ios::binary) << body;
    return post_file(file);
  };

  std::string answer;
  ASSERT_TRUE(host.wait_for(
      [&] {
        answer = post("a\r\nb\nc");
        return answer == "|200";
      },
      std::chrono::seconds(30)))
      << answer << host_log();
  auto client_log = logs / "client.log";
  std::smatch m;
  std::string text = slurp(client_log);
  // The host may have been asked more than once before it answered.
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"((\d+\.\d{3}) a\n(\d+\.\d{3}) b\n(\d+\.\d{3}) c\n$)"))) << text;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[1], m[3]);
  std::filesystem::resize_file(client_log, 0);

  // 250 lines, of which the 201st and later are error lines: 200 lines
  // written, and only the error lines among them in host.log.
  std::string many;
  for (int i = 1; i <= 250; ++i) {
    if (i == 7 || i > 200) {
      many += R"({"level":"error","line":)" + std::to_string(i) + "}\n";
    } else {
      many += R"({"level":"info","line":)" + std::to_string(i) + "}\n";
    }
  }
  EXPECT_EQ(post(many), "|200");
  text = slurp(client_log);
  EXPECT_EQ(count_of(text, "\n"), 200u);
  EXPECT_EQ(count_of(text, R"("line":200})"), 1u);
  EXPECT_EQ(count_of(text, R"("line":201})"), 0u);
  EXPECT_TRUE(
      host.wait_for([&] { return host_log().find(R"(client: {"level":"error","line":7})") != std::string::npos; },
                    std::chrono::seconds(5)))
      << host_log();
  EXPECT_EQ(host_log().find(R"("line":201)"), std::string::npos);
  EXPECT_EQ(host_log().find(R"("level":"info")"), std::string::npos);

  // A long line keeps its first 4096 characters.
  std::filesystem::resize_file(client_log, 0);
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "é";
  EXPECT_EQ(post(wide), "|200");
  text = slurp(client_log);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.substr(text.find(' ') + 1), wide.substr(0, 4096 * 2) + "\n");

  // Not UTF-8, or larger than the route takes: refused, nothing written.
  std::filesystem::resize_file(client_log, 0);
  auto status = [](const std::string& answer) { return answer.substr(answer.rfind('|') + 1); };
  EXPECT_EQ(status(post("ok\n\xff\xfe broken")), "400");
  EXPECT_EQ(status(post(std::string(64 * 1024 + 1, 'x'))), "413");
  EXPECT_EQ(std::filesystem::file_size(client_log), 0u);
  // An empty body: 200, nothing added.
  EXPECT_EQ(post(""), "|200");
  EXPECT_EQ(std::filesystem::file_size(client_log), 0u);
  // Only POST.
  EXPECT_EQ(shell("curl -sS --max-time 10 -o /dev/null -w '%{http_code}' " + url), "405");

  // Past 8 MiB the file is moved aside before the next batch.
  std::filesystem::resize_file(client_log, (8u << 20) + 1);
  EXPECT_EQ(post("after"), "|200");
  EXPECT_EQ(std::filesystem::file_size(logs / "old.log"), (8u << 20) + 1);
  EXPECT_TRUE(std::regex_match(slurp(client_log), std::regex(R"(\d+\.\d{3} after\n)"))) << slurp(client_log);

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.wait(std::chrono::seconds(60)), 0) << host_log();
}

}  // namespace
}  // namespace quelt
