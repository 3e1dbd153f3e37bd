#include "host/standins.h"

#include "session/approval.h"

#include <spdlog/spdlog.h>

namespace quelt::standin {

namespace {

template <class... T>
void note(const char* step, fmt::format_string<T...> what, T&&... args) {
  spdlog::info("{} (not built yet): would {}", step, fmt::format(what, std::forward<T>(args)...));
}

}  // namespace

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
void display_check_task() { note("display_check_task", "check the display list once a second"); }
}  // namespace quelt::standin
