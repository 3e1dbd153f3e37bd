#include "host/standins.h"

#include "session/approvals.h"

namespace quelt::standin {

TestRouteHooks test_route_hooks(session::Approvals approvals, std::filesystem::path downloads) {
  TestRouteHooks hooks;
  hooks.approvals = [approvals] {
    std::vector<PendingApproval> out;
    for (const auto& p : approvals.pending()) {
      out.push_back(PendingApproval{p.id, p.who, static_cast<int64_t>(p.since)});
    }
    return out;
  };
  hooks.decide = [approvals](uint64_t id, bool allow) { return approvals.decide(id, allow); };
  hooks.downloads = std::move(downloads);
  return hooks;
}
}  // namespace quelt::standin
