#include "host/support_cleanup.h"
#include "base/thread_name.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "access/records.h"
#include "access/store.h"
#include "base/log.h"
#include "base/thread_owner.h"
#include "state/remote_switch.h"

namespace quelt {

namespace fs = std::filesystem;

void support_remote_restore(const fs::path& access_path) {
  std::error_code ec;
  if (!fs::exists(support_marker_path(), ec)) return;
  const AccessStore store = access_read_store(access_path);
  for (const auto& link : store.links) {
    if (link.owner) return;  // another support session still has a link
  }
  support_clear_remote_marker();
  if (auto off = remote_set_enabled(false); !off)
    spdlog::warn("support: couldn't turn remote access back off: {}", log_escape(off.message()));
}

void support_links_cleanup_once(const fs::path& access_path) {
  auto removed = access_prune_expired(access_path);
  if (!removed) {
    spdlog::warn("support: couldn't clean up helper links: {}", log_escape(removed.message()));
    return;
  }
  support_remote_restore(access_path);
  if (*removed != 0) spdlog::info("support: removed {} helper link(s) left by an ended quelt support", *removed);
}

void support_links_cleanup(const fs::path& access_path, const ThreadStop& stop, std::chrono::milliseconds period) {
  while (stop.wait_for(period)) support_links_cleanup_once(access_path);
}

void support_links_cleanup_start(fs::path access_path) {
  try {
    // Cleans up until the host stops; each pass holds nothing between passes.
    host_threads().start("quelt-sup-clean", [path = std::move(access_path)](const ThreadStop& stop) {
      support_links_cleanup(path, stop);
    });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace quelt
