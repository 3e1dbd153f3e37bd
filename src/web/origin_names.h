// This computer's names for the Host and Origin checks at start-up, and the
// task that keeps adding the names Tailscale reports.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace quelt::web {

// Names Tailscale reports for this computer (DNS name and certificate
// domains); empty when it isn't running. May block; runs off the io threads.
using TailnetNames = std::function<std::vector<std::string>()>;

// The host part of the published web address and `wt_host`, each when present.
void origin_names_at_start(const std::optional<std::string>& status_url, const std::optional<std::string>& wt_host);

// The refresh schedule: 600 s after a pass that found names, else the
// back-off, which starts at 30 s and doubles up to 600 s.
struct RefreshSchedule {
  std::chrono::seconds backoff{30};
  std::chrono::seconds next(bool found);
};

// Asks `names` now and adds what it gives, then starts a task that asks
// again on the schedule; every query runs on the blocking pool. The
// io_context must live as long as the process.
boost::asio::awaitable<void> origin_names_tailnet_start(boost::asio::io_context& io, TailnetNames names);

}  // namespace quelt::web
