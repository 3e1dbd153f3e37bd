#include "files/upload_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "base/context.h"
#include "base/text.h"
#include "files/home_path.h"

namespace fs = std::filesystem;

namespace quelt::files {

namespace {

// Names tried before giving up; far beyond what a folder holds in practice.
constexpr uint64_t kNameTries = 100'000;

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<fs::path> fd_path(int fd) {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return with_context(failure_of(ec), "can't tell where the folder is").error();
  return p;
}

bool exists_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

int rename_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the flag: a hard link fails on a taken name too.
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(from_dir, from.c_str(), 0);
  return 0;
}

UploadName split_path_components(std::string_view name) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string piece(name.substr(start, end - start));
    start = end + 1;
    if (piece.empty() || piece.front() == '.') continue;
    for (char& c : piece) {
      if (c == ':') c = '_';
    }
    pieces.push_back(std::move(piece));
  }
  UploadName out;
  if (pieces.empty()) {
    out.name = "file";
    return out;
  }
  out.name = std::move(pieces.back());
  pieces.pop_back();
  if (pieces.size() > kUploadFolderDepth) pieces.resize(kUploadFolderDepth);
  out.folders = std::move(pieces);
  return out;
}

Result<UploadFile> UploadFile::open(const fs::path& target, bool create_target, const fs::path& bound,
                                    const std::vector<std::string>& folders) {
  std::error_code ec;
  if (create_target) {
    fs::create_directories(target, ec);
    if (ec) return with_context(failure_of(ec), "can't make " + target.string()).error();
  }
  int fd = ::open(target.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return with_context(failure_of(errno), "can't open " + target.string()).error();
  UploadFile file(fd, target);
  auto check = [&file, &bound]() -> Result<void> {
    auto real = fd_path(file.dir_fd_.get());
    if (!real) return real.error();
    if (!path_inside_root(bound, *real)) return make_error("that's outside your home folder");
    file.folder_ = *real;
    return {};
  };
  if (auto ok = check(); !ok) return ok.error();
  for (const std::string& name : folders) {
    if (::mkdirat(file.dir_fd_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return make_error("can't make " + (file.folder_ / name).string() + ": " + sys_text(errno));
    }
    // Links are followed, then the folder reached is checked before anything is made in it.
    int next = ::openat(file.dir_fd_.get(), name.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (next < 0) return with_context(failure_of(errno), "can't open " + (file.folder_ / name).string()).error();
    file.dir_fd_.reset(next);
    if (auto ok = check(); !ok) return ok.error();
  }
  return file;
}

UploadFile::UploadFile(UploadFile&& o) noexcept
    : dir_fd_(std::move(o.dir_fd_)),
      file_fd_(std::move(o.file_fd_)),
      folder_(std::move(o.folder_)),
      base_(std::move(o.base_)),
      n_(o.n_),
      temp_name_(std::move(o.temp_name_)) {
  o.temp_name_.clear();
}

UploadFile::~UploadFile() { discard(); }

void UploadFile::discard() {
  file_fd_.reset();
  if (!temp_name_.empty() && dir_fd_.valid()) ::unlinkat(dir_fd_.get(), temp_name_.c_str(), 0);
  temp_name_.clear();
}

Result<void> UploadFile::check_space(uint64_t bytes) const {
  struct statvfs st {};
  int fd = file_fd_.valid() ? file_fd_.get() : dir_fd_.get();
  if (::fstatvfs(fd, &st) != 0) return {};  // no figure: the writes tell
  const uint64_t free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  if (free_bytes < kUploadDiskReserve || free_bytes - kUploadDiskReserve < bytes) {
    return make_error("not enough free space on the disk: " + std::to_string(bytes) + " bytes needed, " +
                      std::to_string(free_bytes) + " free");
  }
  return {};
}

Result<void> UploadFile::create_temp(const std::string& name) {
  if (!temp_name_.empty()) return make_error("the temporary file is there already");
  base_ = name;
  for (uint64_t n = 0; n < kNameTries; ++n) {
    std::string final_name = text::numbered_name(base_, n);
    if (exists_at(dir_fd_.get(), final_name)) continue;
    std::string temp = final_name + kPartialSuffix;
    // Exclusive: another upload of the same name moves on to the next name.
    int fd = ::openat(dir_fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return make_error("can't create " + (folder_ / temp).string() + ": " + sys_text(errno));
    }
    file_fd_.reset(fd);
    temp_name_ = std::move(temp);
    n_ = n;
    return {};
  }
  return make_error("no free name for " + name);
}

Result<void> UploadFile::write(std::span<const uint8_t> bytes) {
  struct iovec one {
    const_cast<uint8_t*>(bytes.data()), bytes.size()
  };
  return write_vectors(&one, 1, bytes.size());
}

Result<void> UploadFile::write(std::span<const std::vector<uint8_t>> pieces) {
  std::vector<struct iovec> iov;
  iov.reserve(pieces.size());
  uint64_t total = 0;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    iov.push_back({const_cast<uint8_t*>(p.data()), p.size()});
    total += p.size();
  }
  return write_vectors(iov.data(), iov.size(), total);
}

// Consumes `iov` as it goes: a short write moves on from where it stopped.
Result<void> UploadFile::write_vectors(struct iovec* iov, size_t count, uint64_t total) {
  if (!file_fd_.valid()) return make_error("no file to write");
  if (auto room = check_space(total); !room) return room.error();
  while (count > 0) {
    const int batch = static_cast<int>(std::min<size_t>(count, IOV_MAX));
    ssize_t n = ::writev(file_fd_.get(), iov, batch);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("can't write " + temp_path().string() + ": " + sys_text(errno));
    }
    auto done = static_cast<size_t>(n);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return {};
}

Result<void> UploadFile::sync() {
  if (!file_fd_.valid()) return make_error("no file to write");
  if (::fdatasync(file_fd_.get()) != 0)
    return make_error("can't write " + temp_path().string() + ": " + sys_text(errno));
  return {};
}

Result<fs::path> UploadFile::commit() {
  if (temp_name_.empty()) return make_error("no file to save");
  file_fd_.reset();
  for (uint64_t n = n_; n < n_ + kNameTries; ++n) {
    std::string final_name = text::numbered_name(base_, n);
    int err = rename_noreplace_at(dir_fd_.get(), temp_name_, dir_fd_.get(), final_name);
    if (err == EEXIST) continue;
    if (err != 0) {
      std::string kept = temp_name_;
      temp_name_.clear();  // complete: it stays under its temporary name
      return make_error("can't rename " + (folder_ / kept).string() + ": " + sys_text(err));
    }
    temp_name_.clear();
    ::fsync(dir_fd_.get());
    return folder_ / final_name;
  }
  temp_name_.clear();
  return make_error("no free name for " + base_);
}

}  // namespace quelt::files
