#include "files/thumbnail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openssl/evp.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "base/base64.h"
#include "base/text.h"
#include "files/thumbnail_desktop.h"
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
  // The width and height of `name`'s thumbnail; 0 by 0 when it gets none.
  std::pair<uint32_t, uint32_t> thumbnail_size(const std::string& name) {
    auto r = browse_thumbnail(root_, name);
    EXPECT_TRUE(r) << r.message();
    if (!r || !*r) return {0, 0};
    const Decoded d = decode(png_of(**r));
    return {d.width, d.height};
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
  EXPECT_EQ(thumbnail_size("photo.JPG"), (std::pair<uint32_t, uint32_t>{160, 120})) << "a photo's";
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

// A thumbnail as a file manager leaves it in the desktop's cache: a PNG
// named by the MD5 of the file's URI, with its URI and modification time.
void write_desktop_thumbnail(const fs::path& path, const BgraPicture& p, const std::string& uri, uint64_t mtime) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::string uri_text = uri, mtime_text = std::to_string(mtime);
  png_text texts[2] = {};
  texts[0].compression = texts[1].compression = PNG_TEXT_COMPRESSION_NONE;
  texts[0].key = const_cast<char*>("Thumb::URI");
  texts[0].text = uri_text.data();
  texts[1].key = const_cast<char*>("Thumb::MTime");
  texts[1].text = mtime_text.data();
  png_set_text(png, info, texts, 2);
  png_set_bgr(png);
  png_write_info(png, info);
  for (uint64_t y = 0; y < p.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(p.pixels.data() + y * p.width * 4));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The desktop's own thumbnail is taken when it names this file at its
// modification time (of a file this program couldn't read itself too); a
// stale one is not.
TEST_F(ThumbnailTest, TheDesktopsOwnThumbnailFirstWhileCurrent) {
  quelt::testing::ScopedEnv cache_env("XDG_CACHE_HOME", (tmp_.path() / "cache").string());
  std::ofstream(root_ / "drawing.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  const fs::path file = root_ / "drawing.svg";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const std::string uri = desktop_thumbnail_uri(file);
  EXPECT_EQ(uri.substr(0, 8), "file:///");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ASSERT_EQ(EVP_Digest(uri.data(), uri.size(), digest, &n, EVP_md5(), nullptr), 1);
  const std::string md5 = text::hex_encode(digest, n);
  const fs::path cached = tmp_.path() / "cache" / "thumbnails" / "normal" / (md5 + ".png");

  write_desktop_thumbnail(cached, gradient(128, 96, 255), uri, static_cast<uint64_t>(st.st_mtime) + 5);
  auto stale = browse_thumbnail(root_, "drawing.svg");
  ASSERT_TRUE(stale) << stale.message();
  EXPECT_FALSE(*stale) << "a thumbnail of another modification time";

  write_desktop_thumbnail(cached, gradient(128, 96, 255), uri, static_cast<uint64_t>(st.st_mtime));
  EXPECT_EQ(thumbnail_size("drawing.svg"), (std::pair<uint32_t, uint32_t>{128, 96})) << "the desktop's";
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
