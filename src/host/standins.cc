#include "host/standins.h"

#include "session/approval.h"

namespace quelt::standin {

TestRouteHooks test_route_hooks(std::filesystem::path downloads) {
  TestRouteHooks hooks;
  hooks.approvals = [] {
    std::vector<PendingApproval> out;
    for (const auto& p : session::approval_pending_list()) {
      out.push_back(PendingApproval{p.id, p.who, static_cast<int64_t>(p.since)});
    }
    return out;
  };
  hooks.decide = [](uint64_t id, bool allow) { return session::approval_decide(id, allow); };
  hooks.downloads = std::move(downloads);
  return hooks;
}
}  // namespace quelt::standin
