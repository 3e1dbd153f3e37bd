// Work split into bands, run on a few long-lived helper threads and on the
// caller itself. Starting threads for every picture costs more than a 1080p
// conversion on a busy machine; and since the caller takes bands too, a
// helper that is slow to wake holds up nothing but the band it took.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quelt {

class BandPool {
 public:
  // Starts up to `helpers` threads named "quelt-bands"; fewer when the
  // system refuses some.
  explicit BandPool(uint32_t helpers);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // Calls `work(i)` once for every i below `count` on at most `threads`
  // threads (the caller's among them) and returns when all have returned.
  // One run uses the helpers at a time; a run that finds them busy does its
  // bands on the caller's thread alone.
  void run(uint32_t count, uint32_t threads, const std::function<void(uint32_t)>& work);

  uint32_t helpers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;  // the helpers, joined when the pool goes
};

// The process's pool for picture conversion: encoder_threads() - 1 helpers.
BandPool& conversion_bands();

}  // namespace quelt
