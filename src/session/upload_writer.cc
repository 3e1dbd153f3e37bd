#include "session/upload_writer.h"

#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "session/blocking.h"

namespace quelt::session {

namespace asio = boost::asio;

namespace {
constexpr const char* kWriteThrew = "background task failed";
}  // namespace

struct UploadWriter::State {
  explicit State(WriteFn w) : write(std::move(w)), wake(blocking_executor(), 1) {}

  WriteFn write;
  std::mutex mu;
  std::deque<UploadBatch> queue;  // the front is the one being written while `writing`
  bool writing = false;           // a pool job is draining the queue
  std::optional<Error> error;
  std::atomic<bool> failed{false};
  // Rung by the pool job after each batch and when it stops; a ring nobody
  // waits for yet is kept, so none is lost between a check and the wait.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

// On the pool: writes what is queued, then lets the thread go. After a
// failure the rest is dropped unwritten.
void UploadWriter::drain(const std::shared_ptr<State>& st) {
  for (;;) {
    UploadBatch* batch = nullptr;
    {
      std::lock_guard lock(st->mu);
      if (st->queue.empty()) {
        st->writing = false;
        break;
      }
      batch = &st->queue.front();  // stays put: only this job pops, and pushing at the back moves nothing
    }
    Result<void> r;
    if (!st->failed) {
      try {
        r = st->write(batch->pieces);
      } catch (...) {
        r = make_error(kWriteThrew);
      }
    }
    {
      std::lock_guard lock(st->mu);
      st->queue.pop_front();
      if (!r && !st->error) {
        st->error = r.error();
        st->failed = true;
      }
    }
    st->wake.try_send(boost::system::error_code{});
  }
  st->wake.try_send(boost::system::error_code{});
}

UploadWriter::UploadWriter(WriteFn write) : state_(std::make_shared<State>(std::move(write))) {}

UploadWriter::~UploadWriter() = default;

bool UploadWriter::failed() const { return state_->failed; }

wt::Task<Result<void>> UploadWriter::push(UploadBatch batch) {
  auto st = state_;
  if (batch.pieces.empty()) co_return Result<void>();
  for (;;) {
    std::optional<Error> error;
    bool queued = false, start = false;
    {
      std::lock_guard lock(st->mu);
      if (st->error) {
        error = st->error;
      } else if (st->queue.size() < kUploadBatchesInFlight) {
        st->queue.push_back(std::exchange(batch, {}));
        queued = true;
        start = !st->writing;
        st->writing = true;
      }
    }
    if (error) co_return *error;
    if (queued) {
      if (start) asio::post(blocking_executor(), [st] { drain(st); });
      co_return Result<void>();
    }
    co_await st->wake.async_receive(asio::use_awaitable);
  }
}

wt::Task<Result<void>> UploadWriter::finish() {
  auto st = state_;
  for (;;) {
    std::optional<Error> error;
    bool idle = false;
    {
      std::lock_guard lock(st->mu);
      idle = st->queue.empty() && !st->writing;
      error = st->error;
    }
    if (idle) {
      if (error) co_return *error;
      co_return Result<void>();
    }
    co_await st->wake.async_receive(asio::use_awaitable);
  }
}

}  // namespace quelt::session
