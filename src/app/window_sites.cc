#include "app/window_sites.h"

#include "app/activity_site.h"
#include "app/agents_site.h"
#include "app/home_site.h"
#include "app/job_table.h"
#include "app/loops.h"
#include "app/machines/machines_site.h"
#include "app/mcp_clients.h"
#include "app/root_view.h"
#include "app/settings_site.h"
#include "app/setup_tasks.h"
#include "app/start_options.h"
#include "app/store.h"
#include "app/teams/teams_site.h"
#include "service/service_url.h"
#include "update/check.h"

namespace quelt::app {

WindowSites::WindowSites(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
                         std::shared_ptr<const JobOps> ops, WindowPorts& ports, SiteWork work)
    : work_(std::move(work)) {
  // The app's own work wherever the caller left it unset.
  if (!work_.start_host) work_.start_host = [] { return setup_start_background_host(background_host_ops_default()); };
  if (!work_.check_clients) work_.check_clients = [] { return mcp_clients_check(mcp_probe_default()); };
  if (!work_.add_client) work_.add_client = [](McpClient client) { return mcp_register(client); };
  if (!work_.update_refusal) work_.update_refusal = update::update_refusal;
  if (!work_.service_site)
    work_.service_site = [ops] { return ops->service_site ? ops->service_site() : std::string(); };
  if (!work_.service_base) work_.service_base = [] { return service_base_url(); };
  if (!work_.refresh_machines) {
    work_.refresh_machines = [weak = std::weak_ptr<Store>(store)] {
      if (auto s = weak.lock()) {
        store_tailnet_refresh(*s);
        store_saved_computers_refresh(*s);
      }
    };
  }
  agents_ = std::make_unique<AgentsSite>(root, app, window, ops, ports, work_);
  home_ = std::make_unique<HomeSite>(root, store, app, window, ops, ports, work_);
  activity_ = std::make_unique<ActivitySite>(root, app, window, ops, ports);
  settings_ = std::make_unique<SettingsSite>(root, store, app, window, ops, ports, work_);
  teams_ = std::make_unique<TeamsSite>(root, app, window, ops, ports, [settings = settings_.get(), root = &root] {
    settings->open_advanced();
    root->select_page(kSettingsPage);
  });
  machines_ = std::make_unique<MachinesSite>(root, store, app, window, work_);
}

WindowSites::~WindowSites() = default;

bool WindowSites::click(std::string_view id, std::string_view value) {
  // Each site answers only for its own page as last drawn.
  return home_->click(id, value) || activity_->click(id, value) || settings_->click(id, value) ||
         teams_->click(id, value) || machines_->click(id) || agents_->click(id, value);
}

}  // namespace quelt::app
