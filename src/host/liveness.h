// Whether a host is running, as every other process learns it from
// status.json (and the local control socket), and the short texts that say
// what keeps remote access from working.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paths/paths.h"  // support_lock_path
#include "state/status.h"

namespace quelt {

// The status record itself when current (status_is_current) and its host
// still there (status_host_alive), nothing otherwise: a stale record, or
// one a killed host left, is dropped whole.
std::optional<Status> status_if_fresh(std::optional<Status> status);

// What keeps remote access from working, in order: the remote link, screen
// capture, input. Texts are fixed, never formatted from outside data.
std::vector<std::string> status_problems(std::string_view remote, bool capturing, bool screen_recording,
                                         bool accessibility);

std::vector<std::string> status_problems_text(const Status& status);

// The command line's "remote_problems": the list of a current status, or
// "Quelt isn't running" when there is none.
std::vector<std::string> remote_problems_for_json(const std::optional<std::vector<std::string>>& problems);

// True when the status file is current and the host answers a "viewers"
// request on its control socket. `read_updated` gives the status file's
// `updated`, nothing when there is no readable file; `socket_answers` sends
// the request and says whether any reply came.
bool host_is_live(const std::function<std::optional<uint64_t>()>& read_updated,
                  const std::function<bool()>& socket_answers);
// The same with status.json of the configuration folder and the control socket.
bool host_is_live();

}  // namespace quelt
