// Start-up steps whose subsystem is not built yet. Each logs, once, what it
// would do and answers the way host start can go on with; each is replaced
// by the real call as its subsystem arrives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "web/test_routes.h"

namespace quelt::standin {

using CertPair = std::pair<std::filesystem::path, std::filesystem::path>;

void support_watch_parent();
void secure_watch_spawn();
std::optional<CertPair> tailscale_fetch_cert(const std::filesystem::path& certs_dir);
void tailscale_cert_watch();
Result<std::string> tailscale_run(const std::vector<std::string>& args);
void tailnet_owner_cache(const std::optional<std::string>& owner, bool test);
void update_check_init();
// The test routes' hooks: the pending connect requests are the real list;
// the host fills in `announce`.
TestRouteHooks test_route_hooks(std::filesystem::path downloads);
void display_check_task();

}  // namespace quelt::standin
