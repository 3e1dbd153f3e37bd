#include "bench/source_dir.h"

#include <cstdlib>

namespace quelt::bench {

std::filesystem::path source_dir() {
  const char* set = std::getenv("QUELT_SOURCE_DIR");
  return set != nullptr && *set != '\0' ? std::filesystem::path(set) : std::filesystem::path(QUELT_BENCH_SOURCE_DIR);
}

}  // namespace quelt::bench
