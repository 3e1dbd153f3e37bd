// The /test/* routes of a test host: what the host recorded, and switches
// that disturb the video path, for test tooling. Built only in test mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messages/server_msg.h"
#include "web/router.h"

namespace quelt {

struct PendingApproval {
  uint64_t id = 0;
  std::string who;
  int64_t since = 0;  // seconds since 1970
};

struct TestRouteHooks {
  // Tells connected viewers of a clipboard change; a message nobody receives is dropped.
  std::function<void(messages::ServerMsg)> announce;
  // The ask-before-connect list, oldest first, and its answer.
  std::function<std::vector<PendingApproval>()> approvals;
  std::function<bool(uint64_t id, bool allow)> decide;
  std::filesystem::path downloads;
};

web::Router testmode_router(TestRouteHooks hooks);

}  // namespace quelt
