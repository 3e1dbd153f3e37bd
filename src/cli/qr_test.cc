// The QR drawing's shape, and real decoding: the drawing is turned back into
// a picture and read with zbarimg.
#include "cli/qr.h"

#include <gtest/gtest.h>

#include <fstream>

#include "capture/video_types.h"
#include "codec/png_crop.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace quelt::cli {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Each character of a line as its two modules (upper, lower); empty on a
// character that isn't one of the four.
std::vector<std::vector<bool>> modules_of(const std::string& drawing) {
  std::vector<std::vector<bool>> rows;
  for (const std::string& line : lines_of(drawing)) {
    std::vector<bool> upper, lower;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        upper.push_back(false);
        lower.push_back(false);
        i += 1;
        continue;
      }
      const std::string ch = line.substr(i, 3);
      if (ch != "█" && ch != "▀" && ch != "▄") return {};
      upper.push_back(ch != "▄");
      lower.push_back(ch != "▀");
      i += 3;
    }
    rows.push_back(upper);
    rows.push_back(lower);
  }
  return rows;
}

size_t chars(const std::string& line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(QrText, EqualLinesAQuietZoneAndNothingForTooMuch) {
  EXPECT_EQ(qr_text(std::string(3000, 'a')), "");
  for (const std::string& text :
       std::vector<std::string>{"https://quelt.example.net/app/#r=x&l=0123", "a", std::string(300, '7')}) {
    const std::string drawing = qr_text(text);
    ASSERT_FALSE(drawing.empty());
    EXPECT_NE(drawing.back(), '\n');
    const auto lines = lines_of(drawing);
    const size_t width = chars(lines[0]);
    const size_t modules = width - 8;
    EXPECT_EQ((modules - 17) % 4, 0u) << "a QR side is 17 + 4 * version modules";
    EXPECT_EQ(lines.size(), (width + 1) / 2);
    for (const auto& line : lines) EXPECT_EQ(chars(line), width);
    for (size_t i : {size_t{0}, size_t{1}, lines.size() - 2, lines.size() - 1}) {
      EXPECT_EQ(lines[i], std::string(width, ' ')) << i;
    }
  }
  // Version 1 at level M holds 14 bytes: 21 modules, 29 columns.
  EXPECT_EQ(chars(lines_of(qr_text("abcdefghijklmn"))[0]), 29u);
}

TEST(QrText, ZbarReadsTheDrawingBack) {
  testing::TempDir dir;
  const std::vector<std::string> texts = {
      "http://100.64.0.7:8080/#l=0123456789abcdef0123456789abcdef",
      "https://quelt.example.net/app/#r=BEx2Ql3kQ8hFhVq9lYb1m8J7sC5dPz0aK3wR4tU6yN2eX1oG9iH8jL7mV5bC4nD3fS2gA1qW0&l="
      "0123456789abcdef0123456789abcdef",
      "https://quelt.example.net/app/#r=" + std::string(700, 'k') + "&l=ff",
  };
  for (const std::string& text : texts) {
    const auto modules = modules_of(qr_text(text));
    ASSERT_FALSE(modules.empty());
    constexpr uint64_t kScale = 4;
    LosslessPicture picture;
    picture.width = modules[0].size() * kScale;
    picture.height = modules.size() * kScale;
    picture.pixels.assign(picture.width * picture.height * 4, 255);
    for (uint64_t y = 0; y < picture.height; ++y) {
      for (uint64_t x = 0; x < picture.width; ++x) {
        if (!modules[y / kScale][x / kScale]) continue;
        uint8_t* px = &picture.pixels[(y * picture.width + x) * 4];
        px[0] = px[1] = px[2] = 0;
      }
    }
    auto png = png_encode_crop(picture, {0, 0, picture.width, picture.height});
    ASSERT_TRUE(png) << png.message();
    const auto path = dir / "qr.png";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    ProcessCommand c;
    c.program = "zbarimg";
    c.args = {"--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path.string()};
    c.timeout = std::chrono::seconds(30);
    auto out = process_run(c);
    ASSERT_TRUE(out) << out.message();
    EXPECT_EQ(out->out, text + "\n") << out->err;
  }
}

}  // namespace
}  // namespace quelt::cli
