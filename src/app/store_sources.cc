#include "app/store_sources.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "app/io_run.h"
#include "base/ip.h"
#include "paths/paths.h"
#include "platform/process.h"
#include "tailscale/wakeable.h"
#include "update/check.h"
#include "viewer/identity.h"

namespace quelt::app {
namespace {

constexpr auto kShellOpenLimit = std::chrono::seconds(30);

// The peers, or none; a future needs a value it can make empty.
boost::asio::awaitable<std::optional<std::vector<tailscale::TailnetPeer>>> peers_or_none() {
  auto peers = co_await tailscale::tailnet_peers();
  if (!peers) co_return std::nullopt;
  co_return std::move(*peers);
}

}  // namespace

TailnetList tailnet_list_load(boost::asio::io_context& io, const std::optional<std::filesystem::path>& peers_file) {
  TailnetList out;
  const auto state = run_to_end(io, tailscale::tailscale_status_summary());
  // The Store counts from 1: 0 stays "not known yet".
  out.state.kind = static_cast<uint8_t>(state.index() + 1);
  if (const auto* running = std::get_if<tailscale::state::NoCertificate>(&state)) out.state.text = running->dns;
  if (const auto* ready = std::get_if<tailscale::state::Ready>(&state)) out.state.text = ready->domain;
  if (out.state.kind >= 4) {
    if (auto peers = run_to_end(io, peers_or_none())) {
      auto marked =
          tailscale::tailnet_peers_mark_wakeable(std::move(*peers), peers_file.value_or(config_dir() / "peers.json"));
      for (auto& [peer, wake] : marked) {
        out.peers.push_back(std::move(peer));
        out.wake.push_back(wake);
      }
    }
  }
  return out;
}

SavedComputers locate_saved_computers(const std::vector<std::string>& nearby_ids, const ComputerFinder& find,
                                      size_t pool) {
  SavedComputers out;
  out.computers = viewer::computers_store_load();
  std::vector<const viewer::Computer*> far;
  for (const auto& c : out.computers) {
    if (std::find(nearby_ids.begin(), nearby_ids.end(), c.id) == nearby_ids.end()) far.push_back(&c);
  }
  std::vector<std::optional<std::string>> found(far.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < far.size(); i = next++) {
      try {
        if (auto ip = find(*far[i])) found[i] = ip_text(*ip);
      } catch (const std::exception&) {
        // A look-up that fails contributes nothing.
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    const size_t count = std::min(std::max<size_t>(pool, 1), far.size());
    for (size_t i = 0; i < count; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the ones started take the rest
      }
    }
    if (workers.empty()) work();
  }
  for (size_t i = 0; i < far.size(); ++i) out.addresses[far[i]->id] = std::move(found[i]);
  return out;
}

Result<void> shell_open(const std::string& target) {
  ProcessCommand command;
  command.program = "xdg-open";
  command.args = {target};
  command.timeout = kShellOpenLimit;
  auto run = process_run(command);
  if (!run) return run.error();
  if (!run->success()) {
    // A path is a file or folder to the person, not a link.
    const bool link = target.find("://") != std::string::npos || target.starts_with("mailto:");
    return make_error(std::string("xdg-open couldn't open the ") + (link ? "link" : "file or folder") + " (exit " +
                      std::to_string(run->exit_code) + ")");
  }
  return {};
}

StoreSources store_sources_default(boost::asio::io_context& io) {
  StoreSources s;
  s.snapshot = [] { return app_snapshot_load(); };
  s.start_browsing = [] { nearby::nearby_start_browsing(); };
  s.nearby = [] { return nearby::nearby_list(); };
  s.nearby_refusal = [] { return nearby::nearby_refusal(); };
  s.tailnet = [&io] { return tailnet_list_load(io); };
  s.saved_computers = [](const std::vector<std::string>& ids) { return locate_saved_computers(ids); };
  s.account_present = [] { return fleet_account_load().has_value(); };
  s.account_computers = [] { return fleet_account_computers(); };
  s.own_key = host_public_key_read;
  s.update_refusal = update::update_refusal;
  s.update_check = update::update_check_once;
  s.login_start = [] { return fleet_app_login_start(); };
  s.sign_in_finish = account_sign_in_finish;
  s.sign_out = fleet_sign_out;
  s.shell_open = shell_open;
  return s;
}

}  // namespace quelt::app
