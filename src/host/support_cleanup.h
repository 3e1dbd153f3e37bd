// The host's clean-up after `quelt support` processes that ended without
// ending their session (killed, crashed): their helper links and passes go,
// and remote access turned on for them goes back off.
#pragma once

#include <chrono>
#include <filesystem>

namespace quelt {

class ThreadStop;

// Switches remote access back off when a support session switched it on
// (its marker `support-remote-on` is there) and no support link is left in
// `access_path`; a failure is logged "support: couldn't turn remote access
// back off: {}".
void support_remote_restore(const std::filesystem::path& access_path);

// One round: removes the links of ended support processes from
// `access_path` with their passes (`access_prune_expired`) and, when that
// worked, turns remote access back off once no support link is left
// (`support_remote_restore`). A failure is logged "support: couldn't clean
// up helper links: {}".
void support_links_cleanup_once(const std::filesystem::path& access_path);

// Until `stop`: waits `period` (the first round too), then one round.
void support_links_cleanup(const std::filesystem::path& access_path, const ThreadStop& stop,
                           std::chrono::milliseconds period = std::chrono::seconds(10));

// Runs support_links_cleanup on a thread of the host's own; the process
// stops with "failed to spawn thread" when it can't be started.
void support_links_cleanup_start(std::filesystem::path access_path);

}  // namespace quelt
