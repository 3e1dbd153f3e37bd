// GET /machines.json (the machines list with the owner's groups) and GET
// /manifest.webmanifest (the web client's manifest with shortcuts to the
// owner's other computers), both over one kept machines list.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tailscale/cli.h"
#include "web/router.h"

namespace boost::asio {
class io_context;
}

namespace quelt::tailscale {
struct MachinesCache;
}

namespace quelt::web {

inline constexpr int kManifestShortcuts = 4;
inline constexpr std::chrono::seconds kManifestWait{3};

struct MachinesRoutes {
  std::filesystem::path web_dir;
  std::shared_ptr<tailscale::MachinesCache> cache;
  uint16_t http_port = 0;
  uint16_t wt_port = 0;
  std::filesystem::path peers_file;
};

// Both answered on `io`, which must outlive every request.
Handler machines_handler(boost::asio::io_context& io, std::shared_ptr<const MachinesRoutes> state);
Handler manifest_handler(boost::asio::io_context& io, std::shared_ptr<const MachinesRoutes> state);

// The manifest with a shortcut appended for each computer of `machines`
// (the list's document; none when it didn't come in time) that runs a host
// and isn't this one, at most four. A manifest that isn't an object is
// served as it is; one without "shortcuts" gets it as null.
std::string manifest_with_shortcuts(tailscale::Json manifest, const std::optional<tailscale::Json>& machines,
                                    uint16_t wt_port);

}  // namespace quelt::web
