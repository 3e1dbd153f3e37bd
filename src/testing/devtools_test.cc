#include "testing/devtools.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/chromium.h"
#include "testing/temp_dir.h"

namespace quelt::testing {
namespace {

using namespace std::chrono_literals;

TEST(DevToolsEndpoint, ReadsThePortAndPathAndRefusesAnythingElse) {
  auto ok = devtools_endpoint_parse("41237\n/devtools/browser/4a1b-77\n");
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_EQ(ok->port, 41237);
  EXPECT_EQ(ok->path, "/devtools/browser/4a1b-77");
  auto crlf = devtools_endpoint_parse("9222\r\n/devtools/browser/x\r\n");
  ASSERT_TRUE(crlf) << crlf.message();
  EXPECT_EQ(crlf->port, 9222);
  EXPECT_EQ(crlf->path, "/devtools/browser/x");

  struct Bad {
    const char* text;
    const char* why;
  };
  for (const Bad& b :
       {Bad{"", "DevToolsActivePort has no second line"}, Bad{"9222", "DevToolsActivePort has no second line"},
        Bad{"92x2\n/devtools/browser/x", "DevToolsActivePort has no port on its first line"},
        Bad{"0\n/devtools/browser/x", "DevToolsActivePort has no port on its first line"},
        Bad{"70000\n/devtools/browser/x", "DevToolsActivePort has no port on its first line"},
        Bad{"9222\n", "DevToolsActivePort has no endpoint path"},
        Bad{"9222\ndevtools/browser/x", "DevToolsActivePort has no endpoint path"}}) {
    auto r = devtools_endpoint_parse(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.message(), b.why) << b.text;
  }
}

TEST(DevToolsEndpoint, WaitingGivesUpWithTheReason) {
  TempDir dir;
  auto none = devtools_endpoint_wait(dir.path(), 200ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "no DevToolsActivePort in " + dir.path().string());
  std::ofstream(dir.path() / "DevToolsActivePort") << "123";
  auto half = devtools_endpoint_wait(dir.path(), 200ms);
  ASSERT_FALSE(half);
  EXPECT_EQ(half.message(), "DevToolsActivePort has no second line");
}

TEST(DevToolsClient, EvaluatesInAPageAndReportsErrors) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  TempDir dir;
  Chromium chromium(dir.path(), "data:text/html,<title>devtools</title>", {"--remote-debugging-port=0"});
  ASSERT_TRUE(chromium.started());
  auto at = devtools_endpoint_wait(chromium.profile_dir(), 30s);
  ASSERT_TRUE(at) << at.message() << chromium.log_tail();
  auto dt = DevTools::connect(*at);
  ASSERT_TRUE(dt) << dt.message();
  auto page = (*dt)->attach_page("data:text/html");
  ASSERT_TRUE(page) << page.message();
  ASSERT_FALSE(page->empty());

  auto sum = (*dt)->evaluate(*page, "new Promise(r => setTimeout(() => r({n: 6 * 7, t: document.title}), 50))");
  ASSERT_TRUE(sum) << sum.message();
  EXPECT_EQ((*sum)["n"], 42);
  EXPECT_EQ((*sum)["t"], "devtools");

  auto thrown = (*dt)->evaluate(*page, "(async () => { throw new Error('no such thing here'); })()");
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.message().find("no such thing here"), std::string::npos) << thrown.message();

  auto unknown = (*dt)->call("Nothing.atAll");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.message().rfind("Nothing.atAll: ", 0), 0u) << unknown.message();

  // The browser itself answers without a session.
  auto version = (*dt)->call("Browser.getVersion");
  ASSERT_TRUE(version) << version.message();
  EXPECT_NE(version->value("product", "").find("Chrome"), std::string::npos) << version->dump();
}

}  // namespace
}  // namespace quelt::testing
