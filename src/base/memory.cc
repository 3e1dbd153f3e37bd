#include "base/memory.h"

#include <malloc.h>

#include <mutex>

#include "base/sanitizer.h"

#if QUELT_ADDRESS_SANITIZER
// From the sanitizer runtime; g++ ships no header for it.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace quelt {

namespace {
// Larger blocks are mapped on their own and unmapped when freed (the
// receive buffer of a stream at its full window, say).
constexpr int kMapAbove = 4 << 20;
// Free memory at an arena's top beyond this goes back without waiting for
// trim_memory: enough for a stream's buffers to be reused, small enough
// that what is freed after a trim does not stay with the process.
constexpr int kKeepFree = 8 << 20;
}  // namespace

void hold_freed_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Setting either threshold fixes both: the allocator stops moving them
    // on its own.
    mallopt(M_MMAP_THRESHOLD, kMapAbove);
    mallopt(M_TRIM_THRESHOLD, kKeepFree);
  });
}

void trim_memory() {
  // One at a time: a second caller would only walk the heap the first is
  // already handing back.
  static std::mutex running;
  std::unique_lock lock(running, std::try_to_lock);
  if (!lock.owns_lock()) return;
  malloc_trim(0);
#if QUELT_ADDRESS_SANITIZER
  // The sanitizer build has its own allocator; give its freed memory back
  // too, so the two builds behave alike.
  __sanitizer_purge_allocator();
#endif
}

}  // namespace quelt
