// A shared-memory image segment attached to both this process and the X
// server. Private to the X11 layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "desktop/x11_conn.h"

namespace quelt::x11 {

class ShmSegment {
 public:
  // Creates and attaches `size` bytes; the segment is marked for removal as
  // soon as both sides hold it, so nothing is left behind if either ends.
  static Result<std::unique_ptr<ShmSegment>> create(Conn& conn, size_t size);
  ~ShmSegment();
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint32_t seg() const { return seg_; }
  int id() const { return id_; }

 private:
  ShmSegment() = default;
  Conn* conn_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint32_t seg_ = 0;
  int id_ = -1;
  bool attached_ = false;
};

// Whether the server offers MIT-SHM (and is on this machine, so segments can be shared).
bool shm_available(Conn& conn);

}  // namespace quelt::x11
