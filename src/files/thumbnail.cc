#include "files/thumbnail.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <semaphore>
#include <span>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/context.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "capture/thumbs.h"
#include "codec/png_crop.h"
#include "files/home_path.h"
#include "files/inside.h"
#include "files/thumbnail_desktop.h"
#include "files/thumbnail_formats.h"
#include "files/thumbnail_jpeg.h"
#include "paths/paths.h"

namespace fs = std::filesystem;

namespace quelt::files {

namespace {

constexpr uint64_t kMaxSourcePixels = 64ull << 20;

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string data_url(std::string_view png) { return "data:image/png;base64," + base64::encode(png); }

}  // namespace

std::optional<BgraPicture> thumbnail_source(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  return thumbnail_source_fd(fd.get());
}

std::optional<BgraPicture> thumbnail_source_fd(int fd) {
  // What the file is, by its first bytes: the name may say anything.
  unsigned char magic[12] = {};
  const ssize_t got = ::pread(fd, magic, sizeof magic, 0);
  if (got <= 0) return std::nullopt;
  const bool png = got >= 8 && png_sig_cmp(magic, 0, 8) == 0;
  const bool jpeg = got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
  const auto other = other_format_of(std::span<const unsigned char>(magic, size_t(got)));
  if (!png && !jpeg && !other) return std::nullopt;
  // A folder of large photos asks for many at once: two decode at a time,
  // so their memory stays within twice one decoder's bound.
  static std::counting_semaphore<2> decoders(2);
  decoders.acquire();
  struct Release {
    ~Release() { decoders.release(); }
  } release;
  if (other) return other_picture(fd, *other);
  UniqueFd own(::dup(fd));
  if (!own.valid()) return std::nullopt;
  // The copy shares the offset: both readers start at the beginning.
  if (::lseek(own.get(), 0, SEEK_SET) != 0) return std::nullopt;
  FILE* f = ::fdopen(own.get(), "rb");
  if (f == nullptr) return std::nullopt;
  own.release();  // the stream owns it now
  if (jpeg) {
    auto picture = jpeg_picture(f, kMaxSourcePixels);
    std::fclose(f);
    return picture;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::optional<BgraPicture> out;
  if (png_image_begin_read_from_stdio(&image, f)) {
    if (static_cast<uint64_t>(image.width) * image.height <= kMaxSourcePixels) {
      image.format = PNG_FORMAT_BGRA;
      BgraPicture pic;
      pic.width = image.width;
      pic.height = image.height;
      pic.pixels.resize(PNG_IMAGE_SIZE(image));
      if (png_image_finish_read(&image, nullptr, pic.pixels.data(), 0, nullptr)) out = std::move(pic);
    }
    png_image_free(&image);
  }
  std::fclose(f);
  return out;
}

Result<std::string> thumbnail_png(const BgraPicture& p) {
  if (p.width == 0 || p.height == 0 || p.pixels.size() < 4 * p.width * p.height) return make_error("bad thumbnail");
  double s = std::min({double(kThumbSide) / double(p.width), double(kThumbSide) / double(p.height), 1.0});
  uint64_t w = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(double(p.width) * s)));
  uint64_t h = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(double(p.height) * s)));
  if (w == p.width && h == p.height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, p.pixels.data(), 0, nullptr)) {
      return make_error("bad thumbnail");
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, p.pixels.data(), 0, nullptr)) {
      return make_error("bad thumbnail");
    }
    out.resize(size);
    return out;
  }
  auto scaled = thumbs_scale_frame(p.pixels, p.width, p.height, p.width * 4, Box{kThumbSide, kThumbSide});
  if (!scaled) return make_error("bad thumbnail");
  LosslessPicture pic{std::move(scaled->pixels), scaled->width, scaled->height, 0};
  auto png = png_encode_crop(pic, PixelRect{0, 0, pic.width, pic.height});
  if (!png) return png.error();
  return std::string(png->begin(), png->end());
}

std::string thumbnail_cache_name(const fs::path& canonical, uint64_t modified) {
  std::string key = canonical.string();
  key.push_back('\0');
  key += std::to_string(modified);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  return text::hex_encode(digest, 12) + ".png";
}

Result<std::optional<std::string>> browse_thumbnail(const fs::path& root, std::string_view path) {
  auto target = home_path_check(root, path);
  if (!target) return target.error();
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return with_context(failure_of(ec), "the home folder isn't there").error();
  if (*target == canonical_root) return std::optional<std::string>();  // a folder
  // The picture read is the one reached by descriptor from the root.
  WalkError why;
  auto parent = open_inside(canonical_root, target->parent_path(), why);
  if (!parent) return make_error(why.text(std::string(path) + " isn't there"));
  UniqueFd file(::openat(parent->get(), target->filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    int err = errno;
    if (err == ELOOP) return make_error("that's outside your home folder");
    return with_context(failure_of(err), std::string(path) + " isn't there").error();
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return with_context(failure_of(errno), std::string(path) + " isn't there").error();
  if (!S_ISREG(st.st_mode)) return std::optional<std::string>();  // folders and devices have none
  uint64_t modified = st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
  fs::path dir = config_dir() / "thumbs";
  if (auto made = create_dirs(dir); !made) return made.error();
  fs::path cached = dir / thumbnail_cache_name(*target, modified);
  if (auto bytes = read_whole(cached)) return std::optional<std::string>(data_url(*bytes));
  // The desktop's own thumbnail first (of formats read here or not), else the picture itself.
  auto picture = desktop_thumbnail(*target, modified);
  if (!picture) picture = thumbnail_source_fd(file.get());
  if (!picture) return std::optional<std::string>();
  auto png = thumbnail_png(*picture);
  if (!png) return png.error();
  // Two requests for one picture may race: each writes a temporary file of
  // its own and the last rename wins with the same content.
  AtomicWriteOptions options;
  options.mode = 0600;
  options.sync = false;
  options.temp_path = temp_path_unique(cached);
  if (auto wrote = write_file_atomic(cached, *png, options); !wrote) return wrote.error();
  return std::optional<std::string>(data_url(*png));
}

}  // namespace quelt::files
