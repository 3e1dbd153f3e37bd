#include "host/standins.h"

#include "session/approval.h"

#include <spdlog/spdlog.h>

namespace quelt::standin {

namespace {

template <class... T>
void note(const char* step, fmt::format_string<T...> what, T&&... args) {
  spdlog::info("{} (not built yet): would {}", step, fmt::format(what, std::forward<T>(args)...));
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

}  // namespace

void support_watch_parent() { note("support_watch_parent", "end this host when its quick-support parent ends"); }
void secure_watch_spawn() { note("secure_watch_spawn", "start quelt-secure, watching for the secure desktop"); }
std::optional<CertPair> tailscale_fetch_cert(const std::filesystem::path& certs_dir) {
  note("tailscale_fetch_cert", "fetch this machine's tailnet certificate into {}", certs_dir.string());
  return std::nullopt;
}
void tailscale_cert_watch() { note("tailscale_cert_watch", "watch for a tailnet certificate and restart onto it"); }
Result<std::string> tailscale_run(const std::vector<std::string>& args) {
  note("tailscale_run", "run tailscale {}", join(args));
  return make_error("the Tailscale integration is not available in this build");
}
void tailnet_owner_cache(const std::optional<std::string>& owner, bool test) {
  note("tailnet_owner_cache_new", "remember tailnet owner {} (test {})", owner.value_or("none"), test);
}
void update_check_init() { note("update_check_init", "check for updates periodically"); }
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
