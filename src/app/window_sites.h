// One window's pages as the app wires them: each page's site made once
// over the window's ports (site_ports.h), and the one route a click takes
// through them. The app and the window tests build this; the toolkit's
// window implements the ports once (qt/window_wiring.h). Qt-free.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/site_ports.h"

namespace quelt::app {

class QueltApp;
class Store;
struct JobOps;
struct ComputerRowOps;
class HomeSite;
class ActivitySite;
class SettingsSite;
class TeamsSite;
class MachinesSite;
class AgentsSite;

class WindowSites {
 public:
  // Sets the pages' builders on `root`; `root` and `ports` outlive this.
  // What `work` leaves unset is the app's own.
  WindowSites(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app, WindowId window,
              std::shared_ptr<const JobOps> ops, WindowPorts& ports, SiteWork work = {});
  ~WindowSites();
  WindowSites(const WindowSites&) = delete;
  WindowSites& operator=(const WindowSites&) = delete;

  // A click on the control `id` with its value by the site of the page it
  // is on; false when it is none of theirs (the root view's own).
  bool click(std::string_view id, std::string_view value);

  HomeSite& home() { return *home_; }
  ActivitySite& activity() { return *activity_; }
  SettingsSite& settings() { return *settings_; }
  TeamsSite& teams() { return *teams_; }
  MachinesSite& machines() { return *machines_; }
  AgentsSite& agents() { return *agents_; }

 private:
  SiteWork work_;  // what the sites hold: every member set
  std::unique_ptr<HomeSite> home_;
  std::unique_ptr<ActivitySite> activity_;
  std::unique_ptr<SettingsSite> settings_;
  std::unique_ptr<TeamsSite> teams_;
  std::unique_ptr<MachinesSite> machines_;
  std::unique_ptr<AgentsSite> agents_;
};

}  // namespace quelt::app
