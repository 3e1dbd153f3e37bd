#include "viewer/downloads.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "paths/paths.h"

namespace quelt::viewer {

namespace fs = std::filesystem;

fs::path viewer_downloads_dir() {
  fs::path dir;
  if (const char* env = std::getenv("QUELT_VIEWER_DOWNLOADS"); env != nullptr && *env != '\0') {
    dir = env;
  } else if (const fs::path home = home_dir(); !home.empty()) {
    dir = home / "Downloads";
  } else {
    dir = "Downloads";
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string download_clean_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\0' || c == '/' || c == '\\') c = '_';
  }
  size_t dots = out.find_first_not_of('.');
  out.erase(0, dots == std::string::npos ? out.size() : dots);
  if (out.empty()) out = "file";
  return out;
}

fs::path download_temp_path(const fs::path& final_path) {
  fs::path p = final_path;
  if (p.has_extension()) {
    p.replace_extension(p.extension().string() + ".queltdownload");
  } else {
    p += ".queltdownload";
  }
  return p;
}

namespace {

bool taken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found ||
         fs::symlink_status(download_temp_path(p), ec).type() != fs::file_type::not_found;
}

}  // namespace

fs::path viewer_download_path(const fs::path& dir, std::string_view raw) {
  const std::string name = download_clean_name(raw);
  if (!taken(dir / name)) return dir / name;
  size_t dot = name.rfind('.');
  bool has_ext = dot != std::string::npos && dot != 0;
  std::string stem = has_ext ? name.substr(0, dot) : name;
  std::string ext = has_ext ? name.substr(dot) : std::string();
  for (uint64_t n = 2;; ++n) {
    fs::path candidate = dir / (stem + " " + std::to_string(n) + ext);
    if (!taken(candidate)) return candidate;
  }
}

fs::path viewer_download_path(std::string_view name) { return viewer_download_path(viewer_downloads_dir(), name); }

Result<DownloadFile> DownloadFile::create(const fs::path& dir, std::string_view name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path final_path = viewer_download_path(dir, name);
    fs::path temp = download_temp_path(final_path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return DownloadFile(fd, dir, std::string(name), final_path, temp);
    if (errno != EEXIST) return make_error(temp.string() + ": " + std::strerror(errno));
  }
  return make_error("no free name for " + std::string(name));
}

Result<void> DownloadFile::write(const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::strerror(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<fs::path> DownloadFile::finish() {
  if (::fsync(fd_.get()) != 0) return make_error(std::strerror(errno));
  fd_.reset();
  // The chosen name may have appeared since: take the next free one rather
  // than replace what is there.
  fs::path final_path = final_;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) return final_path;
    if (errno != EEXIST) return make_error(std::strerror(errno));
    final_path = viewer_download_path(dir_, name_);
  }
  return make_error("no free name for " + name_);
}

void DownloadFile::discard() {
  fd_.reset();
  std::error_code ec;
  fs::remove(temp_, ec);
}

void DownloadFile::abandon() { fd_.reset(); }

}  // namespace quelt::viewer
