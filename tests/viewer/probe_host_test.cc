// `quelt-host viewer-probe` as a program against a real test-mode host on
// loopback: the status line, the saved picture against the test display's
// own drawing, and the click, keys and input batch as the host records them.
#include <png.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "testmode/displays.h"
#include "tests/viewer/probe_run.h"
#include "tests/viewer/test_host.h"

namespace quelt::viewer {
namespace {

struct Png {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
};

std::optional<Png> read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;
  Png out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.bgra.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::string key(const char* kind, int code) {
  return std::string("{\"t\":\"") + kind + "\",\"keycode\":" + std::to_string(code) + "}";
}

TEST(ProbeAgainstHost, StatusLineSavedPictureAndClick) {
  Host host({"QUELT_TEST_SIZE=1280x720"});
  host.start();
  testing::TempDir out_dir;
  const auto shot = out_dir.path() / "shot.png";
  Probe probe = run_probe(
      {host.address(), "--token", kToken, "--seconds", "6", "--save", shot.string(), "--click", "0.25, 0.75"});
  ASSERT_EQ(probe.code, 0) << probe.out << probe.err << host.log();
  auto status = read_status(probe.out);
  ASSERT_TRUE(status) << probe.out;
  EXPECT_GT(status->frames, 0u);
  EXPECT_GT(status->delay_ms, 0.0) << probe.out;
  EXPECT_EQ(status->width, 1280u);
  EXPECT_EQ(status->height, 720u);
  // The spread of the per-frame delays goes to the log, around the mean of the last second.
  std::smatch spread;
  const std::string logged = probe.out + probe.err;
  ASSERT_TRUE(std::regex_search(logged, spread,
                                std::regex("capture-to-decode over the last ([0-9]+) frames: median ([0-9.]+) ms, "
                                           "p99 ([0-9.]+) ms, most ([0-9.]+) ms")))
      << logged;
  EXPECT_GT(std::stoull(spread[1]), 0u);
  EXPECT_GT(std::stod(spread[2]), 0.0);
  EXPECT_LE(std::stod(spread[2]), std::stod(spread[3]));
  EXPECT_LE(std::stod(spread[3]), std::stod(spread[4]));

  // The click went out once the link was live: a move to the point, then the press.
  EXPECT_TRUE(in_order(recorded(host), {R"({"t":"move","x":0.25,"y":0.75,"stream":0})", R"({"t":"down","button":0})",
                                        R"({"t":"up","button":0})"}))
      << curl_get(host.address() + "/test/input");

  // The saved picture is the test display's own drawing of display 0 (its
  // colour with a white bar that moves 8 pixels a frame), up to the
  // encoder's loss. The bar's place tells the frame.
  auto png = read_png(shot);
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 1280u);
  ASSERT_EQ(png->height, 720u);
  auto white = [&](uint64_t x, uint64_t y) {
    const uint8_t* p = &png->bgra[(y * png->width + x) * 4];
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  };
  uint64_t first_white = png->width;
  for (uint64_t x = 0; x < png->width; ++x) {
    if (white(x, 400)) {
      first_white = x;
      break;
    }
  }
  ASSERT_LT(first_white, png->width) << "no bar in the picture";
  const uint64_t bar = (first_white + 4) / 8 * 8;
  CapturedFrame drawn = testmode_draw_frame(0, png->width, png->height, bar / 8, BenchMode::kNone, 0);
  std::vector<std::pair<uint64_t, uint64_t>> spots;
  for (uint64_t x : {60, 250, 500, 700, 900, 1100, 1250}) {
    for (uint64_t y : {150, 360, 520, 700}) {
      if (x + 16 > bar && x < bar + 24 + 16) continue;  // the bar's blurred edges
      spots.push_back({x, y});
    }
  }
  if (bar + 24 <= png->width) spots.push_back({bar + 12, 400});  // inside the white bar
  ASSERT_GE(spots.size(), 20u);
  for (auto [x, y] : spots) {
    for (size_t c = 0; c < 3; ++c) {
      const int got = png->bgra[(y * png->width + x) * 4 + c];
      const int want = drawn.pixels[y * drawn.stride + x * 4 + c];
      EXPECT_NEAR(got, want, 24) << "at " << x << "," << y << " channel " << c;
    }
    EXPECT_EQ(png->bgra[(y * png->width + x) * 4 + 3], 255);
  }
  // Nothing but the picture was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_dir.path()), std::filesystem::directory_iterator()),
            1);
}

TEST(ProbeAgainstHost, SettledKeysAndTheInputBatchArriveInOrder) {
  Host host;
  host.start();
  Probe probe = run_probe({host.address(), "--token", kToken, "--seconds", "12", "--keys", "a{wait:1}B\\n", "--input"},
                          {"QUELT_VIEWER_SETTLE="});
  ASSERT_EQ(probe.code, 0) << probe.out << probe.err << host.log();
  EXPECT_TRUE(std::regex_search(probe.out, std::regex("^settled: \\S+ \\(.+\\) at Some\\(127\\.0\\.0\\.1\\)\n")))
      << probe.out;
  ASSERT_TRUE(read_status(probe.out)) << probe.out;

  const auto events = recorded(host);
  // The keys first (backslash-n on the command line is Return), then the batch.
  EXPECT_TRUE(in_order(
      events,
      {key("keydown", 0), key("keyup", 0), key("keydown", 56), key("keydown", 11), key("keyup", 11), key("keyup", 56),
       key("keydown", 36), key("keyup", 36), R"({"t":"move","x":0.5,"y":0.25,"stream":0})", key("keydown", 55),
       key("keydown", 48), key("keyup", 48), key("keyup", 55), key("keydown", 4), key("keyup", 4), key("keydown", 34),
       key("keyup", 34), "{\"t\":\"text\",\"text\":\"h\xC3\xA9llo \xF0\x9F\x91\x8B\"}"}))
      << curl_get(host.address() + "/test/input");
}

TEST(ProbeAgainstHost, ARefusalEndsWithItsTextAndNoStatusLine) {
  Host host;
  host.start();
  Probe probe = run_probe({host.address(), "--token", "not-the-token", "--seconds", "20"});
  EXPECT_EQ(probe.code, 1);
  EXPECT_EQ(probe.out.find("status "), std::string::npos) << probe.out;
  EXPECT_NE(probe.err.find("Error: refused: 127.0.0.1 didn't take that access token."), std::string::npos) << probe.err;
}

}  // namespace
}  // namespace quelt::viewer
