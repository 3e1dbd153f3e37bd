#include "recording/mp4_writer.h"

#include "base/context.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quelt {

namespace {

Error os_error(const std::string& what, const std::filesystem::path& path, int err) {
  return with_context(failure_of(err), what + " " + path.string()).error();
}

void put_be64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// The 48 bytes before the media data: the file-type box and the header of a
// media data box with a 64-bit size, written as 0 until the file is finished.
constexpr std::array<uint8_t, 48> kHeader = {0,   0,   0,   32,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                             0,   0,   2,   0,   'i', 's', 'o', 'm', 'i', 's', 'o', '2',
                                             'a', 'v', 'c', '1', 'm', 'p', '4', '1', 0,   0,   0,   1,
                                             'm', 'd', 'a', 't', 0,   0,   0,   0,   0,   0,   0,   0};

}  // namespace

Mp4Writer::~Mp4Writer() {
  if (fd_.valid() && !broken_ && !buffer_.empty()) (void)write_through({});
}

// Writes the buffer and then `tail` with as few calls as the kernel allows.
Result<void> Mp4Writer::write_through(std::span<const uint8_t> tail) {
  size_t done = 0;
  const size_t total = buffer_.size() + tail.size();
  while (done < total) {
    std::array<iovec, 2> iov{};
    int n = 0;
    if (done < buffer_.size()) {
      iov[n++] = {buffer_.data() + done, buffer_.size() - done};
      if (!tail.empty()) iov[n++] = {const_cast<uint8_t*>(tail.data()), tail.size()};
    } else {
      size_t t = done - buffer_.size();
      iov[n++] = {const_cast<uint8_t*>(tail.data() + t), tail.size() - t};
    }
    ssize_t w = ::writev(fd_.get(), iov.data(), n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int err = w < 0 ? errno : ENOSPC;
      on_disk_ += done;
      return os_error("write", path_, err);
    }
    done += static_cast<size_t>(w);
  }
  on_disk_ += done;
  buffer_.clear();
  return {};
}

// After a failed write: forget samples whose bytes never fully reached the
// file and cut the file back to the end of the last whole one, so that the
// index, if the disk still takes it, describes exactly what is there.
void Mp4Writer::roll_back_to_disk() {
  buffer_.clear();
  const uint64_t data_start = mdat_offset_ + 16;
  if (on_disk_ < data_start) {
    broken_ = true;
    return;
  }
  while (!samples_.empty() && data_start + mdat_bytes_ > on_disk_) {
    mdat_bytes_ -= samples_.back().size;
    samples_.pop_back();
  }
  const uint64_t end = data_start + mdat_bytes_;
  if (::ftruncate(fd_.get(), static_cast<off_t>(end)) != 0 ||
      ::lseek(fd_.get(), static_cast<off_t>(end), SEEK_SET) < 0) {
    broken_ = true;
    return;
  }
  on_disk_ = end;
}

Result<std::unique_ptr<Mp4Writer>> mp4_writer_create(const std::filesystem::path& path, std::vector<uint8_t> sps,
                                                     std::vector<uint8_t> pps, bool* exists) {
  if (exists) *exists = false;
  if (sps.size() < 4) return make_error("create " + path.string() + ": the sequence parameter set is too short");
  // Pictures of the screen are private: readable by the owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    int err = errno;
    if (exists) *exists = err == EEXIST;
    return os_error("create", path, err);
  }
  std::unique_ptr<Mp4Writer> w(new Mp4Writer());
  w->path_ = path;
  w->fd_.reset(fd);
  w->buffer_.reserve(kMp4BufferBytes);
  w->buffer_.assign(kHeader.begin(), kHeader.end());
  w->sps_ = std::move(sps);
  w->pps_ = std::move(pps);
  return w;
}

Result<void> mp4_writer_append(Mp4Writer& w, std::span<const uint8_t> sample, uint64_t time_us, bool key) {
  if (w.broken_) return make_error("write " + w.path_.string() + ": the file is unusable after an earlier error");
  if (sample.size() > UINT32_MAX) return make_error("write " + w.path_.string() + ": the sample is too large");
  if (w.buffer_.size() + sample.size() <= kMp4BufferBytes) {
    w.buffer_.insert(w.buffer_.end(), sample.begin(), sample.end());
  } else if (auto r = w.write_through(sample); !r) {
    w.roll_back_to_disk();
    return r;
  }
  w.mdat_bytes_ += sample.size();
  w.samples_.push_back({time_us, static_cast<uint32_t>(sample.size()), key});
  return {};
}

Result<void> Mp4Writer::finish() {
  if (broken_) return make_error("write " + path_.string() + ": the file is unusable after an earlier error");
  std::vector<uint8_t> moov = mp4_moov_build(sps_, pps_, samples_);
  if (auto r = write_through(moov); !r) return r;
  // The index must be on the disk before the size says the file is whole.
  if (::fsync(fd_.get()) != 0) return os_error("flush", path_, errno);
  uint8_t size[8];
  put_be64(size, 16 + mdat_bytes_);
  if (::pwrite(fd_.get(), size, sizeof size, static_cast<off_t>(mdat_offset_ + 8)) != static_cast<ssize_t>(sizeof size))
    return os_error("write", path_, errno ? errno : EIO);
  if (::fsync(fd_.get()) != 0) return os_error("flush", path_, errno);
  // The folder's entry too, so that a finished file is there after a power loss.
  UniqueFd dir(
      ::open(path_.parent_path().empty() ? "." : path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
  return {};
}

Result<void> mp4_write_moov(std::unique_ptr<Mp4Writer> w) {
  errno = 0;
  Result<void> r = w->finish();
  if (w->fd_.close() != 0 && r.ok()) return os_error("close", w->path_, errno);
  return r;
}

}  // namespace quelt
