// The Store's sources for a test against one `--test` host: no Tailscale, no
// neighbours and no release service, so what the Store shows is the host's.
#pragma once

#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/store_sources.h"

namespace quelt::app {

inline StoreSources host_only_sources(boost::asio::io_context& io) {
  StoreSources sources = store_sources_default(io);
  sources.start_browsing = [] {};
  sources.nearby = [] { return std::vector<nearby::NearbyComputer>{}; };
  sources.tailnet = [] { return TailnetList{TailnetState{1, ""}, {}, {}}; };  // not installed
  sources.update_check = [] { return std::optional<std::string>(); };
  sources.update_refusal = [] { return std::optional<std::string>(); };
  return sources;
}

}  // namespace quelt::app
