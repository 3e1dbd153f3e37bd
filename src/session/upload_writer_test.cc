#include "session/upload_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/run_awaitable.h"

namespace quelt::session {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

UploadBatch batch_of(std::initializer_list<std::string> pieces) {
  UploadBatch b;
  for (const auto& p : pieces) {
    b.pieces.emplace_back(p.begin(), p.end());
    b.bytes += p.size();
  }
  return b;
}

wt::Task<void> writer_pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// What the pool was asked to write, and how many writes ever ran at once.
struct Disk {
  std::mutex mu;
  std::string bytes;
  std::vector<size_t> calls;  // pieces per call
  std::atomic<int> running{0}, most{0};

  UploadWriter::WriteFn fn(std::function<Result<void>(size_t call)> before = nullptr) {
    return [this, before](std::span<const std::vector<uint8_t>> pieces) -> Result<void> {
      const int now = ++running;
      for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
      }
      size_t call;
      {
        std::lock_guard lock(mu);
        call = calls.size();
        calls.push_back(pieces.size());
      }
      Result<void> r;
      if (before) r = before(call);
      if (r) {
        std::lock_guard lock(mu);
        for (const auto& p : pieces) bytes.append(p.begin(), p.end());
      }
      --running;
      return r;
    };
  }
};

class UploadWriterTest : public ::testing::Test {
 protected:
  ~UploadWriterTest() override {
    guard_.reset();
    thread_.join();
  }
  template <class T>
  T run(wt::Task<T> task) {
    return quelt::testing::run_or_abort(io_, std::move(task));
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{io_.get_executor()};
  std::thread thread_{[this] { io_.run(); }};
};

TEST_F(UploadWriterTest, BatchesAreWrittenWholeInOrderOneAtATime) {
  Disk disk;
  UploadWriter w(disk.fn([](size_t) {
    std::this_thread::sleep_for(1ms);  // lets pushes pile up behind a running write
    return Result<void>();
  }));
  auto r = run([](UploadWriter& w) -> wt::Task<Result<void>> {
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i);
      auto push = w.push(batch_of({"<" + n, "", n + ">"}));
      if (auto ok = co_await std::move(push); !ok) co_return ok;
    }
    auto empty = w.push(UploadBatch{});
    if (auto ok = co_await std::move(empty); !ok) co_return ok;
    auto finish = w.finish();
    co_return co_await std::move(finish);
  }(w));
  ASSERT_TRUE(r) << r.message();
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "<" + std::to_string(i) + std::to_string(i) + ">";
  EXPECT_EQ(disk.bytes, expected);
  EXPECT_EQ(disk.calls, std::vector<size_t>(20, 3));  // one call per batch; the empty batch is none
  EXPECT_EQ(disk.most.load(), 1);
  EXPECT_FALSE(w.failed());
}

TEST_F(UploadWriterTest, APushWaitsWhileTheMostBatchesAreInFlight) {
  Disk disk;
  std::promise<void> open;
  auto opened = open.get_future().share();
  UploadWriter w(disk.fn([opened](size_t) {
    opened.wait();
    return Result<void>();
  }));
  std::atomic<size_t> pushed{0};
  std::atomic<bool> finished{false};
  std::string expected;
  for (size_t i = 0; i <= kUploadBatchesInFlight; ++i) expected += static_cast<char>('a' + i);
  asio::co_spawn(
      io_,
      [](UploadWriter& w, std::string all, std::atomic<size_t>& pushed, std::atomic<bool>& finished) -> wt::Task<void> {
        for (char c : all) {
          auto push = w.push(batch_of({std::string(1, c)}));
          if (!co_await std::move(push)) co_return;
          ++pushed;
        }
        auto finish = w.finish();
        finished = static_cast<bool>(co_await std::move(finish));
      }(w, expected, pushed, finished),
      asio::detached);
  std::this_thread::sleep_for(300ms);
  // One batch is being written and the rest wait: the push after them is held back.
  EXPECT_EQ(pushed.load(), kUploadBatchesInFlight);
  {
    std::lock_guard lock(disk.mu);
    EXPECT_EQ(disk.calls.size(), 1u);
  }
  open.set_value();
  for (int i = 0; i < 400 && !finished; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(finished);
  EXPECT_EQ(pushed.load(), kUploadBatchesInFlight + 1);
  EXPECT_EQ(disk.bytes, expected);
}

TEST_F(UploadWriterTest, AfterAFailedWriteNothingMoreIsWrittenAndEveryoneIsTold) {
  struct Case {
    const char* what;
    std::function<Result<void>(size_t)> before;
    std::string message;
  } cases[] = {
      {"an error",
       [](size_t call) -> Result<void> {
         if (call == 1) return make_error("disk full");
         return {};
       },
       "disk full"},
      {"a throw",
       [](size_t call) -> Result<void> {
         if (call == 1) throw std::runtime_error("boom");
         return {};
       },
       "background task failed"},
  };
  for (const auto& c : cases) {
    Disk disk;
    UploadWriter w(disk.fn(c.before));
    struct Seen {
      bool later_push_failed = false;
      Result<void> finish;
    };
    auto seen = run([](UploadWriter& w) -> wt::Task<Seen> {
      Seen out;
      for (const char* s : {"1", "2", "3", "4"}) {
        auto push = w.push(batch_of({s}));
        (void)co_await std::move(push);
      }
      // The second write fails; whatever was queued behind it is dropped.
      for (int i = 0; i < 400 && !w.failed(); ++i) co_await writer_pause(5ms);
      auto late = w.push(batch_of({"5"}));
      out.later_push_failed = !co_await std::move(late);
      auto finish = w.finish();
      out.finish = co_await std::move(finish);
      co_return out;
    }(w));
    EXPECT_TRUE(w.failed()) << c.what;
    EXPECT_TRUE(seen.later_push_failed) << c.what;
    ASSERT_FALSE(seen.finish) << c.what;
    EXPECT_EQ(seen.finish.message(), c.message) << c.what;
    EXPECT_EQ(disk.bytes, "1") << c.what;
    EXPECT_EQ(disk.calls.size(), 2u) << c.what;  // nothing after the failure reached the disk
  }
}

}  // namespace
}  // namespace quelt::session
