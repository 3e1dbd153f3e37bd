#include "files/thumbnail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "base/base64.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace quelt::files {
namespace {

BgraPicture gradient(uint64_t w, uint64_t h, uint8_t alpha) {
  BgraPicture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(w * h * 4);
  for (uint64_t i = 0; i < w * h; ++i) {
    p.pixels[4 * i] = static_cast<uint8_t>(i % w);
    p.pixels[4 * i + 1] = static_cast<uint8_t>(i / w);
    p.pixels[4 * i + 2] = 200;
    p.pixels[4 * i + 3] = alpha;
  }
  return p;
}

void write_png(const fs::path& path, const BgraPicture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(p.width);
  image.height = static_cast<png_uint_32>(p.height);
  image.format = PNG_FORMAT_BGRA;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, p.pixels.data(), 0, nullptr));
}

struct Decoded {
  uint32_t width = 0, height = 0;
  bool alpha = false;
};

Decoded decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded d;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return d;
  d.width = image.width;
  d.height = image.height;
  d.alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png_image_free(&image);
  return d;
}

std::string png_of(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  return base64::decode_canonical(url.substr(prefix.size())).value_or("");
}

size_t cache_entries(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".png";
  return n;
}

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path()) / "home";
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "notes.txt") << "text";
    std::ofstream(tmp_.path() / "outside.png") << "x";
    fs::create_symlink(tmp_.path() / "outside.png", root_ / "out.png");
  }
  quelt::testing::TempDir tmp_;
  quelt::testing::ScopedEnv config_{"QUELT_CONFIG_DIR", (tmp_.path() / "config").string()};
  fs::path root_;
};

TEST_F(ThumbnailTest, ShrinksToFitAndIsServedFromTheCacheUntilTheFileChanges) {
  write_png(root_ / "wide.png", gradient(400, 200, 255));
  auto first = browse_thumbnail(root_, "wide.png");
  ASSERT_TRUE(first) << first.message();
  ASSERT_TRUE(*first);
  Decoded d = decode(png_of(**first));
  EXPECT_EQ(d.width, 160u);
  EXPECT_EQ(d.height, 80u);
  fs::path cache = tmp_.path() / "config/thumbs";
  EXPECT_EQ(cache_entries(cache), 1u);
  // The second answer comes from the cache file: change it and see it.
  fs::path cached = cache / fs::directory_iterator(cache)->path().filename();
  EXPECT_EQ(cached.filename().string().size(), 28u);
  std::ofstream(cached, std::ios::binary | std::ios::trunc) << "cached";
  auto second = browse_thumbnail(root_, "/wide.png");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(png_of(**second), "cached");
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "wide.png").c_str(), times, 0), 0);
  auto third = browse_thumbnail(root_, "wide.png");
  ASSERT_TRUE(third && *third);
  EXPECT_EQ(decode(png_of(**third)).width, 160u);
  EXPECT_EQ(cache_entries(cache), 2u);
}

// A photo as a camera writes it: JPEG, several times the thumbnail.
void write_jpeg(const fs::path& path, uint32_t w, uint32_t h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, f);
  info.image_width = w;
  info.image_height = h;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(w * 3);
  while (info.next_scanline < h) {
    for (uint32_t x = 0; x < w; ++x) {
      row[3 * x] = 200;  // a red photo, brighter to the right
      row[3 * x + 1] = static_cast<uint8_t>(x * 255 / w);
      row[3 * x + 2] = 40;
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(f);
}

TEST_F(ThumbnailTest, AJpegPhotoGetsOneAndABrokenOneNone) {
  write_jpeg(root_ / "photo.JPG", 1600, 1200);
  auto r = browse_thumbnail(root_, "photo.JPG");
  ASSERT_TRUE(r) << r.message();
  ASSERT_TRUE(*r) << "no thumbnail of a photo";
  Decoded d = decode(png_of(**r));
  EXPECT_EQ(d.width, 160u);
  EXPECT_EQ(d.height, 120u);
  auto picture = thumbnail_source(root_ / "photo.JPG");
  ASSERT_TRUE(picture);
  EXPECT_LE(picture->width, 400u) << "scaled while decoded";
  const uint8_t* px = &picture->pixels[4 * (picture->height / 2 * picture->width + 1)];
  EXPECT_GT(px[2], 150) << "red, in BGRA";
  EXPECT_LT(px[0], 100);
  // Cut short or not a JPEG behind its name: no thumbnail, no fault.
  std::ifstream whole(root_ / "photo.JPG", std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(whole), {});
  std::ofstream(root_ / "cut.jpg", std::ios::binary) << bytes.substr(0, 600);
  std::ofstream(root_ / "fake.jpg") << "not a picture at all";
  for (const char* name : {"cut.jpg", "fake.jpg"}) {
    auto none = browse_thumbnail(root_, name);
    ASSERT_TRUE(none) << name << ": " << none.message();
  }
  EXPECT_FALSE(*browse_thumbnail(root_, "fake.jpg"));
}

TEST_F(ThumbnailTest, SmallPictureKeepsItsSizeAndAlpha) {
  write_png(root_ / "icon.png", gradient(20, 10, 128));
  auto r = browse_thumbnail(root_, "icon.png");
  ASSERT_TRUE(r && *r);
  Decoded d = decode(png_of(**r));
  EXPECT_EQ(d.width, 20u);
  EXPECT_EQ(d.height, 10u);
  EXPECT_TRUE(d.alpha);
}

TEST_F(ThumbnailTest, NoThumbnailOrAnError) {
  struct Case {
    const char* path;
    const char* error;  // null: no thumbnail
  } cases[] = {{"folder", nullptr},
               {"notes.txt", nullptr},
               {"", nullptr},
               {"missing.png", "missing.png isn't there: No such file or directory"},
               {"out.png", "that's outside your home folder"},
               {"../home/notes.txt", "not a path inside your home folder"}};
  for (const auto& c : cases) {
    auto r = browse_thumbnail(root_, c.path);
    if (c.error) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.message(), c.error);
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.message();
      EXPECT_FALSE(*r) << c.path;
    }
  }
  EXPECT_EQ(thumbnail_png(BgraPicture{}).message(), "bad thumbnail");
  BgraPicture short_buffer = gradient(10, 10, 255);
  short_buffer.pixels.resize(100);
  EXPECT_EQ(thumbnail_png(short_buffer).message(), "bad thumbnail");
}

}  // namespace
}  // namespace quelt::files
