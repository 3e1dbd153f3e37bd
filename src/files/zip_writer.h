// A ZIP archive written in one forward pass to a sink that cannot seek: each
// file's CRC-32 and sizes follow its data in a data descriptor, and ZIP64
// records appear where sizes, offsets or the entry count need them. Names
// are UTF-8 (flag bit 11).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quelt::files {

// Where the archive's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  virtual Result<void> flush() = 0;
};

enum class ZipMethod : uint16_t { kStored = 0, kDeflate = 8 };

// MS-DOS date and time words.
struct DosTime {
  uint16_t date = 0x0021;  // 1980-01-01
  uint16_t time = 0;
};

// The file's last-write time (seconds since 1970, UTC) in MS-DOS form;
// 1980-01-01 00:00:00 for times before 1970 or years outside 1980..2107.
DosTime dos_time_from_unix(int64_t seconds);

struct ZipEntryOptions {
  ZipMethod method = ZipMethod::kDeflate;
  DosTime time;
  uint32_t unix_mode = 0100644;
  bool large = false;  // ZIP64 sizes in the local header and descriptor
};

class ZipWriter {
 public:
  explicit ZipWriter(ByteSink& sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A folder entry: `name` ends with "/", stored, no data.
  Result<void> add_folder(const std::string& name);
  // Starts a file entry; its bytes follow with write().
  Result<void> begin_file(const std::string& name, const ZipEntryOptions& options);
  Result<void> write(std::string_view bytes);
  // Ends the current entry with its data descriptor.
  Result<void> end_file();
  // The central directory and the end records. The sink is not flushed.
  Result<void> finish();

  uint64_t bytes_written() const { return offset_; }

 private:
  struct Entry;
  struct Deflater;
  Result<void> out(std::string_view bytes);
  Result<void> write_compressed(std::string_view bytes, bool finish);

  ByteSink& sink_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  bool open_ = false;
  std::unique_ptr<Deflater> deflater_;
};

}  // namespace quelt::files
