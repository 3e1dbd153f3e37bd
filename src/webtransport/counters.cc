#include "webtransport/counters.h"

namespace quelt::wt {

DropCounters& drop_counters() {
  static DropCounters counters;
  return counters;
}

}  // namespace quelt::wt
