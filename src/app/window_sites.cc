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
                         std::shared_ptr<const JobOps> ops, WindowPorts& ports, SiteWork work) {
  WindowPorts* p = &ports;
  auto copy_text = [p](std::string_view text) { p->copy_text(text); };
  auto redraw = [p] { p->redraw(); };
  auto set_input_text = [p](const std::string& input, const std::string& text) { p->set_input_text(input, text); };
  auto confirm = [p](ConfirmKind kind) { p->confirm(kind); };
  std::function<Result<void>()> start_host =
      work.start_host ? work.start_host : [] { return setup_start_background_host(background_host_ops_default()); };

  AgentsSiteHooks agents;
  agents.check_clients =
      work.check_clients ? work.check_clients : [] { return mcp_clients_check(mcp_probe_default()); };
  agents.add_client = work.add_client ? work.add_client : [](McpClient client) { return mcp_register(client); };
  agents.copy_text = copy_text;
  agents.redraw = redraw;
  agents_ = std::make_unique<AgentsSite>(root, app, window, ops, std::move(agents));

  HomeSiteHooks home;
  home.copy_text = copy_text;
  home.start_host = start_host;
  home.machine_line = work.machine_line;
  home.redraw = redraw;
  home.adjust_ops = work.adjust_ops;
  home_ = std::make_unique<HomeSite>(root, store, app, window, ops, std::move(home));

  ActivitySiteHooks activity;
  activity.copy_text = copy_text;
  activity.set_input_text = set_input_text;
  activity.confirm = confirm;
  activity_ = std::make_unique<ActivitySite>(root, app, window, ops, redraw, std::move(activity));

  SettingsSiteHooks settings;
  settings.confirm = confirm;
  settings.set_text_size = [p](float size) { p->set_text_size(size); };
  settings.current_text_size = [p] { return p->text_size(); };
  settings.start_host = start_host;
  settings.redraw = redraw;
  settings.update_refusal = work.update_refusal ? work.update_refusal : update::update_refusal;
  settings.copy_text = copy_text;
  settings.set_input_text = set_input_text;
  settings.choose_folder = [p](std::function<void(const std::vector<std::string>&)> answer) {
    p->choose_folder(std::move(answer));
  };
  settings_ = std::make_unique<SettingsSite>(root, store, app, window, ops, std::move(settings));

  TeamsSiteHooks teams;
  teams.copy_text = copy_text;
  teams.set_input_text = [p](std::string_view input, const std::string& text) {
    p->set_input_text(std::string(input), text);
  };
  teams.back = [settings_site = settings_.get(), root = &root] {
    settings_site->open_advanced();
    root->select_page(kSettingsPage);
  };
  teams.redraw = redraw;
  teams_ = std::make_unique<TeamsSite>(root, app, window, ops, std::move(teams));

  MachinesSiteHooks machines;
  machines.service_site = [ops] { return ops->service_site ? ops->service_site() : std::string(); };
  machines.service_base = work.service_base ? work.service_base : [] { return service_base_url(); };
  machines.refresh = work.refresh_machines ? work.refresh_machines : [weak = std::weak_ptr<Store>(store)] {
    if (auto s = weak.lock()) {
      store_tailnet_refresh(*s);
      store_saved_computers_refresh(*s);
    }
  };
  machines.adjust_ops = work.adjust_ops;
  machines.tailnet_ops = work.tailnet_ops;
  machines_ = std::make_unique<MachinesSite>(root, store, app, window, std::move(machines));
}

WindowSites::~WindowSites() = default;

bool WindowSites::click(std::string_view id, std::string_view value) {
  // Each site answers only for its own page as last drawn.
  return home_->click(id, value) || activity_->click(id, value) || settings_->click(id, value) ||
         teams_->click(id, value) || machines_->click(id) || agents_->click(id, value);
}

}  // namespace quelt::app
