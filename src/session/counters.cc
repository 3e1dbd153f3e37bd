#include "session/counters.h"

#include "session/services.h"

namespace quelt::session {

std::shared_ptr<HostCounts> host_counts_make() { return std::make_shared<HostCounts>(); }

const SessionCounters& session_counters(const SessionServices* services) {
  if (services != nullptr && services->counters != nullptr) return *services->counters;
  if (services != nullptr && services->counts != nullptr) return services->counts->counters;
  // A session without services (a unit test's) counts alone.
  static HostCounts lone;
  return lone.counters;
}

}  // namespace quelt::session
