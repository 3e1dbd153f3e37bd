// Headless Chromium as a viewer of a test-mode host: a page the host serves
// opens a session with the owner's token and stays connected; the same page
// from a file (a foreign origin) is refused.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <sstream>
#include <thread>

#include "run_program.h"
#include "testing/chromium.h"
#include "testing/free_port.h"
#include "testing/page_result.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<nlohmann::json> run_page(const fs::path& dir, const std::string& url) {
  fs::create_directories(dir);
  testing::Chromium chromium(dir, url);
  if (!chromium.started()) return std::nullopt;
  for (int i = 0; i < 600; ++i) {
    if (auto r = testing::page_result(chromium.log_all(), "session result")) return r;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "the page reported nothing:\n" << chromium.log_tail();
  return std::nullopt;
}

TEST(HostSessionChromium, PageWithTheTokenStaysConnectedAndAForeignOriginIsRefused) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  const char* src = std::getenv("QUELT_SOURCE_DIR");
  const fs::path page = fs::path(src ? src : ".") / "tests" / "host" / "session_page.html";
  ASSERT_TRUE(fs::exists(page)) << page;
  quelt::testing::TempDir dir;
  fs::create_directories(dir.path() / "web");
  fs::copy_file(page, dir.path() / "web" / "session.html");

  uint16_t http_port = quelt::testing::free_port(SOCK_STREAM);
  uint16_t wt_port = quelt::testing::free_port(SOCK_DGRAM);
  testing::Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
                       std::to_string(wt_port), "--log-dir", (dir.path() / "logs").string(), "--web-dir",
                       (dir.path() / "web").string()},
                      {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "QUELT_NO_MENUBAR=1"});
  auto log = [&] { return slurp(dir.path() / "logs" / "host.log") + host.err(); };
  ASSERT_TRUE(host.wait_for([&] { return log().find("WebTransport listening on") != std::string::npos; }, 30s))
      << log();
  const std::string token = slurp(dir.path() / "config" / "token");
  ASSERT_FALSE(token.empty());
  std::string trimmed = token.substr(0, token.find_last_not_of(" \r\n") + 1);

  auto ok = run_page(dir.path() / "ok", "http://127.0.0.1:" + std::to_string(http_port) + "/session.html#token=" + trimmed);
  ASSERT_TRUE(ok.has_value()) << log();
  EXPECT_FALSE(ok->contains("error")) << ok->dump() << "\n" << log();
  EXPECT_EQ(ok->value("ready", false), true) << ok->dump();
  EXPECT_EQ(ok->value("openAfter4s", false), true) << ok->dump() << "\n" << log();
  EXPECT_GT(ok->value("pongs", 0), 3) << ok->dump();
  EXPECT_NE(log().find("viewing: headless page · token"), std::string::npos) << log();

  // A page from a file has no origin of this computer.
  std::string hash_hex;
  {
    FILE* p = ::popen(("curl -sS --max-time 10 http://127.0.0.1:" + std::to_string(http_port) + "/config.json").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string body;
    char buf[4096];
    size_t n;
    while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) body.append(buf, n);
    ::pclose(p);
    auto config = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(config.is_object()) << body;
    for (int b : config["certHash"]) {
      static const char* digits = "0123456789abcdef";
      hash_hex.push_back(digits[b >> 4]);
      hash_hex.push_back(digits[b & 15]);
    }
  }
  auto served = run_page(dir.path() / "foreign", "file://" + fs::absolute(page).string() + "?port=" +
                                                    std::to_string(wt_port) + "&hash=" + hash_hex + "#token=" + trimmed);
  ASSERT_TRUE(served.has_value());
  EXPECT_TRUE(served->contains("error")) << served->dump();
  EXPECT_TRUE(host.wait_for([&] { return log().find("refused a session: a page at file:// isn't Quelt's own") != std::string::npos; }, 10s))
      << served->dump() << "\n" << log();
}

}  // namespace
}  // namespace quelt
