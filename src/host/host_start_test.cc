#include "host/host_start.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(HostStart, HostNameFromTheCertificateFile) {
  EXPECT_EQ(host_name_for(std::nullopt), "localhost");
  EXPECT_EQ(host_name_for(std::filesystem::path("/certs/box.tail1.ts.net.crt")), "box.tail1.ts.net");
  EXPECT_EQ(host_name_for(std::filesystem::path("/certs/.crt")), ".crt");
  EXPECT_EQ(host_name_for(std::filesystem::path("/certs/")), "localhost");
}

TEST(HostStart, StatusUrl) {
  EXPECT_EQ(status_url_for("http", "localhost", false, false, 8081), "http://localhost:8081/");
  EXPECT_EQ(status_url_for("https", "box.ts.net", true, false, 8080), "https://box.ts.net/");
  EXPECT_EQ(status_url_for("https", "box.ts.net", false, true, 8080), "https://box.ts.net/");
  EXPECT_EQ(status_url_for("https", "box.ts.net", false, false, 8080), "https://box.ts.net:8080/");
}

TEST(HostPlan, ResolvedFromOptionsSettingsAndHowTheProcessStarted) {
  const std::vector<std::string> setting_bind{"10.0.0.1"};
  HostOptions plain;
  HostOptions test = plain;
  test.test = true;
  HostOptions with_cert = plain;
  with_cert.cert = "/c/box.crt";
  with_cert.key = "/c/box.key";
  HostOptions cert_only = plain;
  cert_only.cert = "/c/box.crt";
  HostOptions bound = plain;
  bound.bind = {"127.0.0.1", "::1"};
  struct Case {
    const char* what;
    HostOptions options;
    HostStartFacts facts;
    bool secure_watch, given, fetch, watch;
    std::vector<std::string> bind;
  } cases[] = {
      {"a person's host", plain, {}, true, false, true, false, setting_bind},
      {"supervised", plain, {false, true, false}, true, false, true, true, setting_bind},
      {"sign-in host", plain, {true, false, false}, false, false, true, true, setting_bind},
      {"supervised quick support", plain, {false, true, true}, true, false, true, false, setting_bind},
      {"test mode, supervised", test, {false, true, false}, false, false, false, false, setting_bind},
      {"certificate given", with_cert, {false, true, false}, true, true, false, true, setting_bind},
      {"a certificate without its key", cert_only, {}, true, false, true, false, setting_bind},
      {"--bind beats the setting", bound, {}, true, false, true, false, {"127.0.0.1", "::1"}},
  };
  for (const auto& c : cases) {
    HostPlan p = host_plan(c.options, setting_bind, c.facts);
    EXPECT_EQ(p.watch_secure_desktop, c.secure_watch) << c.what;
    EXPECT_EQ(p.given_cert.has_value(), c.given) << c.what;
    EXPECT_EQ(p.fetch_tailscale_cert, c.fetch) << c.what;
    EXPECT_EQ(p.watch_tailscale_cert, c.watch) << c.what;
    EXPECT_EQ(p.bind, c.bind) << c.what;
    EXPECT_EQ(p.support, c.facts.support) << c.what;  // what the agents' routes are told
  }
}

TEST(HostPlan, RatesForTheTestPatternAndCapture) {
  struct Case {
    int32_t fps, mbps;
    uint32_t want_fps, want_bitrate;
    int64_t want_capture;
  } cases[] = {
      {120, 30, 120, 30'000'000, 30'000'000},
      {0, 0, 1, 1, 0},
      {-5, -1, 1, 1, -1'000'000},
      {60, 5000, 60, UINT32_MAX, 5'000'000'000},
  };
  for (const auto& c : cases) {
    HostOptions o;
    o.fps = c.fps;
    o.mbps = c.mbps;
    HostPlan p = host_plan(o, {}, {});
    EXPECT_EQ(p.fps, c.want_fps) << c.fps;
    EXPECT_EQ(p.bitrate, c.want_bitrate) << c.mbps;
    EXPECT_EQ(p.capture_bitrate, c.want_capture) << c.mbps;
  }
}

}  // namespace
}  // namespace quelt
