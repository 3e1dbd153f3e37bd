// This computer's announcement to nearby computers: "_quelt._tcp" under its
// nearby id with the host name "quelt-<id>.local", kept in step with the
// `nearby` setting by a task that looks every 5 s.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelt {
class TaskGroup;
}

namespace quelt::nearby {

inline constexpr const char* kServiceType = "_quelt._tcp";
inline constexpr auto kAnnounceCycle = std::chrono::seconds(5);

struct AnnounceOptions {
  uint16_t port = 0;               // the web listener's port
  std::optional<std::string> tls;  // the name its certificate is valid for
  std::function<std::string()> display_name;
};

// The TXT properties in their order: id, name, os, v and, with a
// certificate name, tls.
std::vector<std::pair<std::string, std::string>> nearby_txt(const std::string& id, const std::string& name,
                                                            const std::optional<std::string>& tls);

// Registers once (blocking); the full name, or none after the log line.
std::optional<std::string> nearby_announce(const AnnounceOptions& options);

// Announces while `nearby` is on and withdraws when it goes off, for the
// rest of the process.
boost::asio::awaitable<void> nearby_announce_task(AnnounceOptions options);

// Whether nearby computers can reach a host with these bind addresses: no
// list means every address; an empty one, or only loopback and tailnet
// addresses, none.
bool nearby_bind_reachable(const std::optional<std::vector<std::string>>& bind);

// Starts the task in `tasks` unless this is a test host, the sign-in host or
// a quick-support host (the host's plan says which).
void nearby_spawn_announce(TaskGroup& tasks, AnnounceOptions options, bool signin_host, bool support);

}  // namespace quelt::nearby
