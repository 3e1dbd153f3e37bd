#include "app/qt/heap.h"

#include <malloc.h>

namespace quelt::app::qt {

void keep_heap_lean() {
  // 32 MiB is the most the allocator's own rule would ever raise the first
  // to: a 4K picture and bigger still get pages of their own.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

}  // namespace quelt::app::qt
