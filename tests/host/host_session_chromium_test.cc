// Headless Chromium as a viewer of a test-mode host: a page the host serves
// opens a session with the owner's token and stays connected; the same page
// from a file (a foreign origin) is refused; wrong tokens from a page on
// another port block only that page.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "page_host.h"
#include "testing/chromium.h"
#include "testing/free_port.h"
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

// The WebTransport certificate's hash from the host's /config.json, in hex;
// empty when it can't be read.
std::string cert_hash_hex(uint16_t http_port) {
  FILE* p =
      ::popen(("curl -sS --max-time 10 http://127.0.0.1:" + std::to_string(http_port) + "/config.json").c_str(), "r");
  if (p == nullptr) return "";
  std::string body;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) body.append(buf, n);
  ::pclose(p);
  auto config = nlohmann::json::parse(body, nullptr, false);
  if (!config.is_object() || !config["certHash"].is_array()) return "";
  std::string hex;
  for (int b : config["certHash"]) {
    static const char* digits = "0123456789abcdef";
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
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
  const std::string hash_hex = cert_hash_hex(http_port);
  ASSERT_FALSE(hash_hex.empty());
  auto served = run_page(dir.path() / "foreign", "file://" + fs::absolute(host.page()).string() +
                                                     "?port=" + std::to_string(host.wt_port()) + "&hash=" + hash_hex +
                                                     "#token=" + trimmed);
  ASSERT_TRUE(served.has_value());
  EXPECT_TRUE(served->contains("error")) << served->dump();
  EXPECT_TRUE(host.logs("refused a session: a page at file:// isn't Quelt's own", 10s)) << served->dump() << "\n"
                                                                                        << log();
}

// Wrong tokens from a page on another port of this computer (any local dev
// server) slow that page alone, never lock it out: the right token still
// gets in from it, and the owner's own page and the native viewer too.
TEST(HostSessionChromium, APageOnAnotherPortSlowsOnlyItself) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  quelt::testing::TempDir dir;
  testing::PageHost host(dir.path(), "session_page.html", "session.html");
  ASSERT_TRUE(host.ready());
  auto log = [&] { return host.log(); };
  const std::string token = host.token();
  const std::string hash_hex = cert_hash_hex(host.http_port());
  ASSERT_FALSE(hash_hex.empty()) << log();

  // The other page's own server, on a port of its own.
  const fs::path site = dir.path() / "site";
  fs::create_directories(site);
  const fs::path pages = host.page().parent_path();
  for (const char* f : {"signin_flood_page.html", "session_wire.js"}) fs::copy_file(pages / f, site / f);
  const uint16_t site_port = testing::free_port(SOCK_STREAM);
  testing::Child server(
      {"-m", "http.server", std::to_string(site_port), "--bind", "127.0.0.1", "--directory", site.string()}, {},
      "/usr/bin/python3");
  ASSERT_TRUE(server.wait_for(
      [&] {
        return ::system(("curl -sf -o /dev/null --max-time 2 http://127.0.0.1:" + std::to_string(site_port) +
                         "/session_wire.js")
                            .c_str()) == 0;
      },
      30s));

  auto flood = run_page(dir.path() / "flood", "http://127.0.0.1:" + std::to_string(site_port) +
                                                  "/signin_flood_page.html?port=" + std::to_string(host.wt_port()) +
                                                  "&hash=" + hash_hex + "#token=" + token);
  ASSERT_TRUE(flood.has_value()) << log();
  ASSERT_FALSE(flood->contains("error")) << flood->dump() << "\n" << log();
  const auto& wrong = (*flood)["wrong"];
  ASSERT_EQ(wrong.size(), 11u) << flood->dump();
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(wrong[i], "unauthorized") << i << ": " << flood->dump();
  EXPECT_EQ(wrong[10], "too many attempts") << flood->dump();
  // Slowed, never locked out: the right token still gets in from the page.
  EXPECT_EQ((*flood)["right"], "open") << flood->dump();

  auto own = run_page(dir.path() / "own",
                      "http://127.0.0.1:" + std::to_string(host.http_port()) + "/session.html#token=" + token);
  ASSERT_TRUE(own.has_value()) << log();
  EXPECT_FALSE(own->contains("error")) << own->dump() << "\n" << log();
  EXPECT_EQ(own->value("openAfter4s", false), true) << own->dump() << "\n" << log();

  const fs::path viewer = dir.path() / "viewer";
  testing::Child probe(
      {"viewer-probe", "http://127.0.0.1:" + std::to_string(host.http_port()), "--token", token, "--seconds", "2"},
      {"QUELT_CONFIG_DIR=" + (viewer / "config").string(), "HOME=" + viewer.string()});
  EXPECT_EQ(probe.wait(90s), 0) << probe.out() << probe.err() << "\n" << log();
  EXPECT_NE(probe.out().find("status Live"), std::string::npos) << probe.out() << probe.err();
}

}  // namespace
}  // namespace quelt
