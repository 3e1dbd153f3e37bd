// The disk side of an upload: batches of received chunks written in order on
// the blocking pool while the stream goes on being read. At most
// kUploadBatchesInFlight batches wait or are being written, and a pool
// thread is taken only while there is something to write, so that many
// uploads at once do not starve the pool's other work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

// Enough that a pool thread slow to get a processor still finds work queued
// and the stream is not held up; with the batch being read, an upload holds
// at most four batches (1 MiB) in memory.
inline constexpr size_t kUploadBatchesInFlight = 3;

// Chunks as the transport handed them over, written with one call.
struct UploadBatch {
  std::vector<std::vector<uint8_t>> pieces;
  size_t bytes = 0;
};

class UploadWriter {
 public:
  // Runs on a pool thread, one batch at a time.
  using WriteFn = std::function<Result<void>(std::span<const std::vector<uint8_t>>)>;

  explicit UploadWriter(WriteFn write);
  UploadWriter(const UploadWriter&) = delete;
  UploadWriter& operator=(const UploadWriter&) = delete;
  // Pending writes keep what they need; nothing they use goes with this.
  ~UploadWriter();

  // Queues `batch`, first waiting while kUploadBatchesInFlight are queued;
  // the first failure instead once a write has failed (the batch is dropped).
  wt::Task<Result<void>> push(UploadBatch batch);
  // Waits until every queued batch has been written; the first failure.
  // Call it before touching the file again, also when giving up.
  wt::Task<Result<void>> finish();
  // A write has failed: reading on is pointless. Any thread.
  bool failed() const;

 private:
  struct State;
  static void drain(const std::shared_ptr<State>& st);
  std::shared_ptr<State> state_;
};

}  // namespace quelt::session
