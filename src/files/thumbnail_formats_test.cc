// Thumbnails of the formats beyond PNG and JPEG, made by ffmpeg; the
// decoders' memory bound; the desktop cache's names as GLib writes them.
#include <glib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "files/thumbnail.h"
#include "files/thumbnail_desktop.h"
#include "files/thumbnail_formats.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace quelt::files {
namespace {

// A picture of one colour, 0x3366cc, in the format `name`'s extension says.
void ffmpeg_picture(const fs::path& file, int w, int h) {
  const std::string command = "ffmpeg -v error -y -f lavfi -i color=c=0x3366cc:s=" + std::to_string(w) + "x" +
                              std::to_string(h) + " -frames:v 1 '" + file.string() + "' </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(ThumbnailFormats, GifTiffBmpAndWebpGetOneOfTheirColourAndAspect) {
  testing::TempDir tmp;
  for (const char* name : {"a.gif", "a.tiff", "a.bmp", "a.webp"}) {
    SCOPED_TRACE(name);
    const fs::path file = tmp.path() / name;
    ASSERT_NO_FATAL_FAILURE(ffmpeg_picture(file, 400, 200));
    auto picture = thumbnail_source(file);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 160u) << "scaled to the thumbnail while decoded";
    EXPECT_EQ(picture->height, 80u);
    const uint8_t* px = &picture->pixels[4 * (40 * picture->width + 80)];
    EXPECT_NEAR(px[0], 0xcc, 12) << "blue, in BGRA";
    EXPECT_NEAR(px[1], 0x66, 12);
    EXPECT_NEAR(px[2], 0x33, 12);
    EXPECT_EQ(px[3], 255);
    EXPECT_TRUE(thumbnail_png(*picture));
  }
  // By the first bytes, never the name: a GIF named .png is a GIF, text
  // named .gif is nothing.
  fs::copy_file(tmp.path() / "a.gif", tmp.path() / "gif.png");
  EXPECT_TRUE(thumbnail_source(tmp.path() / "gif.png"));
  std::ofstream(tmp.path() / "text.gif") << "GIF89a but no picture";
  EXPECT_FALSE(thumbnail_source(tmp.path() / "text.gif"));
}

// Past the bound of pixels a decoder holds whole, no thumbnail, read no
// further than its header.
TEST(ThumbnailFormats, PicturesPastTheDecodersBoundGetNone) {
  testing::TempDir tmp;
  for (const char* name : {"big.gif", "big.webp"}) {
    SCOPED_TRACE(name);
    const fs::path file = tmp.path() / name;
    ASSERT_NO_FATAL_FAILURE(ffmpeg_picture(file, 4096, 3200));
    EXPECT_FALSE(thumbnail_source(file));
  }
}

// A progressive JPEG of a few hundred bytes whose header claims 8192 by
// 8192: libjpeg would hold every coefficient of it (hundreds of MB) at any
// output scale. Within the bound it gets no thumbnail.
TEST(ThumbnailFormats, ATinyProgressiveJpegClaimingAHugeSizeGetsNone) {
  testing::TempDir tmp;
  std::vector<unsigned char> bytes;
  {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = info.image_height = 64;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(64 * 3, 128);
    while (info.next_scanline < 64) {
      JSAMPROW p = row.data();
      jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    bytes.assign(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
  }
  const fs::path small = tmp.path() / "small.jpg";
  std::ofstream(small, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(thumbnail_source(small)) << "the same picture at its own size has one";
  size_t sof = 2;
  while (sof + 9 < bytes.size() && !(bytes[sof] == 0xFF && bytes[sof + 1] == 0xC2)) ++sof;
  ASSERT_LT(sof + 9, bytes.size()) << "a progressive frame header";
  for (size_t at : {sof + 5, sof + 7}) {
    bytes[at] = 0x20;  // 8192, big-endian
    bytes[at + 1] = 0x00;
  }
  const fs::path huge = tmp.path() / "huge.jpg";
  std::ofstream(huge, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  EXPECT_LT(fs::file_size(huge), 2000u);
  EXPECT_FALSE(thumbnail_source(huge));
}

// The cache is named after GLib's own URI of the file.
TEST(ThumbnailFormats, TheDesktopsUriIsGlibsOwn) {
  for (const char* path : {"/home/ann/Photo (1).webp", "/home/ann/a&b.webp", "/home/ann/x+y,z.webp",
                           "/home/ann/My Photos/é ü.png", "/home/ann/100%.png", "/home/ann/a#b;c?.png",
                           "/home/ann/[x]{y}<z>\"q\"|`^\\.png", "/home/ann/it's=ok@home:~!$*.png"}) {
    SCOPED_TRACE(path);
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path, nullptr, &error);
    ASSERT_NE(uri, nullptr) << (error ? error->message : "");
    EXPECT_EQ(desktop_thumbnail_uri(path), uri);
    g_free(uri);
  }
}

}  // namespace
}  // namespace quelt::files
