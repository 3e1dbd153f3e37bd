// Headless Chromium as a viewer of a test-mode host: a page the host serves
// opens a session with the owner's token and stays connected; the same page
// from a file (a foreign origin) is refused.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "page_host.h"
#include "testing/chromium.h"
#include "testing/page_result.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
  quelt::testing::TempDir dir;
  testing::PageHost host(dir.path(), "session_page.html", "session.html");
  ASSERT_TRUE(host.ready());
  auto log = [&] { return host.log(); };
  const uint16_t http_port = host.http_port();
  const std::string trimmed = host.token();
  ASSERT_FALSE(trimmed.empty());

  auto ok =
      run_page(dir.path() / "ok", "http://127.0.0.1:" + std::to_string(http_port) + "/session.html#token=" + trimmed);
  ASSERT_TRUE(ok.has_value()) << log();
  EXPECT_FALSE(ok->contains("error")) << ok->dump() << "\n" << log();
  EXPECT_EQ(ok->value("ready", false), true) << ok->dump();
  EXPECT_EQ(ok->value("openAfter4s", false), true) << ok->dump() << "\n" << log();
  EXPECT_GT(ok->value("pongs", 0), 3) << ok->dump();
  EXPECT_NE(log().find("viewing: headless page · token"), std::string::npos) << log();

  // A page from a file has no origin of this computer.
  std::string hash_hex;
  {
    FILE* p =
        ::popen(("curl -sS --max-time 10 http://127.0.0.1:" + std::to_string(http_port) + "/config.json").c_str(), "r");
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
  auto served = run_page(dir.path() / "foreign", "file://" + fs::absolute(host.page()).string() +
                                                     "?port=" + std::to_string(host.wt_port()) + "&hash=" + hash_hex +
                                                     "#token=" + trimmed);
  ASSERT_TRUE(served.has_value());
  EXPECT_TRUE(served->contains("error")) << served->dump();
  EXPECT_TRUE(host.logs("refused a session: a page at file:// isn't Quelt's own", 10s)) << served->dump() << "\n"
                                                                                        << log();
}

}  // namespace
}  // namespace quelt
