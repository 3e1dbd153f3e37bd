// Start-up steps whose subsystem is not built yet. Each answers the way host
// start can go on with, without a line in the host log; each is replaced by
// the real call as its subsystem arrives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "session/approvals.h"
#include "web/test_routes.h"

namespace quelt::standin {

using CertPair = std::pair<std::filesystem::path, std::filesystem::path>;

// The test routes' hooks: the pending connect requests are the host's real
// list; the host fills in `announce`.
TestRouteHooks test_route_hooks(session::Approvals approvals, std::filesystem::path downloads);

}  // namespace quelt::standin
