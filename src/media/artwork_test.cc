#include "media/artwork.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"

namespace quelt::media {
namespace {

namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";

class ArtworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("artwork-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return "file://" + (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(ArtworkTest, PictureTypesFromBytes) {
  EXPECT_EQ(picture_type(kPng), "image/png");
  EXPECT_EQ(picture_type("\xFF\xD8\xFF\xE0xx"), "image/jpeg");
  EXPECT_EQ(picture_type("GIF89a..."), "image/gif");
  EXPECT_EQ(picture_type(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_FALSE(picture_type("root:x:0:0:root:/root:/bin/bash"));
  EXPECT_FALSE(picture_type(""));
}

TEST_F(ArtworkTest, LocalFiles) {
  auto art = artwork_read(file("cover.png", kPng));
  ASSERT_TRUE(art);
  EXPECT_EQ(art->bytes, kPng);
  EXPECT_EQ(art->type, "image/png");
  // Percent-encoded names and the localhost form.
  file("a b.png", kPng);
  EXPECT_TRUE(artwork_read("file://" + (dir_ / "a%20b.png").string()));
  EXPECT_TRUE(artwork_read("file://localhost" + (dir_ / "cover.png").string()));
}

TEST_F(ArtworkTest, RefusesWhatIsNotAPicture) {
  EXPECT_FALSE(artwork_read(file("secret.txt", "the owner's notes")));
  EXPECT_FALSE(artwork_read(file("empty.png", "")));
  EXPECT_FALSE(artwork_read(file("big.png", kPng + std::string(kArtworkMaxBytes, 'x'))));
  EXPECT_TRUE(artwork_read(file("edge.png", kPng + std::string(kArtworkMaxBytes - kPng.size(), 'x'))));
  // A link to a file that is no picture is read and refused like the file.
  fs::create_symlink(dir_ / "secret.txt", dir_ / "link.png");
  EXPECT_FALSE(artwork_read("file://" + (dir_ / "link.png").string()));
  // A FIFO or a folder doesn't hold or fool the reader.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(artwork_read("file://" + (dir_ / "fifo").string()));
  EXPECT_FALSE(artwork_read("file://" + dir_.string()));
  EXPECT_FALSE(artwork_read("file://otherhost/etc/passwd"));
  EXPECT_FALSE(artwork_read("file://" + (dir_ / "missing.png").string()));
}

TEST_F(ArtworkTest, DataUrlsAndNoFetching) {
  auto art = artwork_read("data:image/png;base64," + base64::encode(kPng));
  ASSERT_TRUE(art);
  EXPECT_EQ(art->bytes, kPng);
  EXPECT_TRUE(artwork_read("data:,GIF89a%00%01"));
  EXPECT_FALSE(artwork_read("data:text/plain;base64," + base64::encode("hello")));
  EXPECT_FALSE(artwork_read("data:image/png;base64,!!!"));
  EXPECT_FALSE(artwork_read("data:image/png;base64"));
  EXPECT_FALSE(artwork_read("http://127.0.0.1:1/cover.png"));
  EXPECT_FALSE(artwork_read("https://example.invalid/cover.png"));
  EXPECT_FALSE(artwork_read(""));
}

}  // namespace
}  // namespace quelt::media
