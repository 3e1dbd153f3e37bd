#include "files/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>

namespace quelt::files {

namespace {

constexpr uint32_t kMask32 = 0xFFFFFFFFu;
constexpr uint16_t kFlagDescriptor = 1u << 3;
constexpr uint16_t kFlagUtf8 = 1u << 11;
constexpr uint16_t kMadeBy = (3u << 8) | 45;  // Unix, format 4.5

void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v & kMask32));
  put32(s, static_cast<uint32_t>(v >> 32));
}
uint32_t clamp32(uint64_t v) { return v >= kMask32 ? kMask32 : static_cast<uint32_t>(v); }

bool days_in_month_ok(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  int max = kDays[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) max = 29;
  return day <= max;
}

}  // namespace

DosTime dos_time_from_unix(int64_t seconds) {
  if (seconds < 0) return {};
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (::gmtime_r(&t, &tm) == nullptr) return {};
  int year = tm.tm_year + 1900, month = tm.tm_mon + 1, day = tm.tm_mday;
  if (year < 1980 || year > 2107 || !days_in_month_ok(year, month, day)) return {};
  DosTime d;
  d.date = static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
  d.time = static_cast<uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
  return d;
}

struct ZipWriter::Entry {
  std::string name;
  ZipEntryOptions options;
  bool folder = false;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

struct ZipWriter::Deflater {
  z_stream z{};
  bool ready = false;
  std::string out;
  ~Deflater() {
    if (ready) deflateEnd(&z);
  }
};

ZipWriter::ZipWriter(ByteSink& sink) : sink_(sink) {}
ZipWriter::~ZipWriter() = default;

Result<void> ZipWriter::out(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto r = sink_.write(bytes);
  if (r) offset_ += bytes.size();
  return r;
}

Result<void> ZipWriter::add_folder(const std::string& name) {
  if (open_) return make_error("a zip entry is still open");
  if (name.size() > 0xFFFF) return make_error("zip entry name too long");
  Entry e;
  e.name = name;
  e.folder = true;
  e.options.method = ZipMethod::kStored;
  e.options.unix_mode = 040755;
  e.crc = 0;
  e.offset = offset_;
  std::string h;
  put32(h, 0x04034b50);
  put16(h, 20);
  put16(h, kFlagUtf8);
  put16(h, 0);
  put16(h, e.options.time.time);
  put16(h, e.options.time.date);
  put32(h, 0);
  put32(h, 0);
  put32(h, 0);
  put16(h, static_cast<uint16_t>(name.size()));
  put16(h, 0);
  h += name;
  entries_.push_back(std::move(e));
  return out(h);
}

Result<void> ZipWriter::begin_file(const std::string& name, const ZipEntryOptions& options) {
  if (open_) return make_error("a zip entry is still open");
  if (name.size() > 0xFFFF) return make_error("zip entry name too long");
  Entry e;
  e.name = name;
  e.options = options;
  e.offset = offset_;
  std::string h;
  put32(h, 0x04034b50);
  put16(h, options.large ? 45 : 20);
  put16(h, kFlagDescriptor | kFlagUtf8);
  put16(h, static_cast<uint16_t>(options.method));
  put16(h, options.time.time);
  put16(h, options.time.date);
  put32(h, 0);  // CRC-32 and sizes follow the data
  put32(h, options.large ? kMask32 : 0);
  put32(h, options.large ? kMask32 : 0);
  put16(h, static_cast<uint16_t>(name.size()));
  put16(h, options.large ? 20 : 0);
  h += name;
  if (options.large) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, 0);
    put64(h, 0);
  }
  if (options.method == ZipMethod::kDeflate) {
    if (!deflater_) deflater_ = std::make_unique<Deflater>();
    if (!deflater_->ready) {
      if (deflateInit2(&deflater_->z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return make_error("can't start the compressor");
      }
      deflater_->ready = true;
    } else if (deflateReset(&deflater_->z) != Z_OK) {
      return make_error("can't restart the compressor");
    }
  }
  entries_.push_back(std::move(e));
  open_ = true;
  return out(h);
}

Result<void> ZipWriter::write_compressed(std::string_view bytes, bool finish) {
  Deflater& d = *deflater_;
  d.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  d.z.avail_in = static_cast<uInt>(bytes.size());
  Entry& e = entries_.back();
  for (;;) {
    d.out.resize(64 * 1024);
    d.z.next_out = reinterpret_cast<Bytef*>(d.out.data());
    d.z.avail_out = static_cast<uInt>(d.out.size());
    int rc = deflate(&d.z, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return make_error("compression failed");
    size_t made = d.out.size() - d.z.avail_out;
    e.compressed += made;
    if (auto w = out(std::string_view(d.out.data(), made)); !w) return w;
    if (finish ? rc == Z_STREAM_END : (d.z.avail_in == 0 && d.z.avail_out != 0)) break;
  }
  return {};
}

Result<void> ZipWriter::write(std::string_view bytes) {
  if (!open_) return make_error("no zip entry is open");
  Entry& e = entries_.back();
  e.crc = static_cast<uint32_t>(crc32_z(e.crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  e.size += bytes.size();
  if (e.options.method == ZipMethod::kStored) {
    e.compressed += bytes.size();
    return out(bytes);
  }
  // zlib takes at most 4 GiB - 1 per call.
  while (!bytes.empty()) {
    size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    if (auto r = write_compressed(bytes.substr(0, n), false); !r) return r;
    bytes.remove_prefix(n);
  }
  return {};
}

Result<void> ZipWriter::end_file() {
  if (!open_) return make_error("no zip entry is open");
  Entry& e = entries_.back();
  if (e.options.method == ZipMethod::kDeflate) {
    if (auto r = write_compressed({}, true); !r) return r;
  }
  open_ = false;
  if (!e.options.large && (e.size >= kMask32 || e.compressed >= kMask32)) {
    return make_error("a file grew past 4 GiB while it was zipped");
  }
  std::string d;
  put32(d, 0x08074b50);
  put32(d, e.crc);
  if (e.options.large) {
    put64(d, e.compressed);
    put64(d, e.size);
  } else {
    put32(d, static_cast<uint32_t>(e.compressed));
    put32(d, static_cast<uint32_t>(e.size));
  }
  return out(d);
}

Result<void> ZipWriter::finish() {
  if (open_) return make_error("a zip entry is still open");
  uint64_t cd_start = offset_;
  std::string cd;
  for (const Entry& e : entries_) {
    bool sizes64 = e.options.large || e.size >= kMask32 || e.compressed >= kMask32;
    bool offset64 = e.offset >= kMask32;
    std::string extra;
    if (sizes64 || offset64) {
      std::string body;
      if (sizes64) {
        put64(body, e.size);
        put64(body, e.compressed);
      }
      if (offset64) put64(body, e.offset);
      put16(extra, 0x0001);
      put16(extra, static_cast<uint16_t>(body.size()));
      extra += body;
    }
    uint16_t flags = e.folder ? kFlagUtf8 : kFlagDescriptor | kFlagUtf8;
    put32(cd, 0x02014b50);
    put16(cd, kMadeBy);
    put16(cd, (sizes64 || offset64) ? 45 : 20);
    put16(cd, flags);
    put16(cd, static_cast<uint16_t>(e.options.method));
    put16(cd, e.options.time.time);
    put16(cd, e.options.time.date);
    put32(cd, e.crc);
    put32(cd, sizes64 ? kMask32 : static_cast<uint32_t>(e.compressed));
    put32(cd, sizes64 ? kMask32 : static_cast<uint32_t>(e.size));
    put16(cd, static_cast<uint16_t>(e.name.size()));
    put16(cd, static_cast<uint16_t>(extra.size()));
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, (e.options.unix_mode << 16) | (e.folder ? 0x10u : 0u));
    put32(cd, clamp32(e.offset));
    cd += e.name;
    cd += extra;
    // Keep the directory from growing without bound in memory.
    if (cd.size() >= 256 * 1024) {
      if (auto r = out(cd); !r) return r;
      cd.clear();
    }
  }
  if (auto r = out(cd); !r) return r;
  uint64_t cd_size = offset_ - cd_start;
  uint64_t count = entries_.size();
  std::string end;
  if (count >= 0xFFFF || cd_size >= kMask32 || cd_start >= kMask32) {
    uint64_t record_at = offset_;
    put32(end, 0x06064b50);
    put64(end, 44);
    put16(end, kMadeBy);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, cd_size);
    put64(end, cd_start);
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, record_at);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, count >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count));
  put16(end, count >= 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count));
  put32(end, clamp32(cd_size));
  put32(end, clamp32(cd_start));
  put16(end, 0);
  return out(end);
}

}  // namespace quelt::files
