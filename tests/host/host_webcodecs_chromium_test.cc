// Headless Chromium as a user's browser: a page the test host serves opens a
// session with the token from the configuration folder and the certificate
// hash from /config.json, puts the video datagrams back together, decodes
// them with WebCodecs and reports rows of pixels of its first and last
// pictures, which must be the test display's own picture.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "page_host.h"
#include "testing/chromium.h"
#include "testing/page_result.h"
#include "testing/temp_dir.h"
#include "testmode/displays.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RowPixel {
  int r, g, b;
};

std::vector<RowPixel> hex_row(const std::string& hex) {
  std::vector<RowPixel> out;
  for (size_t i = 0; i + 6 <= hex.size(); i += 6) {
    auto byte = [&](size_t k) { return std::stoi(hex.substr(i + 2 * k, 2), nullptr, 16); };
    out.push_back({byte(0), byte(1), byte(2)});
  }
  return out;
}

// How a decoded picture compares with the test display's picture at its best
// matching frame counter (the moving bar's place).
struct PatternMatch {
  uint64_t counter = 0;
  double mean_diff = 1e9;  // mean over the samples of the largest channel difference
  double close_share = 0;  // samples within 24 of the drawn value in every channel
  size_t samples = 0;
};

PatternMatch match_pattern(const nlohmann::json& pic) {
  const uint64_t w = pic.at("width").get<uint64_t>(), h = pic.at("height").get<uint64_t>();
  const uint64_t step = pic.at("step").get<uint64_t>();
  std::vector<uint64_t> ys = pic.at("ys").get<std::vector<uint64_t>>();
  std::vector<std::vector<RowPixel>> rows;
  for (const auto& r : pic.at("rows")) rows.push_back(hex_row(r.get<std::string>()));
  PatternMatch best;
  // The bar steps 8 pixels a frame, so w / 8 counters cover every place.
  for (uint64_t c = 0; c < std::max<uint64_t>(1, w / 8); ++c) {
    const CapturedFrame want = testmode_draw_frame(0, w, h, c);
    double sum = 0;
    size_t close = 0, n = 0;
    for (size_t k = 0; k < ys.size() && k < rows.size(); ++k) {
      for (size_t i = 0; i < rows[k].size(); ++i) {
        const uint8_t* px = want.pixels.data() + ys[k] * want.stride + i * step * 4;  // B, G, R, A
        const int d =
            std::max({std::abs(rows[k][i].r - px[2]), std::abs(rows[k][i].g - px[1]), std::abs(rows[k][i].b - px[0])});
        sum += d;
        close += d <= 24 ? 1 : 0;
        ++n;
      }
    }
    if (n == 0) continue;
    if (sum / double(n) < best.mean_diff) best = {c, sum / double(n), double(close) / double(n), n};
  }
  return best;
}

struct Case {
  const char* size;
  uint64_t width, height;
  bool faults;  // the host corrupts one frame while the page decodes
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.size << (c.faults ? " with faults" : ""); }

class HostWebCodecs : public ::testing::TestWithParam<Case> {};

TEST_P(HostWebCodecs, ChromiumDecodesTheTestPatternFromTheHostsDatagrams) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  const Case& tc = GetParam();
  quelt::testing::TempDir dir;
  testing::PageHost host(dir.path(), "webcodecs_page.html", "view.html", {std::string("QUELT_TEST_SIZE=") + tc.size});
  ASSERT_TRUE(host.ready());
  auto log = [&] { return host.log(); };
  const uint16_t http_port = host.http_port();
  const std::string trimmed = host.token();
  ASSERT_FALSE(trimmed.empty());

  fs::create_directories(dir.path() / "chromium");
  testing::Chromium chromium(dir.path() / "chromium", "http://127.0.0.1:" + std::to_string(http_port) +
                                                          "/view.html#frames=30&faults=" + (tc.faults ? "1" : "0") +
                                                          "&token=" + trimmed);
  ASSERT_TRUE(chromium.started());
  std::optional<nlohmann::json> r;
  for (int i = 0; i < 900 && !r; ++i) {
    r = testing::page_result(chromium.log_all(), "webcodecs result");
    if (!r) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(r.has_value()) << "the page reported nothing:\n" << chromium.log_tail() << "\n" << log();
  if (r->contains("unsupported")) GTEST_SKIP() << r->at("unsupported").get<std::string>();
  ASSERT_FALSE(r->contains("error")) << r->dump() << "\n" << log();

  // The session as the host answered it.
  ASSERT_TRUE(r->at("welcome").is_object()) << r->dump();
  EXPECT_TRUE(r->at("welcome").at("perms").is_object()) << r->dump();
  EXPECT_EQ(r->at("welcome").at("features").value("nack", false), true) << r->dump();
  EXPECT_NE(log().find("viewing: headless page · token"), std::string::npos) << log();

  // Baseline H.264 in Annex B, as the host encodes it.
  EXPECT_EQ(r->value("codec", "").rfind("avc1.42", 0), 0u) << r->dump();
  EXPECT_GE(r->value("decoded", 0), 30) << r->dump();
  if (tc.faults) {
    // The corrupted frame fails its check: the page starts again from a new
    // keyframe. (Lost frames and their resends are proven with our own client.)
    ASSERT_EQ(r->at("faults").size(), 1u) << r->dump();
    for (const auto& f : r->at("faults")) EXPECT_NE(f.get<std::string>().find(" 200"), std::string::npos) << r->dump();
    EXPECT_GE(r->value("checksumErrors", 0), 1) << r->dump();
    EXPECT_GE(r->value("keyframes", 0), 2) << r->dump();
  } else {
    EXPECT_GE(r->value("keyframes", 0), 1) << r->dump();
    EXPECT_EQ(r->value("checksumErrors", -1), 0) << r->dump();
  }

  uint64_t counters[2] = {0, 0};
  double diffs[2] = {0, 0};
  int k = 0;
  for (const char* which : {"first", "last"}) {
    SCOPED_TRACE(which);
    const auto& pic = r->at(which);
    EXPECT_EQ(pic.at("width").get<uint64_t>(), tc.width);
    EXPECT_EQ(pic.at("height").get<uint64_t>(), tc.height);
    const PatternMatch m = match_pattern(pic);
    EXPECT_GT(m.samples, tc.width / 4);
    EXPECT_LT(m.mean_diff, 8.0) << "counter " << m.counter;
    EXPECT_GT(m.close_share, 0.95) << "counter " << m.counter;
    diffs[k] = m.mean_diff;
    counters[k++] = m.counter;
  }
  // Thirty frames on, the bar has moved: the stream went on decoding.
  EXPECT_NE(counters[0], counters[1]);

  const double join_ms = r->at("joinMs").at(0).get<double>();
  EXPECT_GT(join_ms, 0.0);
  std::printf(
      "Chromium at %s%s: hello to welcome %.1f ms, to the first decoded frame %.1f ms; %d resend requests; "
      "pictures at bar %llu and %llu, mean difference %.1f and %.1f\n",
      tc.size, tc.faults ? " with faults" : "", r->value("welcomeMs", -1.0), join_ms, r->value("resendRequests", 0),
      static_cast<unsigned long long>(counters[0]), static_cast<unsigned long long>(counters[1]), diffs[0], diffs[1]);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostWebCodecs,
                         ::testing::Values(Case{"640x360", 640, 360, false}, Case{"1280x720", 1280, 720, false},
                                           Case{"640x360", 640, 360, true}),
                         [](const auto& info) {
                           std::string name = info.param.size;
                           return name.replace(name.find('x'), 1, "_") + (info.param.faults ? "_faults" : "");
                         });

}  // namespace
}  // namespace quelt
