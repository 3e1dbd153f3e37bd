#include "base/file_stamp.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace quelt {
namespace {

int64_t ns_of(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

FileStamp file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true,
          static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size),
          ns_of(st.st_mtim),
          ns_of(st.st_ctim)};
}

bool file_stamp_settled(const FileStamp& stamp) {
  if (!stamp.exists) return true;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t newest = std::max(stamp.mtime_ns, stamp.ctime_ns);
  return ns_of(now) - newest >= 1000000000;
}

}  // namespace quelt
