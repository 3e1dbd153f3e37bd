#include "codec/bands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quelt {
namespace {

// Runs `count` bands and checks each ran exactly once; the threads they ran on.
std::set<std::thread::id> run_once_each(BandPool& pool, uint32_t count, uint32_t threads = 8,
                                        std::chrono::microseconds band_time = {}) {
  std::vector<std::atomic<int>> ran(count);
  std::mutex mu;
  std::set<std::thread::id> used;
  pool.run(count, threads, [&](uint32_t i) {
    if (band_time.count() > 0) std::this_thread::sleep_for(band_time);
    ran[i].fetch_add(1);
    std::lock_guard lock(mu);
    used.insert(std::this_thread::get_id());
  });
  for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(ran[i].load(), 1) << "band " << i << " of " << count;
  return used;
}

TEST(BandPool, EveryBandRunsOnceWhateverTheCount) {
  BandPool pool(3);
  EXPECT_EQ(pool.helpers(), 3u);
  for (uint32_t count : {0u, 1u, 2u, 4u, 7u, 64u}) run_once_each(pool, count);
  // Many runs back to back: a helper that wakes late for one run never takes
  // a band of the next.
  for (int i = 0; i < 2000; ++i) run_once_each(pool, 1 + uint32_t(i % 9));
}

TEST(BandPool, HelpersTakeBandsAndTheCallerToo) {
  BandPool pool(3);
  // Bands long enough for every helper to wake and take some.
  const auto threads = run_once_each(pool, 16, 8, std::chrono::milliseconds(20));
  EXPECT_GT(threads.size(), 1u);
  EXPECT_TRUE(threads.count(std::this_thread::get_id()));
}

TEST(BandPool, WithoutHelpersTheCallerDoesItAll) {
  BandPool none(0);
  EXPECT_EQ(run_once_each(none, 5), std::set<std::thread::id>{std::this_thread::get_id()});
  BandPool pool(3);
  EXPECT_EQ(run_once_each(pool, 5, 1, std::chrono::milliseconds(2)),
            std::set<std::thread::id>{std::this_thread::get_id()});  // one thread asked for
}

TEST(BandPool, NoMoreThreadsThanAskedFor) {
  BandPool pool(5);
  for (int i = 0; i < 20; ++i) EXPECT_LE(run_once_each(pool, 12, 2, std::chrono::milliseconds(1)).size(), 2u);
}

TEST(BandPool, AFailingBandIsThrownToTheCallerAfterTheOthersRan) {
  BandPool pool(3);
  for (uint32_t failing : {0u, 5u, 11u}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.run(12, 4,
                          [&](uint32_t i) {
                            if (i == failing) throw std::runtime_error("band");
                            ran.fetch_add(1);
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 11);
  }
  run_once_each(pool, 8);  // the pool goes on working
}

TEST(BandPool, RunsFromManyThreadsAtOnce) {
  BandPool pool(2);
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < 300; ++i) run_once_each(pool, 3 + uint32_t((i + c) % 6));
    });
  }
  for (auto& t : callers) t.join();
}

}  // namespace
}  // namespace quelt
