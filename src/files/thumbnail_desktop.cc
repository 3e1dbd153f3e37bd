#include "files/thumbnail_desktop.h"

#include <openssl/evp.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "base/percent.h"
#include "base/text.h"
#include "paths/paths.h"

namespace quelt::files {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> cache_root() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "thumbnails";
  const fs::path home = home_dir();
  if (home.empty()) return std::nullopt;
  return home / ".cache" / "thumbnails";
}

std::string md5_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr) != 1) return "";
  return text::hex_encode(digest, n);
}

struct Texts {
  std::string uri, mtime;
};

// The two keys of a cached thumbnail, read without decoding its pixels.
// Between the setjmp and a jump back only objects without destructors live
// here: `out` is the caller's.
bool read_texts(std::FILE* f, Texts* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    const std::string_view key = texts[i].key;
    if (key == "Thumb::URI") out->uri.assign(texts[i].text, texts[i].text_length);
    if (key == "Thumb::MTime") out->mtime.assign(texts[i].text, texts[i].text_length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

// The cache is named after the URI GLib's g_filename_to_uri writes, which
// leaves these path characters as they are.
std::string desktop_thumbnail_uri(const fs::path& file) {
  return "file://" + text::percent_encode_keeping(file.string(), "/!$&'()*+,=:@");
}

std::optional<BgraPicture> desktop_thumbnail(const fs::path& file, uint64_t modified) {
  const auto root = cache_root();
  if (!root) return std::nullopt;
  const std::string uri = desktop_thumbnail_uri(file);
  const std::string name = md5_hex(uri) + ".png";
  for (const char* size : {"large", "normal"}) {
    const fs::path cached = *root / size / name;
    std::FILE* f = std::fopen(cached.c_str(), "rb");
    if (f == nullptr) continue;
    Texts texts;
    const bool read = read_texts(f, &texts);
    std::fclose(f);
    if (!read || texts.uri != uri || texts.mtime != std::to_string(modified)) continue;
    if (auto picture = thumbnail_source(cached)) return picture;
  }
  return std::nullopt;
}

}  // namespace quelt::files
